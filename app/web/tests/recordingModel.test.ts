// The recording setup's rules as tables: the encoded size (one table shared with the native
// engine's presets), the Inputs chip, readiness and hint per mode, the controls' notes and the
// desktop access rows.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type {
  CameraInputs,
  Display,
  Microphone,
  RecordingAudioInputs,
  RecordingOptions,
  WindowInfo,
} from "../src/ipc/bindings";
import {
  accessRow,
  type AccessState,
  audioNote,
  cameraAvailable,
  cameraNote,
  defaultRecordingOptions,
  hintOf,
  type InputListState,
  inputsSummary,
  keystrokesDescription,
  microphoneAvailable,
  readinessOf,
  recordingOutputSize,
  type SelectionState,
  sizeOf,
  targetOf,
} from "../src/recording/model";

interface SizeCase {
  quality: string;
  widthPt: number;
  heightPt: number;
  scale: number;
  width: number;
  height: number;
}

const shared = JSON.parse(
  readFileSync(resolve(__dirname, "../../../platform-linux/native/tests/fixtures/recording_sizes.json"), "utf8"),
) as { cases: SizeCase[] };

// Cases only the page has: a quality the engine cannot receive, and a worked example of the card.
const pageOnly: SizeCase[] = [
  { quality: "cinema", widthPt: 1512, heightPt: 982, scale: 2, width: 2216, height: 1440 },
  { quality: "balanced", widthPt: 1920, heightPt: 1080, scale: 2, width: 2560, height: 1440 },
  { quality: "high", widthPt: 1920, heightPt: 1080, scale: 2, width: 3840, height: 2160 },
  { quality: "compact", widthPt: 1920, heightPt: 1080, scale: 2, width: 1920, height: 1080 },
];

describe("recordingOutputSize", () => {
  it("holds the shared table's worked examples, portrait, 1 × 1 and the 2140 × 2160 row", () => {
    expect(shared.cases.length).toBeGreaterThan(10);
    expect(shared.cases.some((c) => c.widthPt === 2140 && c.heightPt === 2160)).toBe(true);
  });

  it.each([...shared.cases, ...pageOnly])("$quality $widthPt × $heightPt at $scale → $width × $height", (c) => {
    expect(recordingOutputSize({ width: c.widthPt, height: c.heightPt }, c.scale, c.quality)).toEqual({
      width: c.width,
      height: c.height,
    });
  });
});

const display = (id: number, x: number, scale: number): Display => ({
  id,
  bounds: { x, y: 0, width: 1000, height: 800 },
  scale,
});
const left = display(1, 0, 1);
const right = display(2, 1000, 2);
const win = (x: number, width = 400): WindowInfo => ({
  id: 7,
  bounds: { x, y: 100, width, height: 300 },
  appName: "Editor",
  title: "notes.txt",
});

describe("the size of a source", () => {
  it.each([
    [
      "a window centred on the left display's right edge takes the next display's scale",
      win(800),
      { width: 800, height: 600 },
    ],
    ["a window centred just left of it keeps the left display's", win(799), { width: 400, height: 300 }],
    ["a window off every display takes this display's", win(5000), { width: 400, height: 300 }],
  ] as const)("%s", (_name, window, size) => {
    expect(sizeOf("activeWindow", left, [left, right], null, window, "high")).toEqual(size);
  });

  it("is the region at this display's scale, the display's bounds, or none without an area", () => {
    expect(sizeOf("region", right, [left, right], { x: 0, y: 0, width: 100, height: 50 }, null, "balanced")).toEqual({
      width: 200,
      height: 100,
    });
    expect(sizeOf("display", right, [left, right], null, null, "balanced")).toEqual({ width: 1800, height: 1440 });
    expect(sizeOf("region", right, [], null, null, "balanced")).toBeNull();
    expect(sizeOf("activeWindow", right, [], null, null, "balanced")).toBeNull();
  });
});

const ready = <T>(inputs: T): InputListState<T> => ({ kind: "ready", inputs });
const mics = (
  permission: RecordingAudioInputs["permission"],
  devices = [{ id: "usb", name: "USB Mic", isDefault: true }],
): InputListState<RecordingAudioInputs> => ready({ permission, devices });
const loading: InputListState<never> = { kind: "loading", requesting: false };
const withAudio = (
  microphone: Microphone,
  systemAudio: "off" | "stereo" = "off",
  camera: string | null = null,
): RecordingOptions => ({ ...defaultRecordingOptions, camera, audio: { systemAudio, microphone } });

