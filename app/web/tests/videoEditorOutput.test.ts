// What leaves the video editor besides the project: each drawing's export image box and its
// trimming, the Revert list and other texts, what each key press means, and that a key runs
// the action its button runs, and nothing while that button is disabled.
import { describe, expect, it } from "vitest";
import type { RecordingLayers } from "../src/ipc/bindings";
import type { Annotation } from "../src/keyLetter/model";
import { PreviewTransport } from "../src/videoEditor/transport";
import { runKeyCommand } from "../src/ipc";
import {
  type StageActions,
  type VideoAction,
  type VideoActions,
  videoEditorActions,
  videoStageActions,
} from "../src/videoEditor/actions";
import { ReducerStore } from "../src/store/reducerStore";
import { initialVideoEditorState, videoEditorReducer } from "../src/videoEditor/editorState";
import type { VideoEditorStore } from "../src/videoEditor/editorStore";
import { videoEditorCommand, type KeyContext, type KeyPress } from "../src/videoEditor/keys";
import { alphaBox, cropPixels, overlayImages, overlayJobs } from "../src/videoEditor/overlayImages";
import { freshProject, type VideoEditProject } from "../src/videoEditor/project";
import { revertItems, warningsLine } from "../src/videoEditor/summary";
import { editingSpace } from "../src/videoEditor/time";

const measure = (text: string, size: number) => text.length * size * 0.6;
const key = (k: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  isComposing: false,
  ...mods,
});
const box = (id: string, x: number, y: number, size: "m" | "xl" = "m"): Annotation => ({
  kind: "rect",
  id,
  color: "#FF3B30",
  size,
  rect: { x, y, width: 100, height: 50 },
});
const defaults: RecordingLayers = {
  camera: null,
  cursor: true,
  cursorSize: 100,
  clicks: true,
  spotlight: false,
  keyboard: false,
  keyboardCorner: "bottomLeft",
  keyboardSize: 100,
};

describe("export images", () => {
  const space = editingSpace({ width: 2560, height: 1440 }); // scale 2
  const project: VideoEditProject = {
    ...freshProject(60_000, null),
    segments: [
      { start: 0, end: 10_000 },
      { start: 20_000, end: 60_000 },
    ],
    overlays: [
      { annotation: box("a1", 100, 100), span: { start: 5000, end: 25_000 }, lane: 0 },
      { annotation: box("a2", 1240, 700, "xl"), span: { start: 0, end: 3000 }, lane: 1 },
      { annotation: box("a3", 100, 100), span: { start: 12_000, end: 15_000 }, lane: 0 }, // inside the cut
      { annotation: box("a4", 2000, 2000), span: { start: 0, end: 3000 }, lane: 2 }, // outside the video
    ],
  };

  it("takes drawings in drawing order with their output ranges, cut at the video's edge", () => {
    const jobs = overlayJobs(project, space, measure);
    expect(jobs.map((j) => j.annotation.id)).toEqual(["a2", "a1"]);
    expect(jobs[1]!.ranges).toEqual([{ startMs: 5000, endMs: 15_000 }]);
    const edge = jobs[0]!.box;
    expect(edge.x + edge.width).toBe(2560);
    expect(edge.y + edge.height).toBe(1440);
    // the box is the bounds grown by 12 plus the stroke's reach, in video pixels
    expect(jobs[1]!.box.x).toBeLessThan(2 * (100 - 12));
  });

  it("trims each image to its painted pixels and keeps placements and blocks together", () => {
    // a context that paints nothing itself: its pixels have one opaque 2 × 1 patch at (3, 2)
    const canvasOf = (width: number, height: number) => {
      const data = new Uint8ClampedArray(width * height * 4);
      for (const x of [3, 4]) data.set([255, 0, 0, 200], (2 * width + x) * 4);
      const context = new Proxy(
        { canvas: { width, height }, getImageData: () => ({ data }) },
        {
          get: (target, key) => (key in target ? target[key as keyof typeof target] : () => undefined),
        },
      );
      return context as unknown as CanvasRenderingContext2D;
    };
    const { placements, blocks } = overlayImages(project, space, measure, canvasOf);
    const jobs = overlayJobs(project, space, measure);
    expect(placements.map((p) => [p.x, p.y, p.width, p.height])).toEqual(
      jobs.map((j) => [j.box.x + 3, j.box.y + 2, 2, 1]),
    );
    expect(blocks.map((b) => [...b])).toEqual([
      [255, 0, 0, 200, 255, 0, 0, 200],
      [255, 0, 0, 200, 255, 0, 0, 200],
    ]);
    expect(() => overlayImages(project, space, measure, () => null)).toThrow("no 2D canvas for the export");
  });

  it("finds the box of non-zero alpha and crops rows without padding", () => {
    const pixels = new Uint8Array(4 * 3 * 4);
    pixels[(1 * 4 + 1) * 4 + 3] = 1;
    pixels[(2 * 4 + 2) * 4 + 3] = 255;
    pixels[(2 * 4 + 2) * 4] = 9;
    const found = alphaBox(pixels, 4, 3)!;
    expect(found).toEqual({ x: 1, y: 1, width: 2, height: 2 });
    expect([...cropPixels(pixels, 4, found)]).toEqual([0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 255]);
    expect(alphaBox(new Uint8Array(16), 2, 2)).toBeNull();
  });
});

