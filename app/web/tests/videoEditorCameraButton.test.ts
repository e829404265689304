// The transport bar's camera button: what it reads and does for each kind of selection.
import { describe, expect, it } from "vitest";
import type { RecordingLayers } from "../src/ipc/bindings";
import { cameraButtonOf } from "../src/videoEditor/cameraButton";
import { initialVideoEditorState, type VideoEditorState } from "../src/videoEditor/editorState";
import { freshProject } from "../src/videoEditor/project";

const layers: RecordingLayers = {
  camera: {
    visible: true,
    corner: "bottomRight",
    size: 22,
    shape: "rounded",
    mirror: false,
    hidden: [{ startMs: 2000, endMs: 4000 }],
  },
  cursor: true,
  cursorSize: 100,
  clicks: true,
  spotlight: false,
  keyboard: false,
  keyboardCorner: "bottomLeft",
  keyboardSize: 100,
};
const area = { x: 0, y: 0, width: 1280, height: 720 };
const state = (extra: Partial<VideoEditorState>, withLayers: RecordingLayers | null = layers): VideoEditorState => ({
  ...initialVideoEditorState(freshProject(10_000, withLayers), area),
  ...extra,
});

describe("camera button", () => {
  it.each([
    ["nothing selected: disabled", {}, "Turn camera off in the selection", null],
    ["a camera-off range selected", { cameraOff: 0 }, "Turn camera on here", "showCamera"],
    [
      "a selection inside the camera-off range",
      { selection: { start: 2500, end: 3500 } },
      "Turn camera on here",
      "showCamera",
    ],
    [
      "a selection partly off",
      { selection: { start: 1000, end: 3000 } },
      "Turn camera off in the selection",
      "hideCamera",
    ],
    [
      "a selection where the camera is on",
      { selection: { start: 5000, end: 6000 } },
      "Turn camera off in the selection",
      "hideCamera",
    ],
    ["a camera-off index that is gone", { cameraOff: 3 }, "Turn camera off in the selection", null],
  ] as const)("%s", (_name, extra, label, action) => {
    expect(cameraButtonOf(state(extra))).toMatchObject({ label, action });
  });

  it("is absent without a camera layer or without layers", () => {
    expect(cameraButtonOf(state({}, { ...layers, camera: null }))).toBeNull();
    expect(cameraButtonOf(state({}, null))).toBeNull();
  });
});
