// The export options dialog's reducer, the stage's fit and holes, and the panels' choices.
import { describe, expect, it } from "vitest";
import type { CameraLayer } from "../src/ipc/bindings";
import {
  canExport,
  chooserStart,
  exportDestination,
  exportOptionsReducer,
  initialExportOptions,
  noLocation,
  type ExportOptions,
  type ExportOptionsAction,
} from "../src/videoEditor/exportOptions";
import {
  canResetLayout,
  layoutHint,
  positionChoice,
  roundnessText,
  sizeChoices,
  zoomValueText,
  framingValueText,
  cameraSizes,
} from "../src/videoEditor/panels";
import { holeClipPath, relativeHole, stageFit } from "../src/videoEditor/stage";
import { editingSpace } from "../src/videoEditor/time";

const run = (...actions: ExportOptionsAction[]) => actions.reduce(exportOptionsReducer, initialExportOptions);
const loaded: ExportOptionsAction = {
  type: "defaults",
  defaults: { destination: "/home/ana/Videos/Demo.mp4", settings: { quality: "compact", includeAudio: false } },
};
const pick = (s: ExportOptions) => [s.phase, s.path, s.alert, s.failure];

describe("export options", () => {
  it("takes the defaults and exports to the typed name in the folder", () => {
    const s = run(loaded, { type: "name", text: "Launch.MP4" });
    expect([s.quality, s.includeAudio, s.folder, s.name]).toEqual(["compact", false, "/home/ana/Videos/", "Launch"]);
    expect(canExport(s)).toBe(true);
    expect(exportDestination(s)).toBe("/home/ana/Videos/Launch.mp4");
    expect(chooserStart(s)).toBe("/home/ana/Videos/Launch.mp4");
  });

  it("refuses an invalid name and starts the chooser from the path as it was", () => {
    const s = run(loaded, { type: "name", text: ".." });
    expect(canExport(s)).toBe(false);
    expect(chooserStart(s)).toBe("/home/ana/Videos/Demo.mp4");
  });

  it.each([
    [
      "a chosen path replaces the old one",
      [loaded, { type: "choosing" }, { type: "chosen", path: "/srv/out/Other.mp4" }],
      ["ready", "/srv/out/Other.mp4", null, null],
    ],
    [
      "a cancelled choice keeps the old path",
      [loaded, { type: "choosing" }, { type: "chosen", path: null }],
      ["ready", "/home/ana/Videos/Demo.mp4", null, null],
    ],
    [
      "a failed choice keeps the old path with an alert",
      [loaded, { type: "choosing" }, { type: "chooseFailed", message: "No portal" }],
      ["ready", "/home/ana/Videos/Demo.mp4", "No portal", null],
    ],
    [
      "without a path a cancelled choice fails",
      [
        { type: "defaultsFailed", message: "x" },
        { type: "chosen", path: null },
      ],
      ["failed", null, null, noLocation],
    ],
    [
      "without a path a failed choice fails with its text",
      [{ type: "chooseFailed", message: "No portal" }],
      ["failed", null, null, "No portal"],
    ],
    [
      "defaults that fail",
      [{ type: "defaultsFailed", message: "No home folder" }],
      ["failed", null, null, "No home folder"],
    ],
    [
      "typing clears the alert",
      [loaded, { type: "chooseFailed", message: "No portal" }, { type: "name", text: "a" }],
      ["ready", "/home/ana/Videos/Demo.mp4", null, null],
    ],
    ["choosing waits for a ready dialog", [{ type: "choosing" }], ["loading", null, null, null]],
  ] as [string, ExportOptionsAction[], unknown[]][])("%s", (_, actions, expected) => {
    expect(pick(run(...actions))).toEqual(expected);
  });

  it("cannot export while choosing or loading", () => {
    expect(canExport(run(loaded, { type: "choosing" }))).toBe(false);
    expect(canExport(initialExportOptions)).toBe(false);
  });
});

describe("stage", () => {
  it("fits the editing space into the stage, growing a small video", () => {
    expect(stageFit({ width: 640, height: 600 }, editingSpace({ width: 2560, height: 1440 }))).toBe(0.5);
    expect(stageFit({ width: 2000, height: 1000 }, editingSpace({ width: 500, height: 250 }))).toBe(4);
    expect(stageFit({ width: 0, height: 600 }, editingSpace({ width: 500, height: 250 }))).toBe(0);
  });

  it("cuts the hole out of the whole area with the even-odd rule", () => {
    expect(holeClipPath({ width: 100, height: 50 }, { x: 10, y: 5, width: 20, height: 10 })).toBe(
      "polygon(evenodd, 0px 0px, 100px 0px, 100px 50px, 0px 50px, 0px 0px, 10px 5px, 30px 5px, 30px 15px, 10px 15px, 10px 5px)",
    );
    expect(relativeHole({ x: 110, y: 60, width: 20, height: 10 }, { x: 100, y: 40 })).toEqual({
      x: 10,
      y: 20,
      width: 20,
      height: 10,
    });
  });
});

describe("panels", () => {
  const camera: CameraLayer = { visible: true, corner: "bottomRight", size: 22, shape: "rounded", mirror: false };
  it("lists sizes with the current one in order and names a dragged position custom", () => {
    expect(sizeChoices(cameraSizes, 22)).toBe(cameraSizes);
    expect(sizeChoices(cameraSizes, 33)).toEqual([10, 15, 22, 30, 33, 40, 45]);
    expect(positionChoice(camera)).toBe("bottomRight");
    expect(positionChoice({ ...camera, position: { x: 0, y: 0 } })).toBe("custom");
  });

  it.each([
    ["the default layout", camera, "Bottom right · 22% · Rounded rectangle.", false],
    ["a changed layout", { ...camera, size: 30 }, "Restore position, size, shape and framing.", true],
    ["a hidden camera", { ...camera, visible: false, size: 30 }, "Show camera to reset its layout.", false],
  ])("layout hint: %s", (_, cam, hint, reset) => {
    expect(layoutHint(cam)).toBe(hint);
    expect(canResetLayout(cam)).toBe(reset);
  });

  it("writes slider values", () => {
    expect([
      roundnessText(camera),
      roundnessText({ ...camera, roundness: 0 }),
      zoomValueText(150),
      framingValueText(5049),
    ]).toEqual(["Default", "0%", "1.50×", "50%"]);
  });
});
