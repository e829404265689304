// The stage that the native video shows through: the editing space fitted into the stage's box,
// and the holes cut out of the page's backgrounds over the video's rectangle.
import type { EditingSpace } from "./time";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// May exceed 1: a small video fills the stage.
export function stageFit(stage: { width: number; height: number }, space: EditingSpace): number {
  if (!(space.width > 0) || !(space.height > 0)) return 0;
  return Math.max(0, Math.min(stage.width / space.width, stage.height / space.height));
}

// The whole area, then the hole: with the even-odd rule only the hole is left unpainted.
export function holeClipPath(area: { width: number; height: number }, hole: Box): string {
  const { width: w, height: h } = area;
  const { x, y } = hole;
  const r = x + hole.width;
  const b = y + hole.height;
  const points = [
    [0, 0],
    [w, 0],
    [w, h],
    [0, h],
    [0, 0],
    [x, y],
    [r, y],
    [r, b],
    [x, b],
    [x, y],
  ];
  return `polygon(evenodd, ${points.map(([px, py]) => `${px}px ${py}px`).join(", ")})`;
}

// The same hole relative to an element at `origin` in window coordinates.
export const relativeHole = (hole: Box, origin: { x: number; y: number }): Box => ({
  ...hole,
  x: hole.x - origin.x,
  y: hole.y - origin.y,
});
