// The video edit project as it is stored and read back: kept ranges, timed annotations and
// layers over the recording's defaults, with an unreadable saved edit reported, not lost silently.
import { describe, expect, it } from "vitest";
import type { RecordingLayers } from "../src/ipc/bindings";
import type { Annotation } from "../src/keyLetter/model";
import { camerasEqual, layersEqual, readLayers } from "../src/videoEditor/layers";
import { freshProject, readProject, storedText, type VideoEditProject } from "../src/videoEditor/project";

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
const video = { durationMs: 60_000 };
const arrow = (id: string): Annotation => ({
  kind: "arrow",
  id,
  color: "#FF3B30",
  size: "m",
  from: { x: 0, y: 0 },
  to: { x: 40, y: 40 },
  head: "filled",
});
const stored = (fields: Record<string, unknown>) =>
  JSON.stringify({ version: 1, durationMs: 60_000, segments: [{ start: 0, end: 60_000 }], overlays: [], ...fields });
const read = (text: string | null, layers: RecordingLayers | null = defaults) => readProject(text, video, layers);

describe("reading a stored project", () => {
  it.each([
    ["text that does not parse", "{"],
    ["not an object", "[]"],
    ["version 2", stored({ version: 2 })],
    ["no kept range", stored({ segments: [] })],
    ["a 99-ms range", stored({ segments: [{ start: 0, end: 99 }] })],
    [
      "overlapping ranges",
      stored({
        segments: [
          { start: 0, end: 2000 },
          { start: 1500, end: 4000 },
        ],
      }),
    ],
    ["a range past the video's end", stored({ segments: [{ start: 0, end: 60_001 }] })],
    ["a negative start", stored({ segments: [{ start: -1, end: 500 }] })],
    // JSON.stringify writes an infinite number as null, so the overflowing literal goes in as text
    ["an endless range", stored({}).replace('"end":60000', '"end":1e999')],
    ["ranges as text", stored({ segments: [{ start: "0", end: "500" }] })],
  ])("%s is unreadable and starts over", (_, text) => {
    const result = read(text);
    expect(result.unreadable).toBe(true);
    expect(result.project).toEqual(freshProject(60_000, defaults));
  });

  it("reads nothing stored as a fresh, readable project", () => {
    expect(read(null)).toEqual({ project: freshProject(60_000, defaults), unreadable: false });
  });

  it("merges touching ranges and takes the duration and original layers from the video, not the text", () => {
    const { project, unreadable } = read(
      stored({
        durationMs: 5,
        segments: [
          { start: 0, end: 1000 },
          { start: 1000, end: 5000 },
          { start: 8000, end: 9000 },
        ],
        originalLayers: { ...defaults, cursor: false },
      }),
    );
    expect(unreadable).toBe(false);
    expect(project.durationMs).toBe(60_000);
    expect(project.segments).toEqual([
      { start: 0, end: 5000 },
      { start: 8000, end: 9000 },
    ]);
    expect(project.originalLayers).toBe(defaults);
  });

  it("drops bad timed annotations one by one", () => {
    const { project, unreadable } = read(
      stored({
        overlays: [
          { annotation: arrow("a1"), span: { start: 0, end: 3000 }, lane: 0 },
          { annotation: arrow("a2"), span: { start: 0, end: 99 }, lane: 1 }, // too short
          { annotation: { ...arrow("a3"), color: "red" }, span: { start: 0, end: 3000 }, lane: 1 }, // bad record
          { annotation: arrow("a1"), span: { start: 5000, end: 8000 }, lane: 0 }, // id seen before
          { annotation: arrow("a4"), span: { start: 59_000, end: 61_000 }, lane: 0 }, // past the end
          { annotation: arrow("a5"), span: { start: 4000, end: 7000 }, lane: 3 },
        ],
      }),
    );
    expect(unreadable).toBe(false);
    expect(project.overlays.map((o) => [o.annotation.id, o.lane])).toEqual([
      ["a1", 0],
      ["a5", 1],
    ]);
    expect(read(stored({ overlays: "none" })).project.overlays).toEqual([]);
  });

  it("gives lanes afresh when two annotations overlap on one lane or a lane is not whole", () => {
    const overlays = [
      { annotation: arrow("a1"), span: { start: 0, end: 3000 }, lane: 0 },
      { annotation: arrow("a2"), span: { start: 1000, end: 4000 }, lane: 0 },
      { annotation: arrow("a3"), span: { start: 3000, end: 6000 }, lane: 0.5 },
    ];
    expect(read(stored({ overlays })).project.overlays.map((o) => o.lane)).toEqual([0, 1, 0]);
  });
});