describe("texts", () => {
  it("lists what Revert removes, each line only when it applies", () => {
    const fresh = freshProject(60_000, defaults);
    expect(revertItems(fresh)).toEqual([]);
    const edited: VideoEditProject = {
      ...fresh,
      segments: [
        { start: 1000, end: 20_000 },
        { start: 25_000, end: 60_000 },
      ],
      overlays: [{ annotation: box("a1", 0, 0), span: { start: 0, end: 3000 }, lane: 0 }],
      layers: { ...defaults, cursor: false },
    };
    expect(revertItems(edited)).toEqual([
      "2 cuts · 0:06.0 removed",
      "Camera, mouse and keyboard appearance",
      "1 drawing",
    ]);
    expect(revertItems({ ...fresh, segments: [{ start: 0, end: 59_000 }] })).toEqual(["1 cut · 0:01.0 removed"]);
  });

  it("shows the recording's warnings and an unreadable saved edit in one line", () => {
    expect(warningsLine([], false)).toBeNull();
    expect(warningsLine(["The camera stopped early."], false)).toBe("The camera stopped early.");
    expect(warningsLine(["The camera stopped early."], true)).toBe(
      "The camera stopped early. The saved edits of this video couldn't be read. Saving replaces them.",
    );
  });
});

describe("keys", () => {
  const ctx: KeyContext = {
    modal: false,
    typing: false,
    slider: false,
    inInspector: false,
    cameraSelected: false,
    hasCamera: true,
  };
  it.each([
    ["Ctrl+S", key("s", "KeyS", { ctrlKey: true }), ["save"]],
    ["Ctrl+Z", key("z", "KeyZ", { ctrlKey: true }), ["undo"]],
    ["Ctrl+Shift+Z", key("Z", "KeyZ", { ctrlKey: true, shiftKey: true }), ["redo"]],
    ["Ctrl+E", key("e", "KeyE", { ctrlKey: true }), ["export"]],
    ["Ctrl+=", key("=", "Equal", { ctrlKey: true }), ["zoomIn"]],
    ["Ctrl++", key("+", "Equal", { ctrlKey: true, shiftKey: true }), ["zoomIn"]],
    ["Ctrl+-", key("-", "Minus", { ctrlKey: true }), ["zoomOut"]],
    ["Ctrl+0", key("0", "Digit0", { ctrlKey: true }), ["fit"]],
    ["Ctrl+B", key("b", "KeyB", { ctrlKey: true }), null],
    ["Space", key(" ", "Space"), ["togglePlay"]],
    ["←", key("ArrowLeft", "ArrowLeft"), ["step", -1000 / 30]],
    ["Shift+→", key("ArrowRight", "ArrowRight", { shiftKey: true }), ["step", 1000]],
    ["Alt+↑", key("ArrowUp", "ArrowUp", { altKey: true }), ["shiftLane", -1]],
    ["Alt+↓", key("ArrowDown", "ArrowDown", { altKey: true }), ["shiftLane", 1]],
    ["↑ alone", key("ArrowUp", "ArrowUp"), null],
    ["Home", key("Home", "Home"), ["toStart"]],
    ["End", key("End", "End"), ["toEnd"]],
    ["Delete", key("Delete", "Delete"), [["showCameraOff", "deleteOverlay", "cut"]]],
    ["Backspace", key("Backspace", "Backspace"), [["showCameraOff", "deleteOverlay", "cut"]]],
    ["Escape", key("Escape", "Escape"), [["deselectOverlay", "clearSelection"]]],
    ["C", key("c", "KeyC"), ["toggleCamera"]],
    ["Alt+C", key("ç", "KeyC", { altKey: true }), null],
    ["I", key("i", "KeyI"), ["markIn"]],
    ["O", key("o", "KeyO"), ["markOut"]],
    ["A on a Cyrillic layout", key("ф", "KeyA"), ["setTool", "arrow"]],
    ["R", key("r", "KeyR"), ["setTool", "shape"]],
    ["N", key("n", "KeyN"), ["setTool", "step"]],
    ["B does nothing here", key("b", "KeyB"), null],
  ])("%s", (_, press, command) => {
    expect(videoEditorCommand(press, ctx)).toEqual(command);
  });

  it("does nothing while composing or in a modal, only saves from a text field, and gives camera keys first", () => {
    expect(videoEditorCommand(key(" ", "Space", { isComposing: true }), ctx)).toBeNull();
    expect(videoEditorCommand(key("s", "KeyS", { ctrlKey: true }), { ...ctx, modal: true })).toBeNull();
    expect(videoEditorCommand(key("s", "KeyS", { ctrlKey: true }), { ...ctx, typing: true })).toEqual(["save"]);
    expect(videoEditorCommand(key("z", "KeyZ", { ctrlKey: true }), { ...ctx, typing: true })).toBeNull();
    expect(videoEditorCommand(key("z", "KeyZ", { ctrlKey: true }), { ...ctx, slider: true })).toEqual(["undo"]);
    expect(videoEditorCommand(key("ArrowLeft", "ArrowLeft"), { ...ctx, slider: true })).toBeNull();
    expect(videoEditorCommand(key(" ", "Space"), { ...ctx, inInspector: true })).toBeNull();
    expect(videoEditorCommand(key("c", "KeyC"), { ...ctx, hasCamera: false })).toBeNull();
    const camera = { ...ctx, cameraSelected: true };
    expect(videoEditorCommand(key("ArrowLeft", "ArrowLeft", { shiftKey: true }), camera)).toEqual([
      "moveCamera",
      -10,
      0,
    ]);
    expect(videoEditorCommand(key("Backspace", "Backspace"), camera)).toEqual(["hideCamera"]);
    expect(videoEditorCommand(key("ArrowUp", "ArrowUp", { altKey: true }), camera)).toEqual(["shiftLane", -1]);
  });
});

