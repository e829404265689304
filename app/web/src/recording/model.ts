// The recording setup's rules without the page: defaults, targets, the encoded size, the Inputs
// chip's summary, availability and the controls' notes.
import type {
  CameraInputs,
  CaptureMode,
  Display,
  GlyphName,
  IpcError,
  Keystrokes,
  Microphone,
  RecordingAudioInputs,
  RecordingAudioOptions,
  RecordingOptions,
  RecordingQuality,
  RecordingTarget,
  Rect,
  WindowInfo,
} from "../ipc";

export type RecordingMode = "region" | "display" | "activeWindow";

export const defaultRecordingOptions: RecordingOptions = {
  quality: "balanced",
  countdownSeconds: 3,
  camera: null,
  keystrokes: "off",
  audio: { systemAudio: "off", microphone: { kind: "off" } },
};

export function recordingModeOf(mode: CaptureMode | null | undefined): RecordingMode {
  if (mode?.kind === "fullScreen") return "display";
  if (mode?.kind === "activeWindow") return "activeWindow";
  return "region";
}

// An input list as a control sees it.
export type InputListState<T> =
  { kind: "loading"; requesting: boolean } | { kind: "error"; message: string } | { kind: "ready"; inputs: T };

export type SelectionState =
  | { kind: "loading" }
  | { kind: "idle" }
  | { kind: "sending" }
  | { kind: "error"; operation: "defaults" | "record"; message: string };

export type Access = "granted" | "notGranted" | "notDetermined" | "denied" | "restricted";
export type AccessState =
  | { kind: "checking" }
  | { kind: "requesting" }
  | { kind: "ready"; access: Access }
  | { kind: "error"; message: string };

// The text of a command error: its message, else the fallback (a refusal text is its own message).
export function errorMessage(error: IpcError | string, fallback: string): string {
  if (typeof error === "string") return error || fallback;
  return "message" in error && typeof error.message === "string" && error.message ? error.message : fallback;
}

export function thrownText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Long side by short side of the encoded picture.
export const qualityLimits: Record<RecordingQuality, readonly [number, number]> = {
  balanced: [2560, 1440],
  high: [3840, 2160],
  compact: [1920, 1080],
};

const even = (value: number) => Math.max(2, Math.floor(value / 2) * 2);

// The encoded size of a logical area: never enlarged, the longer side within the long limit and
// the shorter within the short one. The limited side is set to its limit and the other is
// multiplied before dividing, so exact ratios stay exact (2140 × 2160 at 1080p is 1080 × 1090).
export function recordingOutputSize(
  area: { width: number; height: number },
  scale: number,
  quality: string,
): { width: number; height: number } {
  const [long, short] = qualityLimits[quality as RecordingQuality] ?? qualityLimits.balanced;
  const w = Math.max(2, area.width * scale);
  const h = Math.max(2, area.height * scale);
  const big = Math.max(w, h);
  const small = Math.min(w, h);
  if (big <= long && small <= short) return { width: even(w), height: even(h) };
  // long / big < short / small, compared without dividing
  const byLong = long * small <= short * big;
  const [limited, limit] = byLong ? [big, long] : [small, short];
  const fit = (side: number) => (side === limited ? limit : (side * limit) / limited);
  return { width: even(fit(w)), height: even(fit(h)) };
}

export const qualityChoices: Array<{ value: RecordingQuality; label: string }> = [
  { value: "balanced", label: "Balanced" },
  { value: "high", label: "High quality" },
  { value: "compact", label: "Smaller file" },
];

export function qualityDescription(quality: RecordingQuality): string {
  switch (quality) {
    case "high":
      return "More detail to zoom into · up to 4K, larger files.";
    case "compact":
      return "Smaller files to share · up to 1080p.";
    default:
      return "Clear text, practical size · up to 1440p.";
  }
}

// Any client of the X server reads the keys, so only prompts that grab the keyboard stay hidden.
export function keystrokesDescription(keystrokes: Keystrokes): string {
  return keystrokes === "all"
    ? "Typed keys too, passwords included; only system password prompts stay hidden."
    : "Shortcuts and gestures, no typed text.";
}

