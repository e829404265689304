// Texts the editor shows about a project: what Revert removes, the camera button, clip tooltips.
import { layersEqual } from "./layers";
import { clipLabel, type TimedOverlay } from "./overlays";
import { unreadableWarning, type VideoEditProject } from "./project";
import { formatTime, gapsOf, visiblePieces } from "./time";

const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// The list under "Edits that will be removed", each line only when it applies.
export function revertItems(project: VideoEditProject): string[] {
  const items: string[] = [];
  const gaps = gapsOf(project.segments, project.durationMs);
  if (gaps.length > 0) {
    const removed = gaps.reduce((sum, g) => sum + (g.end - g.start), 0);
    items.push(`${counted(gaps.length, "cut")} · ${formatTime(removed)} removed`);
  }
  if (!layersEqual(project.layers, project.originalLayers)) items.push("Camera, mouse and keyboard appearance");
  if (project.overlays.length > 0) items.push(counted(project.overlays.length, "drawing"));
  return items;
}

export interface CameraButton {
  label: "Turn camera on here" | "Turn camera off in the selection";
  enabled: boolean;
}

export function cameraButton(cameraOffSelected: boolean, coverage: "on" | "off" | "mixed" | null): CameraButton {
  if (cameraOffSelected || coverage === "off") return { label: "Turn camera on here", enabled: true };
  return { label: "Turn camera off in the selection", enabled: coverage !== null };
}

export function clipTooltip(overlay: TimedOverlay, segments: VideoEditProject["segments"]): string | null {
  const piece = visiblePieces(segments, overlay.span)[0];
  if (!piece) return null;
  return `${clipLabel(overlay.annotation)} · ${formatTime(piece.start)} – ${formatTime(piece.end)}\nHigher rows draw on top: drag up or down, or Alt+↑ Alt+↓`;
}

export function restoreMarkTexts(lengthMs: number): { tooltip: string; name: string } {
  const length = formatTime(lengthMs);
  return { tooltip: `${length} cut here · click to restore`, name: `Restore ${length} cut here` };
}

// A camera-off range's block texts, from its first visible piece; null when it never shows.
export function cameraOffTexts(range: { startMs: number; endMs: number }, segments: VideoEditProject["segments"]): { name: string; tooltip: string } | null {
  const piece = visiblePieces(segments, { start: range.startMs, end: range.endMs })[0];
  if (!piece) return null;
  const start = formatTime(piece.start);
  const end = formatTime(piece.end);
  return { name: `Camera off, ${start} to ${end}`, tooltip: `Camera off · ${start} – ${end}\nDrag an end to change it; ⌫ turns the camera back on` };
}

// The line under the title bar: the recording's warnings, then an unreadable saved edit's.
export function warningsLine(warnings: string[], unreadable: boolean): string | null {
  const all = unreadable ? [...warnings, unreadableWarning] : warnings;
  return all.length > 0 ? all.join(" ") : null;
}
