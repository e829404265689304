// What the timeline's rows show over cuts, and row drags that end where they began leaving no
// history step.
import { describe, expect, it } from "vitest";
import type { RecordingLayers } from "../src/ipc/bindings";
import type { Annotation } from "../src/keyLetter/model";
import {
  initialVideoEditorState,
  videoEditorReducer,
  type VideoEditorAction,
  type VideoEditorState,
} from "../src/videoEditor/editorState";
import { freshProject } from "../src/videoEditor/project";
import type { TimedOverlay } from "../src/videoEditor/overlays";
import { cameraOffBlocks, clipsOf, laneCount } from "../src/videoEditor/rows";

const arrow = (id: string): Annotation => ({
  kind: "arrow",
  id,
  color: "#FF3B30",
  size: "m",
  from: { x: 0, y: 0 },
  to: { x: 40, y: 40 },
  head: "filled",
});
const timed = (id: string, start: number, end: number, lane: number): TimedOverlay => ({
  annotation: arrow(id),
  span: { start, end },
  lane,
});
// 0–2 s and 5–10 s kept: 3 s removed after the first 2 s of output
const segments = [
  { start: 0, end: 2000 },
  { start: 5000, end: 10_000 },
];

describe("rows over cuts", () => {
  it.each([
    ["wholly kept, after the cut", timed("a1", 6000, 7000, 0), { start: 3000, end: 4000 }],
    ["across the cut: its two pieces join", timed("a1", 1000, 6000, 0), { start: 1000, end: 3000 }],
    ["starting inside the cut", timed("a1", 3000, 5500, 1), { start: 2000, end: 2500 }],
    ["wholly inside the cut: no clip", timed("a1", 2500, 4500, 0), null],
  ])("a clip %s", (_, overlay, piece) => {
    const clips = clipsOf(segments, [overlay]);
    expect(clips[0]?.piece ?? null).toEqual(piece);
  });

  it("names a clip with its output times and counts the rows in use", () => {
    const [clip] = clipsOf(segments, [timed("a1", 6000, 7000, 2)]);
    expect(clip!.title).toBe("Arrow · 0:03.0 – 0:04.0\nHigher rows draw on top: drag up or down, or Alt+↑ Alt+↓");
    expect(laneCount([timed("a1", 0, 100, 0), timed("a2", 0, 100, 2)])).toBe(3);
    expect(laneCount([])).toBe(0);
  });

  it("draws a camera-off range over its first shown piece and leaves out one inside a cut, keeping its index", () => {
    const blocks = cameraOffBlocks(segments, [
      { startMs: 2500, endMs: 4000 },
      { startMs: 1500, endMs: 6000 },
    ]);
    expect(blocks.map((b) => [b.index, b.piece, b.name])).toEqual([
      [1, { start: 1500, end: 3000 }, "Camera off, 0:01.5 to 0:03.0"],
    ]);
  });
});

describe("row drags back where they began", () => {
  const layers: RecordingLayers = {
    camera: {
      visible: true,
      corner: "bottomRight",
      size: 22,
      shape: "rounded",
      mirror: false,
      hidden: [{ startMs: 2000, endMs: 3000 }],
    },
    cursor: true,
    cursorSize: 100,
    clicks: true,
    spotlight: false,
    keyboard: false,
    keyboardCorner: "bottomLeft",
    keyboardSize: 100,
  };
  const project = { ...freshProject(10_000, layers), overlays: [timed("a1", 1000, 3000, 0)] };
  const run = (state: VideoEditorState, ...actions: VideoEditorAction[]) =>
    actions.reduce((s, a) => videoEditorReducer(s, a, (t) => t.length), state);
  const area = { x: 0, y: 0, width: 1280, height: 720 };

  it.each<[string, VideoEditorAction, VideoEditorAction]>([
    [
      "a move",
      { type: "moveOverlay", id: "a1", span: { start: 1200, end: 3200 }, lane: 1 },
      { type: "moveOverlay", id: "a1", span: { start: 1000, end: 3000 }, lane: 0 },
    ],
    [
      "a resize",
      { type: "trimOverlay", id: "a1", edge: "end", time: 4000 },
      { type: "trimOverlay", id: "a1", edge: "end", time: 3000 },
    ],
    [
      "a camera-off trim",
      { type: "trimCameraOff", index: 0, edge: "start", time: 1500 },
      { type: "trimCameraOff", index: 0, edge: "start", time: 2000 },
    ],
  ])("%s leaves no draft and no step", (_, away, back) => {
    const state = initialVideoEditorState(project, area);
    const out = run(state, away);
    expect(out.draft).not.toBeNull();
    const returned = run(out, back);
    expect(returned.draft).toBeNull();
    expect(run(returned, { type: "endDrag" }).history.past).toHaveLength(0);
    expect(run(out, { type: "endDrag" }).history.past).toHaveLength(1);
  });
});
