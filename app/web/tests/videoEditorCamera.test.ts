// The camera's geometry on the video: its frame by shape and size, positions, margins, moves,
// corner resizes, framing travel and which framing sliders can move anything.
import { describe, expect, it } from "vitest";
import type { CameraLayer } from "../src/ipc/bindings";
import {
  cameraFrame,
  framingSliders,
  framingTravel,
  isDefaultLayout,
  logicalFrame,
  moveCameraBy,
  moveCameraTo,
  panFraming,
  resetLayout,
  resizeCamera,
  sourceAspectOf,
} from "../src/videoEditor/layers";
import { editingSpace } from "../src/videoEditor/time";

const camera: CameraLayer = { visible: true, corner: "bottomRight", size: 22, shape: "rounded", mirror: false };
const hd = { width: 1920, height: 1080 };
const classic = 4 / 3;
const rounded = (f: { x: number; y: number; width: number; height: number }) =>
  [f.x, f.y, f.width, f.height].map((v) => Math.round(v * 1000) / 1000);

describe("camera frame", () => {
  it.each([
    ["the default on 1080p: 22 %, bottom right, 16 px margin", camera, hd, classic, [1481.6, 747.2, 422.4, 316.8]],
    ["45 % held by the height", { ...camera, size: 45 }, hd, classic, [1256, 578, 648, 486]],
    ["a circle is 1:1", { ...camera, shape: "circle" }, hd, classic, [1481.6, 641.6, 422.4, 422.4]],
    ["a square is 1:1", { ...camera, shape: "square", corner: "topLeft" }, hd, classic, [16, 16, 422.4, 422.4]],
    ["wide is 16:9", { ...camera, aspect: "wide", corner: "bottomLeft" }, hd, classic, [16, 826.4, 422.4, 237.6]],
    [
      "original from a 1080 × 1920 camera",
      { ...camera, aspect: "original", corner: "topRight" },
      hd,
      sourceAspectOf({ width: 1080, height: 1920 }),
      [1630.625, 16, 273.375, 486],
    ],
    [
      "a square ignores the aspect",
      { ...camera, shape: "square", aspect: "wide" },
      hd,
      classic,
      [1481.6, 641.6, 422.4, 422.4],
    ],
    ["position 0", { ...camera, position: { x: 0, y: 0 } }, hd, classic, [0, 0, 422.4, 316.8]],
    ["position 10000", { ...camera, position: { x: 10000, y: 10000 } }, hd, classic, [1497.6, 763.2, 422.4, 316.8]],
    [
      "a small video's margin is 4 % of its short side",
      camera,
      { width: 300, height: 200 },
      classic,
      [226, 142.5, 66, 49.5],
    ],
  ] as const)("%s", (_, cam, video, aspect, frame) => {
    expect(rounded(cameraFrame(cam as CameraLayer, video, aspect))).toEqual(frame);
  });

  it("takes 4:3 for a missing or empty camera size", () => {
    expect(sourceAspectOf(null)).toBe(classic);
    expect(sourceAspectOf({ width: 0, height: 720 })).toBe(classic);
  });
});

