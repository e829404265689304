// The image editor's plain functions: output sizes (the rows the core checks too), the zoom, the
// stored document with its annotation record check, and what the editor's events leave shown.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { readImageDocument, imageDocumentText } from "../src/imageEditor/document";
import {
  defaultBackground,
  fitFactor,
  gradientLine,
  outputGeometry,
  zoomFromPosition,
  zoomInFrom,
  zoomOutFrom,
  zoomPosition,
  wheelZoom,
} from "../src/imageEditor/frame";
import { type ImageEditorEvent, type ImageEditorState, imageEditorReducer } from "../src/imageEditor/editorState";
import { isAnnotationRecord } from "../src/useEditorLifecycle/annotationRecord";

interface Row {
  name: string;
  width: number;
  height: number;
  logicalWidth: number;
  logicalHeight: number;
  background: { enabled: boolean; padding: number };
  output: { width: number; height: number };
  offset: number;
}
const rows = (JSON.parse(readFileSync(join(__dirname, "fixtures", "imageOutputSizes.json"), "utf8")) as { rows: Row[] })
  .rows;

describe("output size", () => {
  it.each(rows.map((r) => [r.name, r] as const))("%s", (_, row) => {
    const background = { ...defaultBackground, ...row.background };
    expect(outputGeometry(row, background)).toEqual({ ...row.output, offset: row.offset });
  });

  it("runs the 135° gradient from the top-left corner to the bottom-right one of a square", () => {
    const line = gradientLine(100, 100, 135);
    expect(line.x0).toBeCloseTo(0);
    expect(line.y0).toBeCloseTo(0);
    expect(line.x1).toBeCloseTo(100);
    expect(line.y1).toBeCloseTo(100);
    // 0° points up: from the bottom edge's middle to the top edge's
    const up = gradientLine(40, 20, 0);
    expect([up.x0, up.y0, up.x1, up.y1].map((v) => Math.round(v * 1000) / 1000)).toEqual([20, 20, 20, 0]);
  });
});

describe("zoom", () => {
  it.each([
    [1, "in", 1.25],
    [0.8, "in", 1],
    [1.0005, "in", 1.25],
    [8, "in", 8],
    [7, "in", 8],
    [1, "out", 0.75],
    [0.75, "out", 0.67],
    [0.8, "out", 0.75],
    [0.1, "out", 0.1],
    [0.12, "out", 0.1],
  ] as const)("from %s zooming %s goes to %s", (from, way, to) => {
    expect(way === "in" ? zoomInFrom(from) : zoomOutFrom(from)).toBe(to);
  });

  it.each([
    ["small image stays at 100 %", { width: 800, height: 600 }, { width: 200, height: 100 }, 1],
    ["large image fits the narrower side", { width: 800, height: 600 }, { width: 1600, height: 600 }, 0.5],
    ["huge image is held at 0.1", { width: 100, height: 100 }, { width: 100000, height: 10 }, 0.1],
  ])("fit: %s", (_, viewport, framed, factor) => {
    expect(fitFactor(viewport, framed)).toBeCloseTo(factor);
  });

  it("maps the slider logarithmically over 0.1–8 and back", () => {
    expect(zoomPosition(0.1)).toBe(0);
    expect(zoomPosition(8)).toBeCloseTo(1);
    expect(zoomPosition(20)).toBeCloseTo(1);
    expect(zoomFromPosition(0.5)).toBeCloseTo(0.1 * Math.sqrt(80));
    for (const factor of [0.1, 0.33, 1, 2.5, 8]) expect(zoomFromPosition(zoomPosition(factor))).toBeCloseTo(factor);
  });

  it("turns a Ctrl+wheel delta into a factor in any delta unit", () => {
    expect(wheelZoom(1, { deltaY: -100, deltaMode: 0 })).toBeCloseTo(Math.E);
    expect(wheelZoom(1, { deltaY: 1, deltaMode: 1 })).toBeCloseTo(Math.exp(-0.16));
    expect(wheelZoom(1, { deltaY: 1, deltaMode: 2 })).toBe(0.1);
  });
});

const rect = { kind: "rect", id: "a1", color: "#FF3B30", size: "m", rect: { x: 1, y: 2, width: 3, height: 4 } };
const doc = (extra: Record<string, unknown>) => JSON.stringify({ version: 1, annotations: [rect], ...extra });

