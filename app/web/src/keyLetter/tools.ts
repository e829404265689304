// Shortcut letters of keys and the flat list of tools with their labels and letters.
import type { AnnotationTool } from "./model";

// The letter of a key for shortcuts: its own Latin letter, else the letter of its key position,
// so shortcuts keep working on any keyboard layout.
export function keyLetter(event: Pick<KeyboardEvent, "key" | "code">): string {
  if (/^[A-Za-z]$/.test(event.key)) return event.key.toUpperCase();
  const position = /^Key([A-Z])$/.exec(event.code)?.[1];
  return position ?? event.key.toUpperCase();
}

export interface ToolEntry {
  tool: AnnotationTool;
  label: string;
  letter: string;
  group: 1 | 2 | 3;
}

export const annotationTools: ToolEntry[] = [
  { tool: "select", label: "Select", letter: "V", group: 1 },
  { tool: "arrow", label: "Arrow", letter: "A", group: 2 },
  { tool: "shape", label: "Shape", letter: "R", group: 2 },
  { tool: "text", label: "Text", letter: "T", group: 2 },
  { tool: "step", label: "Step number", letter: "N", group: 2 },
  { tool: "pixelate", label: "Pixelate", letter: "B", group: 3 },
  { tool: "highlighter", label: "Highlighter", letter: "H", group: 3 },
  { tool: "pen", label: "Pen", letter: "P", group: 3 },
];

export function toolOfLetter(letter: string): AnnotationTool | undefined {
  return annotationTools.find((entry) => entry.letter === letter)?.tool;
}