const keyContext: KeyContext = {
  modal: false,
  typing: false,
  slider: false,
  inInspector: false,
  cameraSelected: false,
  hasCamera: false,
};

function recording(enabled: (id: keyof VideoActions) => boolean, ran: unknown[][]): VideoActions {
  const ids: (keyof VideoActions)[] = [
    ...["save", "undo", "redo", "export", "revert", "togglePlay", "step", "toStart", "toEnd"],
    ...["cut", "clearSelection", "markIn", "markOut", "zoomIn", "zoomOut", "fit"],
  ] as (keyof VideoActions)[];
  return Object.fromEntries(
    ids.map((id) => [id, { enabled: enabled(id), run: (...args: unknown[]) => ran.push([id, ...args]) }]),
  ) as unknown as VideoActions;
}

describe("video editor keys run the registry", () => {
  const cases: [string, KeyPress, unknown[]][] = [
    ["Space", key(" ", "Space"), ["togglePlay"]],
    ["Home", key("Home", "Home"), ["toStart"]],
    ["End", key("End", "End"), ["toEnd"]],
    ["Shift+Right", key("ArrowRight", "ArrowRight", { shiftKey: true }), ["step", 1000]],
    ["Delete", key("Delete", "Delete"), ["cut"]],
    ["Escape", key("Escape", "Escape"), ["clearSelection"]],
    ["Ctrl+S", key("s", "KeyS", { ctrlKey: true }), ["save"]],
    ["Ctrl+E", key("e", "KeyE", { ctrlKey: true }), ["export"]],
    ["Ctrl+=", key("=", "Equal", { ctrlKey: true }), ["zoomIn"]],
    ["I", key("i", "KeyI"), ["markIn"]],
  ];
  it.each(cases)("%s runs its action while enabled, and nothing while disabled", (_, press, expected) => {
    const command = videoEditorCommand(press, keyContext)!;
    const ran: unknown[][] = [];
    expect(
      runKeyCommand<VideoActions & StageActions>(
        recording(() => true, ran),
        command,
      ),
    ).toBe(true);
    expect(ran).toEqual([expected]);
    ran.length = 0;
    expect(
      runKeyCommand<VideoActions & StageActions>(
        recording((id) => id !== expected[0], ran),
        command,
      ),
    ).toBe(false);
    expect(ran).toEqual([]);
  });

  it("a key the registry has no action for is not taken", () => {
    const ran: unknown[][] = [];
    expect(
      runKeyCommand<VideoActions & StageActions>(
        recording(() => true, ran),
        ["shiftLane", 1],
      ),
    ).toBe(false);
    expect(ran).toEqual([]);
  });
});

