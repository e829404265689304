// Timed annotations: when a new one shows and on which row, the rows kept compact, and the rules
// for moving, resizing and shifting one between rows.
import type { Annotation } from "../keyLetter/model";
import type { Span } from "./time";

export interface TimedOverlay {
  annotation: Annotation;
  span: Span;
  lane: number;
}

export const newOverlayLength = 3000;
export const shortestOverlay = 100;
export const laneHeight = 24;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));
const sameSpan = (a: Span, b: Span) => a.start === b.start && a.end === b.end;
export const overlapsInTime = (a: Span, b: Span) => a.start < b.end && b.start < a.end;

// A new annotation shows for three seconds from the playhead, ending by the video's end.
export function newSpan(playhead: number, durationMs: number): Span {
  const length = Math.min(newOverlayLength, durationMs);
  const at = clamp(playhead, 0, Math.max(0, durationMs - 1));
  const start = Math.floor(Math.min(at, durationMs - length));
  return { start, end: start + length };
}

export function laneFits(overlays: TimedOverlay[], lane: number, span: Span, except?: string): boolean {
  return !overlays.some((o) => o.lane === lane && o.annotation.id !== except && overlapsInTime(o.span, span));
}

// Lanes in use renumbered 0, 1, 2, … in their order; the same list when they already are.
export function compactLanes(overlays: TimedOverlay[]): TimedOverlay[] {
  const used = [...new Set(overlays.map((o) => o.lane))].sort((a, b) => a - b);
  if (used.every((lane, i) => lane === i)) return overlays;
  const renumbered = new Map(used.map((lane, i) => [lane, i]));
  return overlays.map((o) => ({ ...o, lane: renumbered.get(o.lane)! }));
}

// Stored lanes that are whole and free of overlaps are only compacted; otherwise every
// annotation, in order of start, takes the first row free at its start.
export function normaliseLanes(overlays: TimedOverlay[]): TimedOverlay[] {
  const sound =
    overlays.every((o) => Number.isInteger(o.lane) && o.lane >= 0) &&
    overlays.every((o, i) => overlays.every((p, j) => j === i || p.lane !== o.lane || !overlapsInTime(o.span, p.span)));
  if (sound) return compactLanes(overlays);
  const order = overlays.map((_, i) => i).sort((a, b) => overlays[a]!.span.start - overlays[b]!.span.start || a - b);
  const laneEnds: number[] = [];
  const lanes: number[] = [];
  for (const i of order) {
    const span = overlays[i]!.span;
    let lane = laneEnds.findIndex((end) => end <= span.start);
    if (lane < 0) lane = laneEnds.length;
    laneEnds[lane] = span.end;
    lanes[i] = lane;
  }
  return overlays.map((o, i) => ({ ...o, lane: lanes[i]! }));
}

// A new timed annotation takes the free row nearest above the topmost one it would overlap, or
// pushes that row and those below it down by one.
export function addOverlay(overlays: TimedOverlay[], annotation: Annotation, span: Span): TimedOverlay[] {
  const overlapping = overlays.filter((o) => overlapsInTime(o.span, span));
  if (overlapping.length === 0) return [...overlays, { annotation, span, lane: 0 }];
  const top = Math.min(...overlapping.map((o) => o.lane));
  for (let lane = top - 1; lane >= 0; lane--) {
    if (laneFits(overlays, lane, span)) return [...overlays, { annotation, span, lane }];
  }
  return [...overlays.map((o) => (o.lane >= top ? { ...o, lane: o.lane + 1 } : o)), { annotation, span, lane: top }];
}

// Drawn last = on top: the higher row (smaller lane) last, within a row the list order.
export function drawingOrder(overlays: TimedOverlay[]): TimedOverlay[] {
  return overlays
    .map((o, i) => [o, i] as const)
    .sort((a, b) => b[0].lane - a[0].lane || a[1] - b[1])
    .map(([o]) => o);
}

export function visibleAt(overlays: TimedOverlay[], playhead: number, durationMs: number): Annotation[] {
  const at = clamp(playhead, 0, Math.max(0, durationMs - 1));
  return drawingOrder(overlays)
    .filter((o) => o.span.start <= at && at < o.span.end)
    .map((o) => o.annotation);
}

