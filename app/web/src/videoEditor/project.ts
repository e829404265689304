// The edit project of one video: a fresh one, its stored text, and reading a stored one back.
// A stored edit that cannot be read is reported so the page can warn before a save replaces it.
import type { RecordingLayers } from "../ipc/bindings";
import { isAnnotationRecord } from "../useEditorLifecycle/annotationRecord";
import { layersEqual, layersRecord, readLayers } from "./layers";
import { normaliseLanes, shortestOverlay, type TimedOverlay } from "./overlays";
import type { Span } from "./time";

export interface VideoEditProject {
  version: 1;
  durationMs: number;
  segments: Span[];
  overlays: TimedOverlay[];
  layers: RecordingLayers | null;
  originalLayers: RecordingLayers | null;
}

export const unreadableLog = "the saved edit of this video could not be read; starting over";
export const unreadableWarning = "The saved edits of this video couldn't be read. Saving replaces them.";

export const freshProject = (durationMs: number, defaults: RecordingLayers | null): VideoEditProject => ({
  version: 1,
  durationMs,
  segments: [{ start: 0, end: durationMs }],
  overlays: [],
  layers: defaults,
  originalLayers: defaults,
});

export function isUnedited(project: VideoEditProject): boolean {
  const [only, ...more] = project.segments;
  return (
    only !== undefined &&
    more.length === 0 &&
    only.start === 0 &&
    only.end === project.durationMs &&
    project.overlays.length === 0 &&
    layersEqual(project.layers, project.originalLayers)
  );
}

// What Save sends: null for an unedited project, else the whole project with its keys in order.
export function storedText(project: VideoEditProject): string | null {
  if (isUnedited(project)) return null;
  return JSON.stringify({
    version: 1,
    durationMs: project.durationMs,
    segments: project.segments.map(({ start, end }) => ({ start, end })),
    overlays: project.overlays.map(({ annotation, span, lane }) => ({
      annotation,
      span: { start: span.start, end: span.end },
      lane,
    })),
    layers: layersRecord(project.layers),
    originalLayers: layersRecord(project.originalLayers),
  });
}

type Fields = Record<string, unknown>;
const isObject = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function readSegments(value: unknown, durationMs: number): Span[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  const kept: Span[] = [];
  let previousEnd = 0;
  for (const item of value) {
    if (!isObject(item) || !finite(item.start) || !finite(item.end)) return null;
    const { start, end } = item;
    if (end - start < shortestOverlay || start < 0 || end > durationMs || start < previousEnd) return null;
    const last = kept[kept.length - 1];
    if (last && last.end === start) last.end = end;
    else kept.push({ start, end });
    previousEnd = end;
  }
  return kept;
}

function readOverlays(value: unknown, durationMs: number): TimedOverlay[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const kept: TimedOverlay[] = [];
  for (const item of value) {
    if (!isObject(item) || !isObject(item.span) || !isAnnotationRecord(item.annotation)) continue;
    const { start, end } = item.span;
    if (!finite(start) || !finite(end) || start < 0 || end > durationMs || end - start < shortestOverlay) continue;
    if (seen.has(item.annotation.id)) continue;
    seen.add(item.annotation.id);
    // a lane that is not a whole number is given afresh below
    kept.push({
      annotation: item.annotation,
      span: { start, end },
      lane: typeof item.lane === "number" ? item.lane : -1,
    });
  }
  return normaliseLanes(kept);
}

export interface ReadProject {
  project: VideoEditProject;
  // a saved edit existed but could not be read: the page warns and logs
  unreadable: boolean;
}

export function readProject(
  text: string | null,
  video: { durationMs: number },
  defaults: RecordingLayers | null,
): ReadProject {
  const fresh = freshProject(video.durationMs, defaults);
  if (text === null) return { project: fresh, unreadable: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { project: fresh, unreadable: true };
  }
  if (!isObject(parsed) || parsed.version !== 1) return { project: fresh, unreadable: true };
  const segments = readSegments(parsed.segments, video.durationMs);
  if (!segments) return { project: fresh, unreadable: true };
  return {
    project: {
      version: 1,
      durationMs: video.durationMs,
      segments,
      overlays: readOverlays(parsed.overlays, video.durationMs),
      layers: readLayers(parsed.layers, defaults),
      originalLayers: defaults,
    },
    unreadable: false,
  };
}
