// Output time is the kept source ranges played back to back; these map between it and the
// source video, list the removed gaps, and write times the way the editor shows them.

// A half-open range of source milliseconds.
export interface Span {
  start: number;
  end: number;
}

export const totalOf = (segments: Span[]) => segments.reduce((sum, s) => sum + (s.end - s.start), 0);

// A position inside a removed gap maps to where the next kept range begins in the output.
export function sourceToOutput(segments: Span[], source: number): number {
  let before = 0;
  for (const s of segments) {
    if (source < s.start) return before;
    if (source < s.end) return before + (source - s.start);
    before += s.end - s.start;
  }
  return before;
}

// A start edge: a boundary belongs to the later range.
export function outputToSource(segments: Span[], output: number): number {
  let before = 0;
  const at = Math.max(0, output);
  for (const s of segments) {
    const length = s.end - s.start;
    if (at < before + length) return s.start + (at - before);
    before += length;
  }
  return segments.length > 0 ? segments[segments.length - 1]!.end : 0;
}

// An end edge: a boundary belongs to the earlier range.
export function outputToSourceEnd(segments: Span[], output: number): number {
  let before = 0;
  const at = Math.max(0, output);
  for (const s of segments) {
    const length = s.end - s.start;
    if (at <= before + length) return s.start + (at - before);
    before += length;
  }
  return segments.length > 0 ? segments[segments.length - 1]!.end : 0;
}

export const firstStart = (segments: Span[]) => segments[0]?.start ?? 0;

export function lastPlayable(segments: Span[]): number {
  if (segments.length === 0) return 0;
  return Math.max(segments[0]!.start, segments[segments.length - 1]!.end - 1);
}

// The parts of a source span that play, as output ranges; parts that meet across a cut join.
export function visiblePieces(segments: Span[], span: Span): Span[] {
  const pieces: Span[] = [];
  let before = 0;
  for (const s of segments) {
    const from = Math.max(span.start, s.start);
    const to = Math.min(span.end, s.end);
    if (to > from) {
      const piece = { start: before + (from - s.start), end: before + (to - s.start) };
      const last = pieces[pieces.length - 1];
      if (last && last.end === piece.start) last.end = piece.end;
      else pieces.push(piece);
    }
    before += s.end - s.start;
  }
  return pieces;
}

export interface Gap extends Span {
  // where the gap sits in output time
  at: number;
}

// Every removed stretch, also one before the first kept range or after the last.
export function gapsOf(segments: Span[], durationMs: number): Gap[] {
  const gaps: Gap[] = [];
  let previousEnd = 0;
  let before = 0;
  for (const s of segments) {
    if (s.start > previousEnd) gaps.push({ start: previousEnd, end: s.start, at: before });
    before += s.end - s.start;
    previousEnd = s.end;
  }
  if (durationMs > previousEnd) gaps.push({ start: previousEnd, end: durationMs, at: before });
  return gaps;
}

const two = (n: number) => String(n).padStart(2, "0");

// 1:05.3, or 1:02:05.3 from an hour on; tenths are cut, not rounded, and nothing is negative.
export function formatTime(ms: number, tenths = true): string {
  const tenthsTotal = Math.floor(Math.max(0, Number.isFinite(ms) ? ms : 0) / 100);
  const seconds = Math.floor(tenthsTotal / 10);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor(seconds / 60) % 60;
  const s = seconds % 60;
  const clock = h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
  return tenths ? `${clock}.${tenthsTotal % 10}` : clock;
}

export interface EditingSpace {
  width: number;
  height: number;
  // video pixels per logical unit, on both axes
  scale: number;
}

// The video scaled down to fit 1280 × 800 logical units; smaller videos keep their size.
export function editingSpace(video: { width: number; height: number }): EditingSpace {
  const scale = Math.max(1, video.width / 1280, video.height / 800);
  return { width: video.width / scale, height: video.height / scale, scale };
}
