// What a key press means in the image editor. Ctrl stands for the command key; keys typed into a
// field do nothing here except Ctrl+S, which saves from anywhere.
import type { AnnotationTool } from "../keyLetter/model";
import { keyLetter, toolOfLetter } from "../keyLetter/tools";

export type ImageEditorCommand =
  | {
      name:
        | "save"
        | "zoomIn"
        | "zoomOut"
        | "fit"
        | "actualSize"
        | "undo"
        | "redo"
        | "export"
        | "copy"
        | "deleteSelected"
        | "escape";
    }
  | { name: "setTool"; tool: AnnotationTool };

type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

export function imageEditorCommand(e: KeyPress, inField: boolean): ImageEditorCommand | null {
  const command = e.ctrlKey || e.metaKey;
  if (command && !e.altKey && keyLetter(e) === "S") return { name: "save" };
  if (inField) return null;
  if (command && !e.altKey) {
    switch (e.code) {
      case "Equal":
      case "NumpadAdd":
        return { name: "zoomIn" };
      case "Minus":
      case "NumpadSubtract":
        return { name: "zoomOut" };
      case "Digit0":
      case "Numpad0":
        return { name: "fit" };
      case "Digit1":
      case "Numpad1":
        return { name: "actualSize" };
    }
    switch (keyLetter(e)) {
      case "Z":
        return { name: e.shiftKey ? "redo" : "undo" };
      case "E":
        return { name: "export" };
      case "C":
        return { name: "copy" };
    }
    return null;
  }
  if ((e.key === "Delete" || e.key === "Backspace") && !command) return { name: "deleteSelected" };
  if (e.key === "Escape") return { name: "escape" };
  if (!command && !e.altKey) {
    const tool = toolOfLetter(keyLetter(e));
    if (tool && /^[A-Za-z]$/.test(keyLetter(e))) return { name: "setTool", tool };
  }
  return null;
}

// A text field, select, text area or editable element has the keyboard.
export function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement || target.isContentEditable)
    return true;
  if (target instanceof HTMLInputElement)
    return !["button", "checkbox", "radio", "range", "submit", "reset", "color", "file"].includes(target.type);
  return false;
}
