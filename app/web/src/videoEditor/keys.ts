// What a key press means in the video editor. Ctrl stands for the command key; Alt for Option.
import type { AnnotationTool } from "../keyLetter/model";
import { keyLetter, toolOfLetter } from "../keyLetter/tools";
import { inspectorId } from "./panels";

export type VideoEditorCommand =
  | {
      name:
        | "save"
        | "undo"
        | "redo"
        | "export"
        | "zoomIn"
        | "zoomOut"
        | "fit"
        | "togglePlay"
        | "home"
        | "end"
        | "delete"
        | "escape"
        | "camera"
        | "markIn"
        | "markOut";
    }
  | { name: "step"; ms: number }
  | { name: "lane"; step: -1 | 1 }
  | { name: "cameraKey"; key: "escape" | "delete" | "move"; dx: number; dy: number }
  | { name: "setTool"; tool: AnnotationTool };

export type KeyPress = Pick<
  KeyboardEvent,
  "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "isComposing"
>;

export interface KeyContext {
  // an editor modal is open, or the key comes from inside an open dialog
  modal: boolean;
  // a text field, text area, select or editable element has the keyboard
  typing: boolean;
  // a range slider has the keyboard
  slider: boolean;
  inInspector: boolean;
  // the camera is selected, visible and available with the select tool
  cameraSelected: boolean;
  hasCamera: boolean;
}

export const frameMs = 1000 / 30;

// What the element a key press comes from says about it: a field, a slider, or inside the
// inspector, whose switches and buttons take their own Space and arrows.
export function keyTarget(target: EventTarget | null): Pick<KeyContext, "typing" | "slider" | "inInspector"> {
  if (!(target instanceof HTMLElement)) return { typing: false, slider: false, inInspector: false };
  const range = target instanceof HTMLInputElement && target.type === "range";
  return {
    typing:
      target.isContentEditable ||
      target instanceof HTMLTextAreaElement ||
      target instanceof HTMLSelectElement ||
      (target instanceof HTMLInputElement && !range),
    slider: range,
    inInspector: target.closest(`#${inspectorId}`) !== null,
  };
}

// Tools offered here: the toolkit's pixelate tool (B) is not.
const offered = new Set<AnnotationTool>(["select", "arrow", "shape", "text", "step", "highlighter", "pen"]);

export function videoEditorCommand(e: KeyPress, ctx: KeyContext): VideoEditorCommand | null {
  if (e.isComposing || ctx.modal) return null;
  const command = e.ctrlKey || e.metaKey;
  if (command && !e.altKey && keyLetter(e) === "S") return { name: "save" };
  if (ctx.typing || (ctx.slider && !command)) return null;
  if (command) {
    if (e.altKey) return null;
    if (e.key === "=" || e.key === "+" || e.code === "Equal" || e.code === "NumpadAdd") return { name: "zoomIn" };
    if (e.key === "-" || e.code === "Minus" || e.code === "NumpadSubtract") return { name: "zoomOut" };
    if (e.key === "0" || e.code === "Digit0" || e.code === "Numpad0") return { name: "fit" };
    switch (keyLetter(e)) {
      case "Z":
        return { name: e.shiftKey ? "redo" : "undo" };
      case "E":
        return { name: "export" };
    }
    return null;
  }
  if (ctx.slider || ctx.inInspector) return null;
  if (ctx.cameraSelected && !e.altKey) {
    const by = e.shiftKey ? 10 : 1;
    switch (e.key) {
      case "Escape":
        return { name: "cameraKey", key: "escape", dx: 0, dy: 0 };
      case "Delete":
      case "Backspace":
        return { name: "cameraKey", key: "delete", dx: 0, dy: 0 };
      case "ArrowLeft":
        return { name: "cameraKey", key: "move", dx: -by, dy: 0 };
      case "ArrowRight":
        return { name: "cameraKey", key: "move", dx: by, dy: 0 };
      case "ArrowUp":
        return { name: "cameraKey", key: "move", dx: 0, dy: -by };
      case "ArrowDown":
        return { name: "cameraKey", key: "move", dx: 0, dy: by };
    }
  }
  switch (e.key) {
    case " ":
      return { name: "togglePlay" };
    case "ArrowLeft":
      return e.altKey ? null : { name: "step", ms: -(e.shiftKey ? 1000 : frameMs) };
    case "ArrowRight":
      return e.altKey ? null : { name: "step", ms: e.shiftKey ? 1000 : frameMs };
    case "ArrowUp":
      return e.altKey ? { name: "lane", step: -1 } : null;
    case "ArrowDown":
      return e.altKey ? { name: "lane", step: 1 } : null;
    case "Home":
      return { name: "home" };
    case "End":
      return { name: "end" };
    case "Delete":
    case "Backspace":
      return { name: "delete" };
    case "Escape":
      return { name: "escape" };
  }
  if (e.altKey) return null;
  const letter = keyLetter(e);
  if (!/^[A-Z]$/.test(letter)) return null;
  if (letter === "C") return ctx.hasCamera ? { name: "camera" } : null;
  if (letter === "I") return { name: "markIn" };
  if (letter === "O") return { name: "markOut" };
  const tool = toolOfLetter(letter);
  return tool && offered.has(tool) ? { name: "setTool", tool } : null;
}
