// What the timeline's camera row and annotation rows show: one block per camera-off range and one
// clip per timed annotation, each over its first piece that still plays, in output time.
import type { TimeRange } from "../ipc/bindings";
import { clipLabel, type TimedOverlay } from "./overlays";
import { formatTime, type Span, visiblePieces } from "./time";

export interface Clip {
  overlay: TimedOverlay;
  piece: Span;
  label: string;
  title: string;
}

// Annotations wholly inside a cut have no clip until the cut is restored.
export function clipsOf(segments: Span[], overlays: TimedOverlay[]): Clip[] {
  return overlays.flatMap((overlay) => {
    const piece = visiblePieces(segments, overlay.span)[0];
    if (!piece) return [];
    const label = clipLabel(overlay.annotation);
    const title = `${label} · ${formatTime(piece.start)} – ${formatTime(piece.end)}\nHigher rows draw on top: drag up or down, or Alt+↑ Alt+↓`;
    return [{ overlay, piece, label, title }];
  });
}

export const laneCount = (overlays: TimedOverlay[]) => overlays.reduce((n, o) => Math.max(n, o.lane + 1), 0);

export interface CameraOffBlock {
  // its place in the camera's list of off ranges
  index: number;
  piece: Span;
  name: string;
  title: string;
}

export function cameraOffBlocks(segments: Span[], hidden: TimeRange[]): CameraOffBlock[] {
  return hidden.flatMap((range, index) => {
    const piece = visiblePieces(segments, { start: range.startMs, end: range.endMs })[0];
    if (!piece) return [];
    const [start, end] = [formatTime(piece.start), formatTime(piece.end)];
    return [
      {
        index,
        piece,
        name: `Camera off, ${start} to ${end}`,
        title: `Camera off · ${start} – ${end}\nDrag an end to change it; Delete turns the camera back on`,
      },
    ];
  });
}
