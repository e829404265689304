// What a key press means in the video editor. Ctrl stands for the command key; Alt for Option.
import type { KeyCommand } from "../ipc";
import type { AnnotationTool } from "../keyLetter/model";
import { keyLetter, toolOfLetter } from "../keyLetter/tools";
import type { StageActions, VideoActions } from "./actions";
import { inspectorId } from "./panels";

export type VideoEditorCommand = KeyCommand<VideoActions & StageActions>;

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
  if (command && !e.altKey && keyLetter(e) === "S") return ["save"];
  if (ctx.typing || (ctx.slider && !command)) return null;
  if (command) {
    if (e.altKey) return null;
    if (e.key === "=" || e.key === "+" || e.code === "Equal" || e.code === "NumpadAdd") return ["zoomIn"];
    if (e.key === "-" || e.code === "Minus" || e.code === "NumpadSubtract") return ["zoomOut"];
    if (e.key === "0" || e.code === "Digit0" || e.code === "Numpad0") return ["fit"];
    switch (keyLetter(e)) {
      case "Z":
        return [e.shiftKey ? "redo" : "undo"];
      case "E":
        return ["export"];
    }
    return null;
  }
  if (ctx.slider || ctx.inInspector) return null;
  if (ctx.cameraSelected && !e.altKey) {
    const by = e.shiftKey ? 10 : 1;
    switch (e.key) {
      case "Escape":
        return ["releaseCamera"];
      case "Delete":
      case "Backspace":
        return ["hideCamera"];
      case "ArrowLeft":
        return ["moveCamera", -by, 0];
      case "ArrowRight":
        return ["moveCamera", by, 0];
      case "ArrowUp":
        return ["moveCamera", 0, -by];
      case "ArrowDown":
        return ["moveCamera", 0, by];
    }
  }
  switch (e.key) {
    case " ":
      return ["togglePlay"];
    case "ArrowLeft":
      return e.altKey ? null : ["step", -(e.shiftKey ? 1000 : frameMs)];
    case "ArrowRight":
      return e.altKey ? null : ["step", e.shiftKey ? 1000 : frameMs];
    case "ArrowUp":
      return e.altKey ? ["shiftLane", -1] : null;
    case "ArrowDown":
      return e.altKey ? ["shiftLane", 1] : null;
    case "Home":
      return ["toStart"];
    case "End":
      return ["toEnd"];
    case "Delete":
    case "Backspace":
      return [["showCameraOff", "deleteOverlay", "cut"]];
    case "Escape":
      return [["deselectOverlay", "clearSelection"]];
  }
  if (e.altKey) return null;
  const letter = keyLetter(e);
  if (!/^[A-Z]$/.test(letter)) return null;
  if (letter === "C") return ctx.hasCamera ? ["toggleCamera"] : null;
  if (letter === "I") return ["markIn"];
  if (letter === "O") return ["markOut"];
  const tool = toolOfLetter(letter);
  return tool && offered.has(tool) ? ["setTool", tool] : null;
}
