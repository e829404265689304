// Where the toolbar (rail, action bar, size label) and the share popover go around a selection,
// clear of each other and of the viewport's edges.
import type { Rect } from "../ipc/bindings";
import type { Point } from "../keyLetter/model";
import { labelPlacement } from "./selection";

export const toolbarMargin = 8;

interface Size {
  width: number;
  height: number;
}

// Interiors intersect; touching edges do not overlap.
export function boxesOverlap(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function clampBox(p: Point, size: Size, view: Size): Point {
  const m = toolbarMargin;
  return {
    x: Math.min(Math.max(p.x, m), view.width - m - size.width),
    y: Math.min(Math.max(p.y, m), view.height - m - size.height),
  };
}

const boxAt = (p: Point, size: Size): Rect => ({ x: p.x, y: p.y, width: size.width, height: size.height });

// The first candidate, clamped into the view, that overlaps none of `avoid`; else the first.
function firstClear(candidates: Point[], size: Size, view: Size, avoid: Rect[]): Point {
  const clamped = candidates.map((c) => clampBox(c, size, view));
  return clamped.find((c) => !avoid.some((box) => boxesOverlap(boxAt(c, size), box))) ?? clamped[0]!;
}

export interface ToolbarPlacement {
  rail: Point;
  bar: Point;
  label: Point;
}

export function placeToolbar(selection: Rect, view: Size, rail: Size, bar: Size, label: Size): ToolbarPlacement {
  const m = toolbarMargin;
  const right = selection.x + selection.width;
  const bottom = selection.y + selection.height;

  let railX: number;
  if (right + m + rail.width <= view.width - m) railX = right + m;
  else if (selection.x - m - rail.width >= m) railX = selection.x - m - rail.width;
  else railX = right - m - rail.width;
  railX = Math.min(Math.max(railX, m), view.width - m - rail.width);
  const railY = Math.min(Math.max(selection.y, m), view.height - m - rail.height);
  const railBox = { x: railX, y: railY, width: rail.width, height: rail.height };

  let row: number;
  if (bottom + m + bar.height <= view.height - m) {
    row = bottom + m;
    const lower = railY + rail.height - (row + bar.height);
    if (lower >= 1 && lower <= 16) row += lower;
  } else if (selection.y - m - bar.height >= m) {
    row = selection.y - m - bar.height;
  } else {
    row = bottom - m - bar.height;
  }
  const barPoint = firstClear(
    [
      { x: right - bar.width, y: row },
      { x: railX - m - bar.width, y: row },
      { x: railX + rail.width + m, y: row },
      { x: railX + rail.width - bar.width, y: railY + rail.height + m },
      { x: railX + rail.width - bar.width, y: railY - m - bar.height },
    ],
    bar,
    view,
    [railBox],
  );
  const barBox = boxAt(barPoint, bar);
  const labelPoint = firstClear(
    [
      labelPlacement(selection, label.height),
      { x: railX + rail.width + m, y: railY },
      { x: railX - m - label.width, y: railY },
      { x: barPoint.x, y: barPoint.y - m - label.height },
      { x: barPoint.x, y: barPoint.y + bar.height + m },
    ],
    label,
    view,
    [railBox, barBox],
  );
  return { rail: { x: railX, y: railY }, bar: barPoint, label: labelPoint };
}

export function placeSharePopover(
  selection: Rect,
  bar: Rect,
  rail: Rect,
  popover: Size,
  view: Size,
): Point & { above: boolean } {
  const m = toolbarMargin;
  const below = bar.y + bar.height + m;
  const above = bar.y - m - popover.height;
  const belowFirst = bar.y + bar.height / 2 >= selection.y + selection.height / 2;
  const rows = belowFirst ? [below, above] : [above, below];
  const aligns = [bar.x + bar.width - popover.width, bar.x];
  const candidates = aligns.flatMap((x) => rows.map((y) => ({ x, y })));
  const chosen = firstClear(candidates, popover, view, [bar, rail]);
  const index = candidates
    .map((c) => clampBox(c, popover, view))
    .findIndex((c) => c.x === chosen.x && c.y === chosen.y);
  return { ...chosen, above: candidates[Math.max(index, 0)]!.y === above };
}