describe("inputsSummary", () => {
  const off: Microphone = { kind: "off" };
  const byDefault: Microphone = { kind: "default" };
  const usb: Microphone = { kind: "device", id: "usb" };
  const gone: Microphone = { kind: "device", id: "gone" };
  it.each([
    [off, "off", null, mics("granted"), "Inputs off", "microphone", "Mic: Off · System: Off"],
    [off, "stereo", null, mics("granted"), "System audio", "speaker", "Mic: Off · System: On"],
    [off, "off", "cam", mics("granted"), "Camera", "video", "Mic: Off · System: Off"],
    [off, "stereo", "cam", mics("granted"), "Camera + audio", "speaker", "Mic: Off · System: On"],
    [byDefault, "off", null, mics("granted"), "Microphone", "microphone", "Mic: USB Mic · System: Off"],
    [
      byDefault,
      "off",
      null,
      mics("granted", [{ id: "a", name: "A", isDefault: false }]),
      "Mic unavailable",
      "microphone",
      "Mic: Unavailable · System: Off",
    ],
    [usb, "stereo", null, mics("granted"), "Mic + system", "microphone", "Mic: USB Mic · System: On"],
    [usb, "stereo", "cam", mics("granted"), "Camera + audio", "microphone", "Mic: USB Mic · System: On"],
    [gone, "off", null, mics("granted"), "Mic unavailable", "microphone", "Mic: Unavailable · System: Off"],
    [usb, "off", "cam", mics("denied"), "Camera + audio", "microphone", "Mic: Blocked · System: Off"],
    [usb, "off", null, mics("restricted"), "Mic blocked", "microphone", "Mic: Blocked · System: Off"],
    [usb, "off", null, mics("notDetermined"), "Mic unavailable", "microphone", "Mic: Unavailable · System: Off"],
    [usb, "stereo", null, loading, "Mic + system", "microphone", "Mic: Checking… · System: On"],
  ] as const)("%j system %s camera %s", (microphone, system, camera, list, label, glyph, detail) => {
    const options = withAudio(microphone, system, camera);
    const summary = inputsSummary(options, list, microphoneAvailable(microphone, list));
    expect(summary).toEqual({ label, glyph, detail });
  });
});

describe("readiness and hint per mode", () => {
  const idle: SelectionState = { kind: "idle" };
  const rect = { x: 1, y: 2, width: 30, height: 40 };
  const front = win(10);
  it.each([
    ["region without a rectangle", "region", idle, null, null, false, "Drag to select a region", null],
    ["region with one", "region", idle, rect, null, true, "Selected region", { kind: "region", display: 1, rect }],
    ["display", "display", idle, null, null, true, "Entire display", { kind: "display", display: 1 }],
    ["active window", "activeWindow", idle, null, front, true, "Editor · notes.txt", { kind: "window", window: 7 }],
    ["no window in front", "activeWindow", idle, null, null, false, "No window in front", null],
    [
      "defaults loading",
      "display",
      { kind: "loading" },
      null,
      null,
      false,
      "Loading preferences…",
      { kind: "display", display: 1 },
    ],
    [
      "defaults failed",
      "display",
      { kind: "error", operation: "defaults", message: "x" },
      null,
      null,
      false,
      "Entire display",
      { kind: "display", display: 1 },
    ],
    [
      "a failed start may be tried again",
      "display",
      { kind: "error", operation: "record", message: "x" },
      null,
      null,
      true,
      "Entire display",
      { kind: "display", display: 1 },
    ],
    ["sending", "display", { kind: "sending" }, null, null, false, "Entire display", { kind: "display", display: 1 }],
  ] as const)("%s", (_name, mode, state, area, window, canStart, hint, target) => {
    const t = targetOf(mode, left, area, window);
    expect(t).toEqual(target);
    expect(readinessOf(state, t, false, true, true).canStart).toBe(canStart);
    expect(hintOf(mode, state, area, window)).toBe(hint);
  });

  it("is busy while a list asks for access, and cannot start without the chosen inputs", () => {
    const target = targetOf("display", left, null, null);
    expect(readinessOf({ kind: "idle" }, target, true, true, true)).toEqual({ busy: true, canStart: false });
    expect(readinessOf({ kind: "idle" }, target, false, false, true)).toEqual({ busy: false, canStart: false });
    expect(readinessOf({ kind: "idle" }, target, false, true, false)).toEqual({ busy: false, canStart: false });
    const cams: InputListState<CameraInputs> = ready({ permission: "granted", inputs: [{ id: "cam", name: "Cam" }] });
    expect([
      cameraAvailable(null, loading),
      cameraAvailable("cam", cams),
      cameraAvailable("other", cams),
      cameraAvailable("cam", ready({ ...(cams as { inputs: CameraInputs }).inputs, permission: "denied" })),
    ]).toEqual([true, true, false, false]);
  });
});

