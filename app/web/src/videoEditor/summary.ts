// Texts the editor shows about a project: what Revert removes, the camera button, clip tooltips.
import { layersEqual } from "./layers";
import { clipLabel, type TimedOverlay } from "./overlays";
import type { VideoEditProject } from "./project";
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
