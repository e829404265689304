// Texts the editor shows about a project: what Revert removes and the warnings line.
import { layersEqual } from "./layers";
import { unreadableWarning, type VideoEditProject } from "./project";
import { formatTime, gapsOf } from "./time";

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

// The line under the title bar: the recording's warnings, then an unreadable saved edit's.
export function warningsLine(warnings: string[], unreadable: boolean): string | null {
  const all = unreadable ? [...warnings, unreadableWarning] : warnings;
  return all.length > 0 ? all.join(" ") : null;
}