export function microphoneAvailable(microphone: Microphone, list: InputListState<RecordingAudioInputs>): boolean {
  if (microphone.kind === "off") return true;
  if (list.kind !== "ready" || list.inputs.permission !== "granted") return false;
  const devices = list.inputs.devices;
  return microphone.kind === "default"
    ? devices.some((device) => device.isDefault)
    : devices.some((device) => device.id === microphone.id);
}

export function cameraAvailable(camera: string | null, list: InputListState<CameraInputs>): boolean {
  if (camera === null) return true;
  return (
    list.kind === "ready" &&
    list.inputs.permission === "granted" &&
    list.inputs.inputs.some((input) => input.id === camera)
  );
}

export function missingDevice(microphone: Microphone, list: InputListState<RecordingAudioInputs>): boolean {
  return (
    microphone.kind === "device" &&
    list.kind === "ready" &&
    !list.inputs.devices.some((device) => device.id === microphone.id)
  );
}

export function missingCamera(camera: string | null, list: InputListState<CameraInputs>): boolean {
  return camera !== null && list.kind === "ready" && !list.inputs.inputs.some((input) => input.id === camera);
}

export interface InputsSummary {
  label: string;
  glyph: GlyphName;
  detail: string;
}

export function inputsSummary(
  options: RecordingOptions,
  list: InputListState<RecordingAudioInputs>,
  available: boolean,
): InputsSummary {
  const microphone = options.audio.microphone;
  const system = options.audio.systemAudio !== "off";
  let mic: string;
  if (microphone.kind === "off") mic = "Off";
  else if (list.kind === "ready" && !available)
    mic = list.inputs.permission === "denied" || list.inputs.permission === "restricted" ? "Blocked" : "Unavailable";
  else if (list.kind === "ready") {
    const devices = list.inputs.devices;
    mic =
      microphone.kind === "default"
        ? (devices.find((device) => device.isDefault)?.name ?? "Default")
        : (devices.find((device) => device.id === microphone.id)?.name ?? "Unavailable");
  } else mic = "Checking…";
  let audio: string | null;
  if (mic === "Blocked" || mic === "Unavailable") audio = `Mic ${mic.toLowerCase()}`;
  else if (microphone.kind !== "off") audio = system ? "Mic + system" : "Microphone";
  else audio = system ? "System audio" : null;
  const label = options.camera !== null ? (audio ? "Camera + audio" : "Camera") : (audio ?? "Inputs off");
  const glyph: GlyphName =
    microphone.kind !== "off" ? "microphone" : system ? "speaker" : options.camera !== null ? "video" : "microphone";
  return { label, glyph, detail: `Mic: ${mic} · System: ${system ? "On" : "Off"}` };
}

export function targetOf(
  mode: RecordingMode,
  display: Display,
  rect: Rect | null,
  window: WindowInfo | null,
): RecordingTarget | null {
  if (mode === "display") return { kind: "display", display: display.id };
  if (mode === "region") return rect ? { kind: "region", display: display.id, rect } : null;
  return window ? { kind: "window", window: window.id } : null;
}

// The display a window records at: the one holding its centre (right and bottom edges excluded).
export function displayOfWindow(window: WindowInfo, displays: Display[], fallback: Display): Display {
  const cx = window.bounds.x + window.bounds.width / 2;
  const cy = window.bounds.y + window.bounds.height / 2;
  const inside = (d: Display) =>
    cx >= d.bounds.x && cx < d.bounds.x + d.bounds.width && cy >= d.bounds.y && cy < d.bounds.y + d.bounds.height;
  return displays.find(inside) ?? fallback;
}

export function sizeOf(
  mode: RecordingMode,
  display: Display,
  displays: Display[],
  rect: Rect | null,
  window: WindowInfo | null,
  quality: RecordingQuality,
): { width: number; height: number } | null {
  if (mode === "region") return rect ? recordingOutputSize(rect, display.scale, quality) : null;
  if (mode === "display") return recordingOutputSize(display.bounds, display.scale, quality);
  return window ? recordingOutputSize(window.bounds, displayOfWindow(window, displays, display).scale, quality) : null;
}

