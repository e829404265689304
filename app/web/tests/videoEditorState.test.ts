// The video editor's reducer: drawings become timed annotations as one undoable step, the
// toolkit sees only what shows at the playhead, drags are drafts, and cuts, layers, camera-off
// ranges and Revert keep the selections consistent.
import { describe, expect, it } from "vitest";
import type { RecordingLayers } from "../src/ipc/bindings";
import type { AnnotationAction } from "../src/keyLetter/editor";
import type { Annotation } from "../src/keyLetter/model";
import {
  canRedoEdit,
  canUndoEdit,
  initialVideoEditorState,
  shownProject,
  videoEditorReducer,
  type VideoEditorAction,
  type VideoEditorState,
} from "../src/videoEditor/editorState";
import { freshProject, storedText, type VideoEditProject } from "../src/videoEditor/project";

const measure = (text: string, size: number) => text.length * size * 0.6;
const defaults: RecordingLayers = {
  camera: { visible: true, corner: "bottomRight", size: 22, shape: "rounded", mirror: false },
  cursor: true,
  cursorSize: 100,
  clicks: true,
  spotlight: false,
  keyboard: false,
  keyboardCorner: "bottomLeft",
  keyboardSize: 100,
};
const area = { x: 0, y: 0, width: 1280, height: 720 };
const arrow = (id: string): Annotation => ({
  kind: "arrow",
  id,
  color: "#FF3B30",
  size: "m",
  from: { x: 0, y: 0 },
  to: { x: 40, y: 40 },
  head: "filled",
});

const start = (project: VideoEditProject = freshProject(60_000, defaults)) => initialVideoEditorState(project, area);
const run = (state: VideoEditorState, ...actions: VideoEditorAction[]) =>
  actions.reduce((s, a) => videoEditorReducer(s, a, measure), state);
const tool = (action: AnnotationAction): VideoEditorAction => ({ type: "annotation", action });
const drawArrow = (state: VideoEditorState, at: number) =>
  run(
    state,
    { type: "seek", time: at },
    tool({ type: "setTool", tool: "arrow" }),
    tool({ type: "pointerDown", point: { x: 100, y: 100 } }),
    tool({ type: "pointerMove", point: { x: 300, y: 200 }, constrain: false }),
    tool({ type: "pointerUp" }),
  );
const overlays = (state: VideoEditorState) =>
  shownProject(state).overlays.map((o) => [o.annotation.id, o.span.start, o.span.end, o.lane]);

describe("drawing in time", () => {
  it("makes a timed annotation from the playhead that one undo removes whole", () => {
    const drawn = drawArrow(start(), 10_000);
    expect(overlays(drawn)).toEqual([["a1", 10_000, 13_000, 0]]);
    expect(drawn.annotation.history.present.map((a) => a.id)).toEqual(["a1"]);
    expect(canUndoEdit(drawn)).toBe(true);
    const undone = run(drawn, { type: "undo" });
    expect(overlays(undone)).toEqual([]);
    expect(undone.annotation.history.present).toEqual([]);
    expect(canRedoEdit(undone)).toBe(true);
    expect(overlays(run(undone, tool({ type: "redo" })))).toEqual([["a1", 10_000, 13_000, 0]]);
  });

  it("gives the toolkit only what shows at the playhead, and never reuses an id elsewhere in time", () => {
    const drawn = drawArrow(start(), 10_000);
    expect(run(drawn, { type: "seek", time: 20_000 }).annotation.history.present).toEqual([]);
    const again = drawArrow(drawn, 30_000);
    expect(overlays(again)).toEqual([
      ["a1", 10_000, 13_000, 0],
      ["a2", 30_000, 33_000, 0],
    ]);
    expect(run(again, { type: "seek", time: 11_000 }).annotation.history.present.map((a) => a.id)).toEqual(["a1"]);
  });

  it("commits an open text box when the state settles", () => {
    const typing = run(
      start(),
      { type: "seek", time: 5000 },
      tool({ type: "setTool", tool: "text" }),
      tool({ type: "pointerDown", point: { x: 50, y: 50 } }),
      tool({ type: "pointerUp" }),
      tool({ type: "typeText", text: "Hello" }),
    );
    expect(typing.annotation.text?.text).toBe("Hello");
    expect(canUndoEdit(typing)).toBe(true);
    expect(canRedoEdit(typing)).toBe(false);
    const settled = run(typing, { type: "settle" });
    expect(settled.annotation.text).toBeNull();
    expect(overlays(settled)).toEqual([["a1", 5000, 8000, 0]]);
  });

  it("selects a clip later in time by moving the playhead to its start, and deletes it as one step", () => {
    const project = {
      ...freshProject(60_000, defaults),
      overlays: [{ annotation: arrow("a4"), span: { start: 40_000, end: 43_000 }, lane: 0 }],
    };
    const selected = run(
      start(project),
      { type: "selectRange", start: 0, end: 1000 },
      { type: "selectOverlay", id: "a4" },
    );
    expect(selected.at).toBe(40_000);
    expect(selected.selection).toBeNull();
    expect(selected.annotation.selectedId).toBe("a4");
    const deleted = run(selected, { type: "deleteOverlay", id: "a4" });
    expect(overlays(deleted)).toEqual([]);
    expect(deleted.annotation.selectedId).toBeNull();
    expect(overlays(run(deleted, { type: "undo" }))).toEqual([["a4", 40_000, 43_000, 0]]);
  });
});

