// What a key press means in the image editor. Ctrl stands for the command key; keys typed into a
// field do nothing here except Ctrl+S, which saves from anywhere.
import type { KeyCommand } from "../ipc";
import { keyLetter, toolOfLetter } from "../keyLetter/tools";
import type { ImageActions } from "./actions";

export type ImageEditorCommand = KeyCommand<ImageActions>;

type KeyPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

export function imageEditorCommand(e: KeyPress, inField: boolean): ImageEditorCommand | null {
  const command = e.ctrlKey || e.metaKey;
  if (command && !e.altKey && keyLetter(e) === "S") return ["save"];
  if (inField) return null;
  if (command && !e.altKey) {
    switch (e.code) {
      case "Equal":
      case "NumpadAdd":
        return ["zoomIn"];
      case "Minus":
      case "NumpadSubtract":
        return ["zoomOut"];
      case "Digit0":
      case "Numpad0":
        return ["fit"];
      case "Digit1":
      case "Numpad1":
        return ["actualSize"];
    }
    switch (keyLetter(e)) {
      case "Z":
        return [e.shiftKey ? "redo" : "undo"];
      case "E":
        return ["export"];
      case "C":
        return ["copy"];
    }
    return null;
  }
  if ((e.key === "Delete" || e.key === "Backspace") && !command) return ["deleteSelected"];
  if (e.key === "Escape") return ["escape"];
  if (!command && !e.altKey) {
    const tool = toolOfLetter(keyLetter(e));
    if (tool && /^[A-Za-z]$/.test(keyLetter(e))) return ["setTool", tool];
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