export function hintOf(
  mode: RecordingMode,
  state: SelectionState,
  rect: Rect | null,
  window: WindowInfo | null,
): string {
  if (state.kind === "loading") return "Loading preferences…";
  if (mode === "display") return "Entire display";
  if (mode === "region") return rect ? "Selected region" : "Drag to select a region";
  return window ? `${window.appName} · ${window.title}` : "No window in front";
}

export interface Readiness {
  busy: boolean;
  canStart: boolean;
}

export function readinessOf(
  state: SelectionState,
  target: RecordingTarget | null,
  requesting: boolean,
  micAvailable: boolean,
  camAvailable: boolean,
): Readiness {
  const busy =
    requesting ||
    state.kind === "loading" ||
    state.kind === "sending" ||
    (state.kind === "error" && state.operation === "defaults");
  return { busy, canStart: target !== null && !busy && micAvailable && camAvailable };
}

// Turning system audio on again restores the channel mode last seen in use.
export function systemAudioToggled(
  audio: RecordingAudioOptions,
  on: boolean,
  lastChannel: "stereo" | "mono",
): RecordingAudioOptions {
  return { ...audio, systemAudio: on ? lastChannel : "off" };
}

export const microphoneValue = (microphone: Microphone): string =>
  microphone.kind === "device" ? `device:${microphone.id}` : microphone.kind;

export function microphoneOfValue(value: string): Microphone {
  if (value === "off" || value === "default") return { kind: value };
  return { kind: "device", id: value.slice("device:".length) };
}

export function audioNote(microphone: Microphone, list: InputListState<RecordingAudioInputs>): string | null {
  if (list.kind === "loading") return "Checking microphone access…";
  if (list.kind === "error") return list.message;
  if (missingDevice(microphone, list)) return "Choose another input; the selected microphone is disconnected.";
  const permission = list.inputs.permission;
  if (permission === "denied" || permission === "restricted")
    return "Microphone access is off. Turn it on in your desktop's sound settings.";
  if (permission === "notDetermined")
    return microphone.kind === "off"
      ? "Microphone access is requested only when you select an input."
      : "Allow microphone access to record this input.";
  return null;
}

export function cameraNote(
  camera: string | null,
  list: InputListState<CameraInputs>,
  bubbleError: string | null,
): string | null {
  if (list.kind === "error") return list.message;
  if (missingCamera(camera, list)) return "Choose another camera; this input is disconnected.";
  if (list.kind === "ready") {
    const permission = list.inputs.permission;
    if (permission === "denied" || permission === "restricted")
      return "Pimo Capture may not open the camera. Add your user to the video group, then sign in again.";
    if (permission === "notDetermined") return "Camera access is requested when you choose an input.";
  }
  return bubbleError;
}

// Status text and button of one desktop access row; `canOpen` is false where the pane cannot open.
export function accessRow(
  state: AccessState,
  canOpen: boolean,
): { status: string; button: { label: string; action: "request" | "open" | "read"; disabled: boolean } | null } {
  switch (state.kind) {
    case "checking":
      return { status: "Checking…", button: { label: "Request access", action: "request", disabled: true } };
    case "requesting":
      return { status: "Requesting…", button: { label: "Request access", action: "request", disabled: true } };
    case "error":
      return { status: "Unavailable", button: { label: "Try again", action: "read", disabled: false } };
    case "ready":
      switch (state.access) {
        case "granted":
        case "restricted":
          return {
            status: state.access === "granted" ? "Allowed" : "Restricted",
            button: canOpen ? { label: "Open Settings", action: "open", disabled: false } : null,
          };
        case "notDetermined":
          return { status: "Not requested", button: { label: "Request access", action: "request", disabled: false } };
        default:
          return { status: "Not allowed", button: { label: "Request access", action: "request", disabled: false } };
      }
  }
}
