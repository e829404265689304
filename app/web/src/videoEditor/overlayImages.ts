// Each timed annotation as an image for the export: its box in video pixels, drawn alone,
// trimmed to the pixels it paints, with the output ranges where it shows.
import type { OverlayPlacement, Rect } from "../ipc/bindings";
import {
  annotationBounds,
  type Annotation,
  growRect,
  pixelArea,
  strokePadding,
  type TextMeasure,
} from "../keyLetter/model";
import { renderAnnotations } from "../keyLetter/render";
import { drawingOrder } from "./overlays";
import type { VideoEditProject } from "./project";
import { type EditingSpace, visiblePieces } from "./time";

export interface OverlayJob {
  annotation: Annotation;
  ranges: { startMs: number; endMs: number }[];
  // the box drawn, in video pixels, inside the video
  box: Rect;
}

// In drawing order (last on top); annotations that never show, or lie outside the video, drop.
export function overlayJobs(project: VideoEditProject, space: EditingSpace, measure: TextMeasure): OverlayJob[] {
  const video = { width: Math.round(space.width * space.scale), height: Math.round(space.height * space.scale) };
  const scale = { x: space.scale, y: space.scale };
  const jobs: OverlayJob[] = [];
  for (const { annotation, span } of drawingOrder(project.overlays)) {
    const pieces = visiblePieces(project.segments, span);
    if (pieces.length === 0) continue;
    const padding = 12 + (annotation.kind === "pixelate" ? 0 : strokePadding(annotation.kind, annotation.size));
    const box = pixelArea(growRect(annotationBounds(annotation, measure), padding), scale, video);
    if (!box) continue;
    jobs.push({
      annotation,
      box,
      ranges: pieces.map((p) => ({ startMs: Math.round(p.start), endMs: Math.round(p.end) })),
    });
  }
  return jobs;
}

// The smallest box holding every pixel with some alpha; null when there is none.
export function alphaBox(pixels: Uint8ClampedArray | Uint8Array, width: number, height: number): Rect | null {
  let left = width;
  let right = -1;
  let top = height;
  let bottom = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (pixels[(y * width + x) * 4 + 3] === 0) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      bottom = y;
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

export function cropPixels(pixels: Uint8ClampedArray | Uint8Array, width: number, box: Rect): Uint8Array {
  const out = new Uint8Array(box.width * box.height * 4);
  for (let row = 0; row < box.height; row++) {
    const from = ((box.y + row) * width + box.x) * 4;
    out.set(pixels.subarray(from, from + box.width * 4), row * box.width * 4);
  }
  return out;
}

export interface OverlayImages {
  placements: OverlayPlacement[];
  blocks: Uint8Array[];
}

export type CanvasOf = (width: number, height: number) => CanvasRenderingContext2D | null;

export const documentCanvas: CanvasOf = (width, height) => {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas.getContext("2d", { willReadFrequently: true });
};

export function overlayImages(
  project: VideoEditProject,
  space: EditingSpace,
  measure: TextMeasure,
  canvasOf: CanvasOf = documentCanvas,
): OverlayImages {
  const placements: OverlayPlacement[] = [];
  const blocks: Uint8Array[] = [];
  for (const job of overlayJobs(project, space, measure)) {
    const context = canvasOf(job.box.width, job.box.height);
    if (!context) throw new Error("no 2D canvas for the export");
    renderAnnotations(context, [job.annotation], {
      scale: { x: space.scale, y: space.scale },
      origin: { x: job.box.x, y: job.box.y },
    });
    const pixels = context.getImageData(0, 0, job.box.width, job.box.height).data;
    const trimmed = alphaBox(pixels, job.box.width, job.box.height);
    if (!trimmed) continue;
    placements.push({
      x: job.box.x + trimmed.x,
      y: job.box.y + trimmed.y,
      width: trimmed.width,
      height: trimmed.height,
      ranges: job.ranges,
    });
    blocks.push(cropPixels(pixels, job.box.width, trimmed));
  }
  return { placements, blocks };
}