describe("stage keys run the stage's actions", () => {
  const camera = { visible: true, corner: "bottomRight", size: 22, shape: "rounded", mirror: false } as const;
  const space = editingSpace({ width: 1280, height: 720 });
  // What each stage key does, as the edit or call it makes, in a given state; null leaves the key to
  // the editor's own registry.
  type Stage = { range?: boolean; cameraOff?: boolean; overlay?: boolean; cameraAction?: boolean; framing?: boolean };
  function run(stage: Stage, press: KeyPress, cameraSelected = false): string | null {
    const state = initialVideoEditorState(freshProject(60_000, null), { x: 0, y: 0, width: 1280, height: 720 });
    const ran: string[] = [];
    const actions = videoStageActions({
      toolkit: { ...state.annotation, selectedId: stage.overlay ? "a1" : null },
      selection: stage.range ? { start: 1000, end: 2000 } : null,
      cameraOff: stage.cameraOff ? 0 : null,
      layers: { ...defaults, camera },
      cameraButton: {
        label: "Turn camera off in the selection",
        icon: "videoOff",
        action: stage.cameraAction ? "hideCamera" : null,
      },
      framing: stage.framing ?? false,
      space,
      sourceAspect: 16 / 9,
      edit: (action) =>
        void ran.push(
          action.type === "annotation"
            ? `${action.action.type}`
            : action.type === "layers"
              ? `layers ${JSON.stringify(action.layers.camera?.visible)}`
              : action.type,
        ),
      leaveFraming: () => void ran.push("leaveFraming"),
      deselectCamera: () => void ran.push("deselectCamera"),
    });
    const command = videoEditorCommand(press, { ...keyContext, cameraSelected, hasCamera: true })!;
    const taken = runKeyCommand<VideoActions & StageActions>(actions, command);
    expect(taken).toBe(ran.length > 0);
    return taken ? ran.join(", ") : null;
  }
  it.each<[string, Stage, KeyPress, boolean, string | null]>([
    ["a tool letter sets the tool", {}, key("a", "KeyA"), false, "setTool"],
    ["Delete removes the selected annotation", { overlay: true }, key("Delete", "Delete"), false, "deleteOverlay"],
    [
      "Delete with a time range is the range's cut",
      { overlay: true, range: true },
      key("Delete", "Delete"),
      false,
      null,
    ],
    [
      "Delete turns the camera back on in its off range",
      { cameraOff: true },
      key("Delete", "Delete"),
      false,
      "showCamera",
    ],
    ["Delete with nothing selected", {}, key("Backspace", "Backspace"), false, null],
    ["Escape lets go of the annotation", { overlay: true }, key("Escape", "Escape"), false, "selectOverlay"],
    ["Escape with a time range clears the range", { overlay: true, range: true }, key("Escape", "Escape"), false, null],
    [
      "Alt+Down moves the annotation's row",
      { overlay: true },
      key("ArrowDown", "ArrowDown", { altKey: true }),
      false,
      "shiftOverlayLane",
    ],
    ["Alt+Down with no annotation", {}, key("ArrowDown", "ArrowDown", { altKey: true }), false, null],
    ["C runs the camera button", { cameraAction: true }, key("c", "KeyC"), false, "hideCamera"],
    ["C does nothing while the camera button is disabled", {}, key("c", "KeyC"), false, null],
    ["Escape lets go of the selected camera", {}, key("Escape", "Escape"), true, "deselectCamera"],
    ["Escape leaves framing first", { framing: true }, key("Escape", "Escape"), true, "leaveFraming"],
    ["Delete hides the selected camera", {}, key("Delete", "Delete"), true, "layers false, deselectCamera"],
    ["an arrow moves the selected camera", {}, key("ArrowLeft", "ArrowLeft"), true, "layers true"],
  ])("%s", (_name, stage, press, cameraSelected, expected) => {
    expect(run(stage, press, cameraSelected)).toBe(expected);
  });
});

