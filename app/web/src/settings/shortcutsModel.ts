// The shortcut rows: their actions and labels, how a chord reads, the hotkey a key press makes,
// and the words for the core's refusals and for a saved hotkey that does nothing.
import type { Hotkey, IpcError, ShortcutAction, ShortcutBinding } from "../ipc";

export interface ShortcutGroup {
  title: string;
  rows: Array<{ action: ShortcutAction; label: string }>;
}

export const shortcutGroups: readonly ShortcutGroup[] = [
  {
    title: "Screenshot",
    rows: [
      { action: "captureRegion", label: "Capture region" },
      { action: "captureActiveWindow", label: "Capture active window" },
      { action: "captureFullScreen", label: "Capture full screen" },
      { action: "openMainWindow", label: "Open Pimo Capture" },
    ],
  },
  {
    title: "Recording",
    rows: [
      { action: "toggleRecording", label: "Start / stop recording" },
      { action: "toggleCamera", label: "Turn camera off / on while recording" },
    ],
  },
];

export function actionLabel(action: string): string {
  for (const group of shortcutGroups) {
    const row = group.rows.find((each) => each.action === action);
    if (row) return row.label;
  }
  return action;
}

// Ctrl, Alt, Shift, Super as held, then the key without "Key" or "Digit", joined by "+", as the
// launcher and the tray name them.
export function chordText(hotkey: Hotkey | null): string {
  if (!hotkey) return "";
  const held = [hotkey.control && "Ctrl", hotkey.option && "Alt", hotkey.shift && "Shift", hotkey.command && "Super"];
  return [...held.filter(Boolean), hotkey.key.replace(/^(Key|Digit)/, "")].join("+");
}

const superCodes = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);
const superKeys = new Set(["Meta", "OS", "Super", "Hyper"]);
const modifierKeys = new Set([
  "Meta",
  "OS",
  "Super",
  "Hyper",
  "Control",
  "Alt",
  "AltGraph",
  "Shift",
  "CapsLock",
  "Fn",
  "FnLock",
  "NumLock",
]);

export function isSuperKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return superCodes.has(event.code) || superKeys.has(event.key);
}

export function isModifierKey(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return (
    modifierKeys.has(event.key) || superCodes.has(event.code) || /^(Shift|Control|Alt)(Left|Right)$/.test(event.code)
  );
}

type Press = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

// Each flag from the key that holds it: the web view may report Super only by its key (tracked
// as `superHeld`), and may set `metaKey` for Alt where Meta shares Alt's modifier, so `metaKey`
// counts as Super only without Alt.
export function hotkeyOf(press: Press, superHeld: boolean): Hotkey {
  return {
    command: superHeld || (press.metaKey && !press.altKey),
    control: press.ctrlKey,
    option: press.altKey,
    shift: press.shiftKey,
    key: press.code,
  };
}

export type RecorderKey = { kind: "cancel" } | { kind: "remove" } | { kind: "wait" } | { kind: "save"; hotkey: Hotkey };

export function recorderKey(press: Press, superHeld: boolean): RecorderKey {
  const hotkey = hotkeyOf(press, superHeld);
  const bare = !hotkey.command && !hotkey.control && !hotkey.option && !hotkey.shift;
  if (bare && press.key === "Escape") return { kind: "cancel" };
  if (bare && (press.key === "Backspace" || press.key === "Delete")) return { kind: "remove" };
  if (isModifierKey(press)) return { kind: "wait" };
  return { kind: "save", hotkey };
}

export interface ShortcutError {
  action: ShortcutAction;
  message: string;
  // Followed by the "Keyboard Shortcuts" link and a full stop.
  reserved: boolean;
}

export const shortcutFallbackText = "Could not change the shortcut.";

export function shortcutErrorOf(
  action: ShortcutAction,
  hotkey: Hotkey | null,
  error: IpcError | string,
): ShortcutError {
  const chord = chordText(hotkey);
  if (typeof error === "object" && error !== null) {
    switch (error.kind) {
      case "invalidHotkey":
        return { action, message: `${chord}: ${error.message}.`, reserved: false };
      case "hotkeyReserved":
        return {
          action,
          message: `Your desktop already uses ${chord}. Pick another, or turn it off in`,
          reserved: true,
        };
      case "hotkeyUnavailable":
        return { action, message: `${chord} is not available; another app may be using it.`, reserved: false };
      case "shortcutInUse":
        return { action, message: `${chord} is already used for “${actionLabel(error.message)}”.`, reserved: false };
    }
  }
  return { action, message: shortcutFallbackText, reserved: false };
}

// The note under a row whose saved hotkey does nothing.
export function bindingProblem(binding: ShortcutBinding | undefined): { message: string; reserved: boolean } | null {
  if (!binding?.hotkey || !binding.problem) return null;
  const chord = chordText(binding.hotkey);
  return binding.problem === "reserved"
    ? {
        message: `Your desktop uses ${chord}, so it does nothing here. Pick another, or turn it off in`,
        reserved: true,
      }
    : { message: `${chord} does nothing: another app holds it. Pick another.`, reserved: false };
}

export function withBinding(
  shortcuts: readonly ShortcutBinding[],
  action: ShortcutAction,
  hotkey: Hotkey | null,
): ShortcutBinding[] {
  const saved: ShortcutBinding = { action, hotkey, problem: null };
  return shortcuts.some((each) => each.action === action)
    ? shortcuts.map((each) => (each.action === action ? saved : each))
    : [...shortcuts, saved];
}