describe("moving and resizing", () => {
  const space = editingSpace(hd); // 1280 × 720, scale 1.5

  it("moves the frame's corner to basis points of the free travel, leaving an unchanged camera alone", () => {
    expect(moveCameraTo(camera, 0, 0, space, classic).position).toEqual({ x: 0, y: 0 });
    expect(moveCameraTo(camera, 5000, -20, space, classic).position).toEqual({ x: 10000, y: 0 });
    const moved = moveCameraBy(camera, -100, 0, space, classic);
    const frame = logicalFrame(moved, space, classic);
    expect(frame.x).toBeCloseTo(logicalFrame(camera, space, classic).x - 100, 0);
    expect(moveCameraBy(moved, 0, 0, space, classic)).toBe(moved);
  });

  it("grows from a corner until the video's edge, keeping the opposite corner", () => {
    const before = logicalFrame(camera, space, classic);
    const grown = resizeCamera(camera, "nw", -1000, -1000, space, classic);
    expect(grown.size).toBe(45);
    const after = logicalFrame(grown, space, classic);
    expect(after.x + after.width).toBeCloseTo(before.x + before.width, 0);
    expect(after.y + after.height).toBeCloseTo(before.y + before.height, 0);

    // the bottom-right corner has little room: it grows by the room there, not by the pointer
    const edge = resizeCamera(camera, "se", 100, 100, space, classic);
    expect(edge.size).toBe(23);
    const stopped = logicalFrame(edge, space, classic);
    expect(stopped.x + stopped.width).toBeLessThanOrEqual(space.width + 1e-9);
  });

  it("never goes below 10 % and changes nothing without a delta or a new size", () => {
    expect(resizeCamera(camera, "se", -1000, -1000, space, classic).size).toBe(10);
    expect(resizeCamera(camera, "ne", 0, 0, space, classic)).toBe(camera);
    expect(resizeCamera(camera, "se", 0.5, 0.5, space, classic)).toBe(camera);
    const largest = { ...camera, size: 45 };
    expect(resizeCamera(largest, "nw", -50, -50, space, classic)).toBe(largest);
  });
});

describe("framing", () => {
  it("gives the travel of the source image inside the frame", () => {
    const travel = framingTravel({ width: 100, height: 100 }, classic, 100);
    expect(travel.horizontal).toBeCloseTo(100 / 3);
    expect(travel.vertical).toBe(0);
    const zoomed = framingTravel({ width: 100, height: 100 }, classic, 150);
    expect(zoomed.horizontal).toBeCloseTo(100);
    expect(zoomed.vertical).toBeCloseTo(50);
  });

  it("pans so the image follows the pointer, only along an axis with travel", () => {
    const circle: CameraLayer = { ...camera, shape: "circle" };
    const panned = panFraming(circle, 10, 40, { width: 100, height: 100 }, classic);
    expect(panned.framing).toEqual({ zoom: 100, x: 2000, y: 5000 });
    expect(panFraming(circle, 0, 40, { width: 100, height: 100 }, classic)).toBe(circle);
    expect(
      panFraming({ ...circle, framing: { zoom: 100, x: 0, y: 5000 } }, 100, 0, { width: 100, height: 100 }, classic)
        .framing?.x,
    ).toBe(0);
  });

  it.each([
    ["circle over 4:3 at 100 %", "circle", 100, { horizontal: true, vertical: false }],
    ["circle over 4:3 at 150 %", "circle", 150, { horizontal: true, vertical: true }],
    ["square over 4:3 at 100 %", "square", 100, { horizontal: true, vertical: false }],
    ["4:3 rectangle over 4:3 at 100 %", "rounded", 100, { horizontal: false, vertical: false }],
  ] as const)("sliders: %s", (_, shape, zoom, enabled) => {
    expect(framingSliders({ ...camera, shape, framing: { zoom, x: 5000, y: 5000 } }, classic)).toEqual(enabled);
  });

  it("resets the layout to the default one and keeps the rest", () => {
    const custom: CameraLayer = {
      ...camera,
      size: 30,
      shape: "circle",
      mirror: true,
      position: { x: 1, y: 2 },
      roundness: 4,
      framing: { zoom: 120, x: 1, y: 1 },
      hidden: [{ startMs: 0, endMs: 500 }],
    };
    expect(isDefaultLayout(custom)).toBe(false);
    const reset = resetLayout(custom);
    expect(isDefaultLayout(reset)).toBe(true);
    expect(reset.mirror).toBe(true);
    expect(reset.hidden).toEqual(custom.hidden);
    expect(isDefaultLayout({ ...camera, aspect: "classic", framing: { zoom: 100, x: 5000, y: 5000 } })).toBe(true);
  });
});