describe("video editor actions", () => {
  function targets(ready: boolean, selected: boolean) {
    const project = freshProject(60_000, null);
    const state = initialVideoEditorState(project, { x: 0, y: 0, width: 1280, height: 720 });
    const store: VideoEditorStore = new ReducerStore(
      selected ? { ...state, selection: { start: 1000, end: 2000 } } : state,
      (s, a) => videoEditorReducer(s, a, () => 0),
    );
    const transport = new PreviewTransport(
      project.segments,
      0,
      { transport: () => undefined, playhead: () => undefined },
      () => 0,
    );
    transport.ready = ready;
    const edits: string[] = [];
    const actions = videoEditorActions({
      state: store.state,
      segments: project.segments,
      store,
      transport,
      zoom: 1,
      maxZoom: 4,
      setZoom: () => undefined,
      revealing: false,
      exporting: false,
      edited: false,
      edit: (action) => edits.push(action.type),
      save: () => undefined,
      openExport: () => undefined,
      openRevert: () => undefined,
    });
    return { actions, edits };
  }

  it("holds the transport's buttons until the preview is ready, and the cut until there is a selection", () => {
    const waiting = targets(false, false).actions;
    for (const id of ["togglePlay", "step", "toStart", "toEnd", "cut", "clearSelection", "zoomOut"] as const)
      expect([id, waiting[id].enabled]).toEqual([id, false]);
    expect([waiting.zoomIn.enabled, waiting.fit.enabled, waiting.markIn.enabled]).toEqual([true, true, true]);

    const { actions, edits } = targets(true, true);
    for (const id of ["togglePlay", "toStart", "toEnd", "cut", "clearSelection"] as const)
      expect([id, actions[id].enabled]).toEqual([id, true]);
    (actions.cut as VideoAction).run();
    expect(edits).toEqual(["deleteRange"]);
  });
});