describe("notes", () => {
  it.each([
    [{ kind: "off" }, loading, "Checking microphone access…"],
    [{ kind: "default" }, { kind: "error", message: "no pulse" }, "no pulse"],
    [{ kind: "device", id: "gone" }, mics("denied"), "Choose another input; the selected microphone is disconnected."],
    [{ kind: "default" }, mics("denied"), "Microphone access is off. Turn it on in your desktop's sound settings."],
    [{ kind: "off" }, mics("notDetermined"), "Microphone access is requested only when you select an input."],
    [{ kind: "default" }, mics("notDetermined"), "Allow microphone access to record this input."],
    [{ kind: "default" }, mics("granted"), null],
  ] as const)("microphone %j", (microphone, list, note) => {
    expect(audioNote(microphone as Microphone, list as InputListState<RecordingAudioInputs>)).toBe(note);
  });

  const cams = (permission: CameraInputs["permission"]): InputListState<CameraInputs> =>
    ready({ permission, inputs: [{ id: "cam", name: "Cam" }] });
  it.each([
    [
      "cam",
      { kind: "error", message: "Couldn't read camera inputs. Try refreshing." },
      "bubble",
      "Couldn't read camera inputs. Try refreshing.",
    ],
    ["gone", cams("granted"), "bubble", "Choose another camera; this input is disconnected."],
    [
      null,
      cams("restricted"),
      null,
      "Pimo Capture may not open the camera. Add your user to the video group, then sign in again.",
    ],
    [null, cams("notDetermined"), null, "Camera access is requested when you choose an input."],
    ["cam", cams("granted"), "The camera bubble couldn't open.", "The camera bubble couldn't open."],
    ["cam", cams("granted"), null, null],
  ] as const)("camera %s", (camera, list, bubble, note) => {
    expect(cameraNote(camera, list as InputListState<CameraInputs>, bubble)).toBe(note);
  });

  it("input history does not claim typed passwords are hidden", () => {
    expect(keystrokesDescription("all")).toBe(
      "Typed keys too, passwords included; only system password prompts stay hidden.",
    );
    expect(keystrokesDescription("shortcuts")).toBe("Shortcuts and gestures, no typed text.");
    expect(keystrokesDescription("off")).toBe("Shortcuts and gestures, no typed text.");
  });
});

describe("desktop access rows", () => {
  it.each([
    [{ kind: "checking" }, true, "Checking…", "Request access", true],
    [{ kind: "requesting" }, true, "Requesting…", "Request access", true],
    [{ kind: "ready", access: "granted" }, true, "Allowed", "Open Settings", false],
    [{ kind: "ready", access: "granted" }, false, "Allowed", null, false],
    [{ kind: "ready", access: "restricted" }, true, "Restricted", "Open Settings", false],
    [{ kind: "ready", access: "restricted" }, false, "Restricted", null, false],
    [{ kind: "ready", access: "notGranted" }, false, "Not allowed", "Request access", false],
    [{ kind: "ready", access: "denied" }, true, "Not allowed", "Request access", false],
    [{ kind: "ready", access: "notDetermined" }, true, "Not requested", "Request access", false],
    [{ kind: "error", message: "x" }, false, "Unavailable", "Try again", false],
  ] as const)("%j, pane opens: %s", (state, canOpen, status, label, disabled) => {
    const row = accessRow(state as AccessState, canOpen);
    expect(row.status).toBe(status);
    expect(row.button?.label ?? null).toBe(label);
    if (row.button) expect(row.button.disabled).toBe(disabled);
  });
});
