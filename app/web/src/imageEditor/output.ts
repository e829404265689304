// Rendering what Copy, Export and Save send: the image on its background, with the rounded
// corners, the shadow outside the image only, and the annotations over it, pixel for pixel.
import type { PixelImage } from "../ipc";
import type { Annotation, Scale } from "../keyLetter/model";
import { PixelationCache, renderAnnotations, type RgbaImage } from "../keyLetter/render";
import {
  type BackgroundFrame,
  frameShadow,
  gradientLine,
  type ImageSize,
  outputGeometry,
  pixelScale,
  presetOf,
} from "./frame";

export const annotationScale = (image: ImageSize): Scale => ({
  x: image.width / image.logicalWidth,
  y: image.height / image.logicalHeight,
});

function roundedRect(context: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  context.moveTo(x + radius, y);
  context.arcTo(x + w, y, x + w, y + h, radius);
  context.arcTo(x + w, y + h, x, y + h, radius);
  context.arcTo(x, y + h, x, y, radius);
  context.arcTo(x, y, x + w, y, radius);
  context.closePath();
}

function canvasOf(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Canvas unavailable");
  return { canvas, context };
}

export interface OutputSource {
  image: ImageSize;
  original: CanvasImageSource;
  pixels: RgbaImage;
  annotations: Annotation[];
  background: BackgroundFrame;
}

export function renderOutput({ image, original, pixels, annotations, background }: OutputSource): PixelImage {
  const { width, height, offset } = outputGeometry(image, background);
  const { context } = canvasOf(width, height);
  const p = pixelScale(image);
  const radius = background.radius * p;
  if (background.enabled) {
    const fill = presetOf(background.preset).fill;
    if (fill.kind === "solid") context.fillStyle = fill.color;
    else {
      const line = gradientLine(width, height, fill.angle);
      const gradient = context.createLinearGradient(line.x0, line.y0, line.x1, line.y1);
      gradient.addColorStop(0, fill.from);
      gradient.addColorStop(1, fill.to);
      context.fillStyle = gradient;
    }
    context.fillRect(0, 0, width, height);
    if (background.shadow) {
      // the shape itself falls inside the excluded image area: only its shadow outside is painted
      context.save();
      context.beginPath();
      context.rect(0, 0, width, height);
      roundedRect(context, offset, offset, image.width, image.height, radius);
      context.clip("evenodd");
      context.shadowColor = frameShadow.color;
      context.shadowBlur = frameShadow.blur * p;
      context.shadowOffsetY = frameShadow.offset * p;
      context.fillStyle = "#000";
      context.beginPath();
      roundedRect(context, offset, offset, image.width, image.height, radius);
      context.fill();
      context.restore();
    }
    context.beginPath();
    roundedRect(context, offset, offset, image.width, image.height, radius);
    context.clip();
  }
  context.drawImage(original, offset, offset, image.width, image.height);
  if (annotations.length > 0) {
    const marks = canvasOf(image.width, image.height);
    const scale = annotationScale(image);
    renderAnnotations(marks.context, annotations, {
      scale,
      pixelated: new PixelationCache().update(annotations, pixels, scale, null),
    });
    context.drawImage(marks.canvas, offset, offset);
  }
  return { width, height, data: context.getImageData(0, 0, width, height).data };
}