// Lengths and ends held so a span stays at least 100 ms long and inside the video.
export function normaliseSpan(span: Span, durationMs: number): Span {
  const length = clamp(Math.round(span.end - span.start), shortestOverlay, durationMs);
  const start = clamp(Math.round(span.start), 0, durationMs - length);
  const end = clamp(Math.round(span.end), start + shortestOverlay, durationMs);
  return { start, end };
}

// The free row nearest the wanted one (the one below first), else a new bottom row.
export function nearestFreeLane(overlays: TimedOverlay[], id: string, span: Span, wanted: number): number {
  const others = overlays.filter((o) => o.annotation.id !== id);
  const count = others.reduce((n, o) => Math.max(n, o.lane + 1), 0);
  const target = clamp(Math.floor(wanted), 0, count);
  for (let distance = 0; distance <= count; distance++) {
    for (const lane of [target + distance, target - distance]) {
      if (lane >= 0 && lane <= count && laneFits(others, lane, span)) return lane;
    }
  }
  return count;
}

export const wantedLane = (pointerY: number, lanesTop: number, scrollChange: number) =>
  Math.max(0, Math.floor((pointerY - lanesTop + scrollChange) / laneHeight));

export function placeOverlay(
  overlays: TimedOverlay[],
  id: string,
  span: Span,
  wanted: number,
  durationMs: number,
): TimedOverlay[] {
  const normal = normaliseSpan(span, durationMs);
  const lane = nearestFreeLane(overlays, id, normal, wanted);
  const own = overlays.find((o) => o.annotation.id === id);
  if (!own || (own.lane === lane && sameSpan(own.span, normal))) return overlays;
  return overlays.map((o) => (o === own ? { ...o, span: normal, lane } : o));
}

// One edge dragged to a source time, stopped by the neighbours on the same row.
export function trimOverlay(
  overlays: TimedOverlay[],
  id: string,
  edge: "start" | "end",
  time: number,
  durationMs: number,
): TimedOverlay[] {
  const own = overlays.find((o) => o.annotation.id === id);
  if (!own) return overlays;
  const row = overlays.filter((o) => o.lane === own.lane && o.annotation.id !== id);
  let span: Span;
  if (edge === "start") {
    const floor = row.filter((o) => o.span.end <= own.span.start).reduce((m, o) => Math.max(m, o.span.end), 0);
    span = { start: Math.round(clamp(time, floor, own.span.end - shortestOverlay)), end: own.span.end };
  } else {
    const ceiling = row
      .filter((o) => o.span.start >= own.span.end)
      .reduce((m, o) => Math.min(m, o.span.start), durationMs);
    span = { start: own.span.start, end: Math.round(clamp(time, own.span.start + shortestOverlay, ceiling)) };
  }
  const normal = normaliseSpan(span, durationMs);
  if (sameSpan(own.span, normal)) return overlays;
  return overlays.map((o) => (o === own ? { ...o, span: normal } : o));
}

// Alt+↑/↓: to the next row when it is free, else a row of its own next to it.
export function shiftLane(overlays: TimedOverlay[], id: string, step: -1 | 1): TimedOverlay[] {
  const own = overlays.find((o) => o.annotation.id === id);
  if (!own) return overlays;
  const target = own.lane + step;
  if (target < 0) return overlays;
  let next: TimedOverlay[];
  if (laneFits(overlays, target, own.span, id)) {
    next = overlays.map((o) => (o === own ? { ...o, lane: target } : o));
  } else {
    const lane = step < 0 ? target : target + 1;
    next = overlays.map((o) => (o === own ? { ...o, lane } : o.lane >= lane ? { ...o, lane: o.lane + 1 } : o));
  }
  return compactLanes(next);
}

export function clipLabel(a: Annotation): string {
  switch (a.kind) {
    case "arrow":
      return a.head === "none" ? "Line" : "Arrow";
    case "rect":
      return "Box";
    case "ellipse":
      return "Ellipse";
    case "text":
      return a.text.split("\n")[0] || "Text";
    case "step":
      return `Step ${a.number}`;
    case "pen":
      return "Drawing";
    case "highlighter":
      return "Highlight";
    case "pixelate":
      return "Pixelate";
  }
}
