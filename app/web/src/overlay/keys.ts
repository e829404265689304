// The overlay's keyboard: which command a key press means in a view, and what the element it
// comes from is. Ctrl stands for the command key; Alt held silences the keys.
import type { KeyCommand } from "../ipc";
import { keyLetter, toolOfLetter } from "../keyLetter/tools";
import type { OverlayActions } from "./actions";

export type OverlayKeyCommand = KeyCommand<OverlayActions>;

// With the share link shown, Escape closes it and Enter or Ctrl+C copies the link.
const cancel: OverlayKeyCommand = [["closeShare", "cancel"]];
const copy: OverlayKeyCommand = [["copyLink", "copy"]];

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
  if (kind === "screenshot" && target === "textArea" && command && keyLetter(e) === "S") return ["save"];
  if (target === "textArea" || target === "field") return null;
  if ((e.key === "Enter" || e.key === " ") && target === "button") return null;
  if (command) {
    if (kind === "recording") return null;
    switch (keyLetter(e)) {
      case "C":
        return copy;
      case "S":
        return ["save"];
      case "D":
        return ["share"];
      case "Z":
        return [e.shiftKey ? "redo" : "undo"];
      default:
        return null;
    }
  }
  if (e.key === "Escape") return cancel;
  if (e.key === "Enter") return kind === "recording" ? ["start"] : copy;
  if (e.key === " ") return ["selectAll"];
  if (e.key === "Backspace" || e.key === "Delete") return kind === "screenshot" ? ["deleteSelected"] : null;
  const arrow = arrows[e.key];
  if (arrow) {
    const step = e.shiftKey ? 10 : 1;
    return ["nudge", arrow[0] * step, arrow[1] * step];
  }
  if (kind === "screenshot") {
    const tool = toolOfLetter(keyLetter(e));
    if (tool) return ["setTool", tool];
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
