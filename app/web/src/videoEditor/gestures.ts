// The arithmetic of the timeline's pointer gestures: when a press becomes a selection, what a
// trim handle would cut and show, where a dragged clip lands, and how the view scrolls.
import { snap, type Snapped } from "./timeline";
import { outputToSource, outputToSourceEnd, type Span } from "./time";

export const pressSlop = 3;
export const edgeZone = 28;
export const edgeSpeed = 960;
export const laneEdgeZone = 18;
export const laneEdgeSpeed = 360;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

// A press that moved more than 3 px sideways is a selection.
export const pressBecomesSelect = (dx: number) => Math.abs(dx) > pressSlop;

// What a trim handle at output time `x` would cut, and the source frame that would become the
// new edge (one ms before the end edge for the end handle).
export function trimPreview(
  segments: Span[],
  edge: "start" | "end",
  x: number,
  totalMs: number,
): { cut: Span; frame: number } {
  if (edge === "start") return { cut: { start: 0, end: x }, frame: outputToSource(segments, x) };
  return { cut: { start: x, end: totalMs }, frame: Math.max(0, outputToSourceEnd(segments, x) - 1) };
}

export interface MoveSnap {
  shift: number;
  guide: number | null;
}

// The shift of a dragged clip's first visible piece, snapped by whichever end is nearest a target
// and held inside the output.
export function moveShift(
  piece: Span,
  shift: number,
  targets: number[],
  threshold: number,
  held: boolean,
  totalMs: number,
): MoveSnap {
  let best: { snapped: Snapped; distance: number; end: number } | null = null;
  for (const end of [piece.start + shift, piece.end + shift]) {
    const snapped = snap(end, targets, threshold, held);
    if (snapped.target === null) continue;
    const distance = Math.abs(snapped.time - end);
    if (!best || distance < best.distance) best = { snapped, distance, end };
  }
  const adjusted = best ? shift + (best.snapped.time - best.end) : shift;
  return { shift: clamp(adjusted, -piece.start, totalMs - piece.end), guide: best?.snapped.target ?? null };
}

// The source span of a piece shifted in output time.
export const shiftedSpan = (segments: Span[], piece: Span, shift: number): Span => ({
  start: outputToSource(segments, piece.start + shift),
  end: outputToSourceEnd(segments, piece.end + shift),
});

// Pixels to scroll this animation frame: toward an edge the pointer is near, by the time since
// the last frame (the first counts 1000 ÷ 60 ms, none more than 50 ms).
export function edgeScroll(
  pointer: number,
  start: number,
  size: number,
  elapsedMs: number | null,
  zone = edgeZone,
  speed = edgeSpeed,
): number {
  const step = (speed * Math.min(50, elapsedMs ?? 1000 / 60)) / 1000;
  if (pointer < start + zone) return -step;
  if (pointer > start + size - zone) return step;
  return 0;
}

// When zoomed in, a playhead that left the view brings it along, a tenth of the width in.
export const followScroll = (x: number, scroll: number, viewportWidth: number) =>
  x < scroll || x > scroll + viewportWidth ? Math.max(0, x - 0.1 * viewportWidth) : scroll;
