// The overlay's keyboard: which command a key press means in a view, and what the element it
// comes from is. Ctrl stands for the command key; Alt held silences the keys.
import type { AnnotationTool } from "../keyLetter/model";
import { keyLetter, toolOfLetter } from "../keyLetter/tools";

export type OverlayKeyCommand =
  | { name: "cancel" | "selectAll" | "start" | "copy" | "save" | "share" | "undo" | "redo" | "deleteSelected" }
  | { name: "nudge"; dx: number; dy: number }
  | { name: "setTool"; tool: AnnotationTool };

export type KeyKind = "screenshot" | "recording";

type KeyPress = Pick<
  KeyboardEvent,
  "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "isComposing" | "keyCode" | "defaultPrevented"
>;
export type KeyTarget = "textArea" | "field" | "button" | "other";

const arrows: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function overlayKeyCommand(e: KeyPress, kind: KeyKind, target: KeyTarget): OverlayKeyCommand | null {
  if (e.defaultPrevented || e.isComposing || e.keyCode === 229 || e.altKey) return null;
  const command = e.ctrlKey || e.metaKey;
  if (kind === "screenshot" && target === "textArea" && command && keyLetter(e) === "S") return { name: "save" };
  if (target === "textArea" || target === "field") return null;
  if ((e.key === "Enter" || e.key === " ") && target === "button") return null;
  if (command) {
    if (kind === "recording") return null;
    switch (keyLetter(e)) {
      case "C":
        return { name: "copy" };
      case "S":
        return { name: "save" };
      case "D":
        return { name: "share" };
      case "Z":
        return { name: e.shiftKey ? "redo" : "undo" };
      default:
        return null;
    }
  }
  if (e.key === "Escape") return { name: "cancel" };
  if (e.key === "Enter") return { name: kind === "recording" ? "start" : "copy" };
  if (e.key === " ") return { name: "selectAll" };
  if (e.key === "Backspace" || e.key === "Delete") return kind === "screenshot" ? { name: "deleteSelected" } : null;
  const arrow = arrows[e.key];
  if (arrow) {
    const step = e.shiftKey ? 10 : 1;
    return { name: "nudge", dx: arrow[0] * step, dy: arrow[1] * step };
  }
  if (kind === "screenshot") {
    const tool = toolOfLetter(keyLetter(e));
    if (tool) return { name: "setTool", tool };
  }
  return null;
}

export function keyTargetOf(target: EventTarget | null): KeyTarget {
  if (!(target instanceof Element)) return "other";
  if (target instanceof HTMLTextAreaElement) return "textArea";
  if (
    target instanceof HTMLInputElement ||
    target instanceof HTMLSelectElement ||
    (target instanceof HTMLElement && target.isContentEditable)
  )
    return "field";
  return target.closest("button") ? "button" : "other";
}