describe("drags", () => {
  const project = {
    ...freshProject(60_000, defaults),
    overlays: [
      { annotation: arrow("a1"), span: { start: 0, end: 3000 }, lane: 0 },
      { annotation: arrow("a2"), span: { start: 5000, end: 8000 }, lane: 1 },
    ],
  };

  it("keeps a move as a draft until it ends, then as one step with rows compacted", () => {
    const moving = run(start(project), { type: "moveOverlay", id: "a2", span: { start: 6000, end: 9000 }, lane: 0 });
    expect(moving.history.present).toBe(project);
    expect(overlays(moving)).toEqual([
      ["a1", 0, 3000, 0],
      ["a2", 6000, 9000, 0],
    ]);
    expect(run(moving, { type: "cancelDrag" }).draft).toBeNull();
    const ended = run(moving, { type: "endDrag" });
    expect(ended.history.past).toHaveLength(1);
    expect(overlays(ended)).toEqual([
      ["a1", 0, 3000, 0],
      ["a2", 6000, 9000, 0],
    ]);
  });

  it("drops a layer draft equal to the present and makes no edit for equal layers", () => {
    const s = start(project);
    expect(run(s, { type: "dragLayers", layers: { ...defaults, cursorSize: 150 } }).draft?.layers?.cursorSize).toBe(
      150,
    );
    expect(
      run(s, { type: "dragLayers", layers: { ...defaults, cursorSize: 150 } }, { type: "dragLayers", layers: defaults })
        .draft,
    ).toBeNull();
    expect(run(s, { type: "layers", layers: { ...defaults } }).history.past).toHaveLength(0);
    const movie = start(freshProject(60_000, null));
    expect(run(movie, { type: "layers", layers: defaults }, { type: "dragLayers", layers: defaults })).toBe(movie);
  });
});

describe("cuts, camera-off ranges and Revert", () => {
  it("deletes the selection, moves a playhead that was cut, and undo clears the selection again", () => {
    const s = run(
      start(),
      { type: "seek", time: 15_000 },
      { type: "selectRange", start: 10_000, end: 20_000 },
      { type: "deleteRange" },
    );
    expect(shownProject(s).segments).toEqual([
      { start: 0, end: 10_000 },
      { start: 20_000, end: 60_000 },
    ]);
    expect(s.at).toBe(20_000);
    expect(s.selection).toBeNull();
    const reselected = run(s, { type: "selectRange", start: 0, end: 500 }, { type: "undo" });
    expect(reselected.selection).toBeNull();
    expect(shownProject(reselected).segments).toEqual([{ start: 0, end: 60_000 }]);
  });

  it("turns the camera off in a selection, selects that range and turns it back on", () => {
    const off = run(start(), { type: "selectRange", start: 2000, end: 4000 }, { type: "hideCamera" });
    expect(shownProject(off).layers?.camera?.hidden).toEqual([{ startMs: 2000, endMs: 4000 }]);
    const selected = run(off, { type: "seek", time: 30_000 }, { type: "selectCameraOff", index: 0 });
    expect(selected.at).toBe(2000);
    expect(selected.selection).toBeNull();
    expect(run(selected, { type: "selectCameraOff", index: 5 }).cameraOff).toBeNull();
    const on = run(selected, { type: "showCamera" });
    expect(shownProject(on).layers?.camera).not.toHaveProperty("hidden");
    expect(on.cameraOff).toBeNull();
    expect(storedText(shownProject(on))).toBeNull();
  });

  it("reverts an edited project as one undoable step and leaves an unedited one alone", () => {
    const fresh = start();
    expect(run(fresh, { type: "revert" })).toBe(fresh);
    const edited = run(
      drawArrow(fresh, 1000),
      { type: "layers", layers: { ...defaults, clicks: false } },
      { type: "selectRange", start: 0, end: 500 },
    );
    const reverted = run(edited, { type: "revert" });
    expect(storedText(shownProject(reverted))).toBeNull();
    expect(reverted.selection).toBeNull();
    expect(reverted.annotation.history.present).toEqual([]);
    expect(shownProject(run(reverted, { type: "undo" })).layers?.clicks).toBe(false);
  });
});