describe("stored document", () => {
  it("takes a document without background with the background off and ocean chosen", () => {
    expect(readImageDocument('{"version":1,"annotations":[]}')).toEqual({
      annotations: [],
      background: defaultBackground,
    });
    expect(defaultBackground).toMatchObject({ enabled: false, preset: "ocean", padding: 48, radius: 12, shadow: true });
  });

  it("reads back what it writes", () => {
    const background = { enabled: true, preset: "mist" as const, padding: 160, radius: 0, shadow: false };
    const text = imageDocumentText([rect as never], background);
    expect(Object.keys(JSON.parse(text))).toEqual(["version", "annotations", "background"]);
    expect(readImageDocument(text)).toEqual({ annotations: [rect], background });
  });

  const background = { enabled: true, preset: "ocean", padding: 48, radius: 12, shadow: true };
  it.each([
    ["not JSON", "{"],
    ["a list", "[]"],
    ["version 2", JSON.stringify({ version: 2, annotations: [] })],
    ["no annotations", JSON.stringify({ version: 1 })],
    ["padding 200", doc({ background: { ...background, padding: 200 } })],
    ["negative radius", doc({ background: { ...background, radius: -1 } })],
    ["radius 49", doc({ background: { ...background, radius: 49 } })],
    ["unknown preset", doc({ background: { ...background, preset: "forest" } })],
    ["enabled as text", doc({ background: { ...background, enabled: "yes" } })],
    ["shadow missing", doc({ background: { enabled: true, preset: "ocean", padding: 48, radius: 12 } })],
    ["background null", doc({ background: null })],
    ["duplicate ids", JSON.stringify({ version: 1, annotations: [rect, { ...rect }] })],
    [
      "too many records",
      JSON.stringify({ version: 1, annotations: Array.from({ length: 10_001 }, (_, i) => ({ ...rect, id: `a${i}` })) }),
    ],
    ["a bad record", JSON.stringify({ version: 1, annotations: [{ ...rect, size: "xxl" }] })],
  ])("refuses %s", (_, text) => {
    expect(readImageDocument(text)).toBeNull();
  });

  it("takes 10,000 records", () => {
    const text = JSON.stringify({
      version: 1,
      annotations: Array.from({ length: 10_000 }, (_, i) => ({ ...rect, id: `a${i}` })),
    });
    expect(readImageDocument(text)?.annotations).toHaveLength(10_000);
  });
});

describe("annotation record check", () => {
  const point = { x: 1, y: 2 };
  const good: Array<[string, unknown]> = [
    ["rect", rect],
    ["ellipse in lower case hex", { ...rect, kind: "ellipse", color: "#ff3b30" }],
    ["pixelate without colour and size", { kind: "pixelate", id: "p", rect: rect.rect }],
    ["arrow", { kind: "arrow", id: "b", color: "#000000", size: "xl", from: point, to: point, head: "double" }],
    ["pen", { kind: "pen", id: "c", color: "#000000", size: "xs", points: [point, point] }],
    ["text", { kind: "text", id: "d", color: "#000000", size: "s", at: point, text: "hi" }],
    ["step", { kind: "step", id: "e", color: "#000000", size: "l", at: point, number: 3 }],
    ["id of 256 characters", { ...rect, id: "x".repeat(256) }],
    ["coordinate of 10,000,000", { ...rect, rect: { ...rect.rect, x: -10_000_000 } }],
  ];
  const bad: Array<[string, unknown]> = [
    ["three-digit colour", { ...rect, color: "#F00" }],
    ["size not in the list", { ...rect, size: "xxl" }],
    ["negative width", { ...rect, rect: { ...rect.rect, width: -1 } }],
    [
      "unknown arrow head",
      { kind: "arrow", id: "b", color: "#000000", size: "m", from: point, to: point, head: "barbed" },
    ],
    ["unknown kind", { ...rect, kind: "star" }],
    ["id too long", { ...rect, id: "x".repeat(257) }],
    ["id a number", { ...rect, id: 1 }],
    ["coordinate past 10,000,000", { ...rect, rect: { ...rect.rect, y: 10_000_001 } }],
    ["coordinate a text", { ...rect, rect: { ...rect.rect, y: "1" } }],
    ["step 0", { kind: "step", id: "e", color: "#000000", size: "l", at: point, number: 0 }],
    ["step 1.5", { kind: "step", id: "e", color: "#000000", size: "l", at: point, number: 1.5 }],
    ["pen with a bad point", { kind: "pen", id: "c", color: "#000000", size: "m", points: [point, { x: 1 }] }],
    ["text too long", { kind: "text", id: "d", color: "#000000", size: "s", at: point, text: "x".repeat(100_001) }],
    ["pixelate without rect", { kind: "pixelate", id: "p" }],
    ["null", null],
  ];
  it.each(good)("accepts %s", (_, record) => expect(isAnnotationRecord(record)).toBe(true));
  it.each(bad)("refuses %s", (_, record) => expect(isAnnotationRecord(record)).toBe(false));
});

describe("editor events", () => {
  const start: ImageEditorState = {
    background: defaultBackground,
    panel: "background",
    action: { kind: "done", message: "Copied image" },
    trash: "closed",
  };
  const run = (events: ImageEditorEvent[]) => events.reduce(imageEditorReducer, start);
  const cases: [string, ImageEditorEvent[], Partial<ImageEditorState>][] = [
    ["the open panel's button closes it", [{ type: "togglePanel", id: "background" }], { panel: null }],
    ["another panel's button opens that one", [{ type: "togglePanel", id: "other" }], { panel: "other" }],
    [
      "a declined export destination brings back the message shown before",
      [{ type: "outputStarted" }, { type: "outputDeclined" }],
      { action: { kind: "done", message: "Copied image" } },
    ],
    [
      "a decline after the output ended changes nothing",
      [{ type: "outputStarted" }, { type: "failed" }, { type: "outputDeclined" }],
      { action: { kind: "failed" } },
    ],
    [
      "a refused move to Trash asks again with the failure",
      [{ type: "askTrash" }, { type: "trashing" }, { type: "trashFailed" }],
      { trash: "failed" },
    ],
    [
      "asking again clears the failure",
      [{ type: "trashFailed" }, { type: "closeTrash" }, { type: "askTrash" }],
      { trash: "confirm" },
    ],
  ];
  it.each(cases)("%s", (_, events, expected) => expect(run(events)).toEqual({ ...start, ...expected }));
});
