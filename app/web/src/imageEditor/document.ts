// The image edit document as the project stores it: version 1, the annotations in order, and the
// background frame. A document that is not exactly this is refused, so it is never overwritten.
import type { Annotation } from "../keyLetter/model";
import { isAnnotationRecord } from "../useEditorLifecycle/annotationRecord";
import { type BackgroundFrame, defaultBackground, isPresetId, paddingRange, radiusRange } from "./frame";

export const maxAnnotations = 10_000;

export interface ImageEditDocument {
  annotations: Annotation[];
  background: BackgroundFrame;
}

const within = (value: unknown, range: { min: number; max: number }) =>
  typeof value === "number" && Number.isFinite(value) && value >= range.min && value <= range.max;

function readBackground(value: unknown): BackgroundFrame | null {
  if (value === undefined) return defaultBackground;
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const b = value as Record<string, unknown>;
  if (
    typeof b.enabled !== "boolean" ||
    !isPresetId(b.preset) ||
    !within(b.padding, paddingRange) ||
    !within(b.radius, radiusRange) ||
    typeof b.shadow !== "boolean"
  ) {
    return null;
  }
  return {
    enabled: b.enabled,
    preset: b.preset,
    padding: b.padding as number,
    radius: b.radius as number,
    shadow: b.shadow,
  };
}

export function readImageDocument(text: string): ImageEditDocument | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const document = parsed as Record<string, unknown>;
  const list = document.annotations;
  if (document.version !== 1 || !Array.isArray(list) || list.length > maxAnnotations || !list.every(isAnnotationRecord))
    return null;
  if (new Set(list.map((a) => a.id)).size !== list.length) return null;
  const background = readBackground(document.background);
  return background ? { annotations: list, background } : null;
}

export function imageDocumentText(annotations: Annotation[], background: BackgroundFrame): string {
  const { enabled, preset, padding, radius, shadow } = background;
  return JSON.stringify({ version: 1, annotations, background: { enabled, preset, padding, radius, shadow } });
}
