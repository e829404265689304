// Cutting and restoring kept ranges, the range selection and its marks, and the ranges where
// the camera is off. Selections are in output time; everything stored is in source time.
import type { TimeRange } from "../ipc/bindings";
import { compactLanes, type TimedOverlay } from "./overlays";
import { gapsOf, lastPlayable, outputToSource, totalOf, visiblePieces, type Span } from "./time";

export const shortestKept = 100;
export const shortestCameraOff = 100;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

// The selection with its ends ordered and inside the output; an empty one is none.
export function selectRange(a: number, b: number, totalMs: number): Span | null {
  const start = clamp(Math.min(a, b), 0, totalMs);
  const end = clamp(Math.max(a, b), 0, totalMs);
  return end > start ? { start, end } : null;
}

// I: from the playhead to the selection's end when that lies after it, else to the end.
export function markIn(selection: Span | null, playheadOut: number, totalMs: number): Span | null {
  const end = selection && selection.end > playheadOut ? selection.end : totalMs;
  return selectRange(playheadOut, end, totalMs);
}

// O: from the selection's start when that lies before the playhead, else from 0, to the playhead.
export function markOut(selection: Span | null, playheadOut: number, totalMs: number): Span | null {
  const start = selection && selection.start < playheadOut ? selection.start : 0;
  return selectRange(start, playheadOut, totalMs);
}

// An output range as the source ranges that play in it.
export function sourcePieces(segments: Span[], range: Span): Span[] {
  const pieces: Span[] = [];
  let before = 0;
  for (const s of segments) {
    const length = s.end - s.start;
    const from = Math.max(range.start, before);
    const to = Math.min(range.end, before + length);
    if (to > from) pieces.push({ start: Math.round(s.start + from - before), end: Math.round(s.start + to - before) });
    before += length;
  }
  return pieces;
}

function subtract(ranges: Span[], cuts: Span[]): Span[] {
  let rest = ranges;
  for (const cut of cuts) {
    rest = rest.flatMap((r) => {
      if (cut.end <= r.start || cut.start >= r.end) return [r];
      const parts: Span[] = [];
      if (cut.start > r.start) parts.push({ start: r.start, end: cut.start });
      if (cut.end < r.end) parts.push({ start: cut.end, end: r.end });
      return parts;
    });
  }
  return rest;
}

function mergeTouching(ranges: Span[]): Span[] {
  const merged: Span[] = [];
  for (const r of [...ranges].sort((a, b) => a.start - b.start)) {
    const last = merged[merged.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else merged.push({ ...r });
  }
  return merged;
}

const sameRanges = (a: Span[], b: Span[]) =>
  a.length === b.length && a.every((r, i) => r.start === b[i]!.start && r.end === b[i]!.end);

export interface Cut {
  segments: Span[];
  overlays: TimedOverlay[];
  // the playhead afterwards, in source time
  at: number;
}

// Removes an output range; slivers under 100 ms go with it. Null when nothing would be kept or
// nothing changes.
export function deleteRange(segments: Span[], overlays: TimedOverlay[], range: Span, playhead: number): Cut | null {
  const rounded = { start: Math.round(range.start), end: Math.round(range.end) };
  if (rounded.end <= rounded.start) return null;
  const removed = sourcePieces(segments, rounded);
  const kept = mergeTouching(subtract(segments, removed).filter((r) => r.end - r.start >= shortestKept));
  if (kept.length === 0 || sameRanges(kept, segments)) return null;
  // annotations the cut hides entirely go; those hidden already stay for a later restore
  const remaining = overlays.filter(
    (o) => visiblePieces(segments, o.span).length === 0 || visiblePieces(kept, o.span).length > 0,
  );
  const inside = kept.some((r) => r.start <= playhead && playhead < r.end);
  const at = inside ? playhead : Math.min(outputToSource(kept, rounded.start), lastPlayable(kept));
  return { segments: kept, overlays: remaining.length === overlays.length ? overlays : compactLanes(remaining), at };
}

// Gap number `index`, counted from the video's start, kept again.
export function restoreCut(segments: Span[], index: number, durationMs: number): Span[] {
  const gap = gapsOf(segments, durationMs)[index];
  if (!gap) return segments;
  return mergeTouching([...segments, { start: gap.start, end: gap.end }]);
}

// Snap targets of a timeline gesture, in output time.
export function snapTargets(segments: Span[], durationMs: number, playheadOut: number, others: Span[]): number[] {
  const targets = [0, totalOf(segments), Math.round(playheadOut), ...gapsOf(segments, durationMs).map((g) => g.at)];
  for (const span of others) for (const piece of visiblePieces(segments, span)) targets.push(piece.start, piece.end);
  return targets;
}

// ---- camera off ----

const asSpans = (ranges: TimeRange[]) => ranges.map((r) => ({ start: r.startMs, end: r.endMs }));
const asRanges = (spans: Span[]) => spans.map((s) => ({ startMs: s.start, endMs: s.end }));

export function cameraCoverage(hidden: TimeRange[], pieces: Span[]): "on" | "off" | "mixed" {
  const off = asSpans(hidden);
  const total = pieces.reduce((sum, p) => sum + (p.end - p.start), 0);
  const outside = subtract(pieces, off).reduce((sum, p) => sum + (p.end - p.start), 0);
  if (outside === total) return "on";
  return outside === 0 ? "off" : "mixed";
}

// Off in the pieces: merged with touching ranges, and ranges under 100 ms dropped. Null when
// nothing changes.
export function hideCamera(hidden: TimeRange[], pieces: Span[]): TimeRange[] | null {
  const added = pieces.filter((p) => p.end - p.start >= 1);
  const next = mergeTouching([...asSpans(hidden), ...added]).filter((r) => r.end - r.start >= shortestCameraOff);
  return sameRanges(next, asSpans(hidden)) ? null : asRanges(next);
}

export function showCamera(hidden: TimeRange[], pieces: Span[]): TimeRange[] | null {
  const next = subtract(asSpans(hidden), pieces).filter((r) => r.end - r.start >= shortestCameraOff);
  return sameRanges(next, asSpans(hidden)) ? null : asRanges(next);
}

// One edge of a camera-off range, held between its neighbours and 100 ms from its other edge.
export function trimCameraOff(
  hidden: TimeRange[],
  index: number,
  edge: "start" | "end",
  time: number,
  durationMs: number,
): TimeRange[] {
  const own = hidden[index];
  if (!own) return hidden;
  const previous = hidden[index - 1];
  const next = hidden[index + 1];
  const changed =
    edge === "start"
      ? {
          startMs: Math.round(clamp(time, previous ? previous.endMs + 1 : 0, own.endMs - shortestCameraOff)),
          endMs: own.endMs,
        }
      : {
          startMs: own.startMs,
          endMs: Math.round(clamp(time, own.startMs + shortestCameraOff, next ? next.startMs - 1 : durationMs)),
        };
  return hidden.map((r, i) => (i === index ? changed : r));
}

// ← → by a frame (a second with Shift), as the source time to seek to.
export function stepTarget(segments: Span[], outputNow: number, deltaMs: number): number {
  const output = clamp(outputNow + deltaMs, 0, totalOf(segments));
  return Math.min(outputToSource(segments, output), lastPlayable(segments));
}