describe("reading stored layers over the recording's defaults", () => {
  const camera = { visible: false, corner: "topLeft", size: 30, shape: "circle", mirror: true };
  it.each([
    ["not an object", "off", defaults],
    ["keyboard on over an off default", { keyboard: true }, defaults],
    ["a camera of size 50", { camera: { ...camera, size: 50 } }, defaults],
    ["a camera without mirror", { camera: { ...camera, mirror: undefined } }, defaults],
    ["sizes out of range", { cursorSize: 301, keyboardSize: 49, keyboardCorner: "middle" }, defaults],
    [
      "sizes in range",
      { cursorSize: 300, keyboardSize: 50, cursor: false },
      { ...defaults, cursorSize: 300, keyboardSize: 50, cursor: false },
    ],
    [
      "a whole camera",
      {
        camera: {
          ...camera,
          aspect: "wide",
          roundness: 12,
          framing: { zoom: 150, x: 0, y: 10000 },
          position: { x: 1, y: 2 },
          hidden: [{ startMs: 0, endMs: 500 }],
        },
      },
      {
        ...defaults,
        camera: {
          ...camera,
          aspect: "wide",
          roundness: 12,
          framing: { zoom: 150, x: 0, y: 10000 },
          position: { x: 1, y: 2 },
          hidden: [{ startMs: 0, endMs: 500 }],
        },
      },
    ],
    [
      "bad optional camera fields left out",
      {
        camera: {
          ...camera,
          aspect: "tall",
          roundness: 51,
          framing: { zoom: 99, x: 0, y: 0 },
          position: { x: 1.5, y: 2 },
        },
      },
      { ...defaults, camera },
    ],
    [
      "touching off ranges dropped as a list",
      {
        camera: {
          ...camera,
          hidden: [
            { startMs: 0, endMs: 500 },
            { startMs: 500, endMs: 900 },
          ],
        },
      },
      { ...defaults, camera },
    ],
  ] as const)("%s", (_, layers, expected) => {
    expect(readLayers(layers, defaults)).toEqual(expected);
  });

  it("keeps a plain movie without layers and a recording without a camera without one", () => {
    expect(readLayers({ cursor: false }, null)).toBeNull();
    expect(readLayers({ camera }, { ...defaults, camera: null })?.camera).toBeNull();
    const on = { ...defaults, keyboard: true };
    expect(readLayers({ keyboard: "yes" }, on)?.keyboard).toBe(true);
    expect(readLayers({ keyboard: false }, on)?.keyboard).toBe(false);
  });

  it("compares cameras with absent fields read as their defaults", () => {
    const c = defaults.camera!;
    expect(camerasEqual(c, { ...c, aspect: "classic", framing: { zoom: 100, x: 5000, y: 5000 }, hidden: [] })).toBe(
      true,
    );
    expect(camerasEqual(c, { ...c, position: { x: 10000, y: 10000 } })).toBe(false);
    expect(camerasEqual(c, { ...c, roundness: 8 })).toBe(false);
    expect(layersEqual(defaults, { ...defaults, clicks: false })).toBe(false);
    expect(layersEqual(null, null)).toBe(true);
  });
});

describe("stored form", () => {
  it("is null while unedited, also after layer edits that change nothing", () => {
    expect(storedText(freshProject(60_000, defaults))).toBeNull();
    expect(storedText(freshProject(60_000, null))).toBeNull();
    const same: VideoEditProject = {
      ...freshProject(60_000, defaults),
      layers: { ...defaults, camera: { ...defaults.camera!, aspect: "classic", hidden: [] } },
    };
    expect(storedText(same)).toBeNull();
  });

  it("writes an edited project with its keys in order and reads back the same", () => {
    const project: VideoEditProject = {
      ...freshProject(60_000, defaults),
      segments: [
        { start: 0, end: 20_000 },
        { start: 25_000, end: 60_000 },
      ],
      overlays: [{ annotation: arrow("a1"), span: { start: 1000, end: 4000 }, lane: 0 }],
      layers: { ...defaults, camera: { ...defaults.camera!, hidden: [], size: 30 } },
    };
    const text = storedText(project)!;
    expect(Object.keys(JSON.parse(text) as object)).toEqual([
      "version",
      "durationMs",
      "segments",
      "overlays",
      "layers",
      "originalLayers",
    ]);
    expect(text).not.toContain("hidden");
    const back = read(text);
    expect(back.unreadable).toBe(false);
    expect(storedText(back.project)).toBe(text);
  });
});
