// Painting annotations into a 2D canvas in physical pixels (the same pixels that copy, save and
// share send), the pixelation of areas, and the text measure shared by bounds and painting.
import type { Rect } from "../ipc/bindings";
import {
  type Annotation,
  annotationFont,
  arrowGeometry,
  contrastColor,
  highlighterOpacity,
  lineHeightFactor,
  type Point,
  pixelArea,
  pixelBlock,
  type Scale,
  sizeMeasures,
} from "./model";

export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

export interface PixelatedArea {
  area: Rect;
  image: ImageData;
}

let measuringContext: CanvasRenderingContext2D | null | undefined;

function measuring(): CanvasRenderingContext2D | null {
  if (measuringContext === undefined) {
    try {
      const canvas = document.createElement("canvas");
      canvas.width = 1;
      canvas.height = 1;
      measuringContext = canvas.getContext("2d");
    } catch {
      measuringContext = null;
    }
  }
  return measuringContext;
}

export function measureTextWidth(text: string, fontSize: number): number {
  const context = typeof document === "undefined" ? null : measuring();
  if (!context) return text.length * fontSize * 0.6;
  context.font = annotationFont(fontSize);
  return context.measureText(text).width;
}

// Every block of the area is the rounded average of the source pixels it covers, fully opaque.
export function pixelateArea(source: RgbaImage, area: Rect, block: number): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(area.width * area.height * 4);
  for (let by = 0; by < area.height; by += block) {
    const bh = Math.min(block, area.height - by);
    for (let bx = 0; bx < area.width; bx += block) {
      const bw = Math.min(block, area.width - bx);
      let r = 0;
      let g = 0;
      let b = 0;
      for (let y = 0; y < bh; y += 1) {
        let i = ((area.y + by + y) * source.width + area.x + bx) * 4;
        for (let x = 0; x < bw; x += 1, i += 4) {
          r += source.data[i]!;
          g += source.data[i + 1]!;
          b += source.data[i + 2]!;
        }
      }
      const n = bw * bh;
      const fill = [Math.round(r / n), Math.round(g / n), Math.round(b / n), 255];
      for (let y = 0; y < bh; y += 1) {
        let o = ((by + y) * area.width + bx) * 4;
        for (let x = 0; x < bw; x += 1, o += 4) out.set(fill, o);
      }
    }
  }
  return out;
}

export const blockSize = (scale: Scale) => Math.max(1, Math.round(pixelBlock * scale.x));
export const areaKey = (area: Rect) => `${area.x},${area.y},${area.width},${area.height}`;

function smoothPath(context: CanvasRenderingContext2D, points: Point[]): void {
  context.beginPath();
  const first = points[0]!;
  context.moveTo(first.x, first.y);
  if (points.length === 1) {
    context.lineTo(first.x, first.y);
    return;
  }
  for (let i = 1; i < points.length - 1; i += 1) {
    const p = points[i]!;
    const next = points[i + 1]!;
    context.quadraticCurveTo(p.x, p.y, (p.x + next.x) / 2, (p.y + next.y) / 2);
  }
  const last = points[points.length - 1]!;
  context.lineTo(last.x, last.y);
}

function paintText(context: CanvasRenderingContext2D, a: Annotation & { kind: "text" }): void {
  const font = sizeMeasures[a.size].font;
  context.font = annotationFont(font);
  context.textBaseline = "alphabetic";
  const lineHeight = font * lineHeightFactor;
  const metrics = context.measureText(a.text);
  const ascent = metrics.fontBoundingBoxAscent;
  const descent = metrics.fontBoundingBoxDescent;
  const first = a.at.y + (lineHeight - (ascent + descent)) / 2 + ascent;
  a.text.split("\n").forEach((line, k) => context.fillText(line, a.at.x, first + k * lineHeight));
}

function paintStep(context: CanvasRenderingContext2D, a: Annotation & { kind: "step" }, scale: Scale): void {
  const radius = sizeMeasures[a.size].stepRadius;
  context.save();
  // Shadows are not scaled by the transform: give them in physical pixels.
  context.shadowColor = "rgb(0 0 0 / 0.35)";
  context.shadowBlur = 3 * scale.x;
  context.shadowOffsetY = 1 * scale.y;
  context.beginPath();
  context.arc(a.at.x, a.at.y, radius, 0, Math.PI * 2);
  context.fill();
  context.restore();
  context.fillStyle = contrastColor(a.color);
  context.font = annotationFont(Math.round(1.1 * radius));
  context.textBaseline = "alphabetic";
  const text = String(a.number);
  const m = context.measureText(text);
  const glyphLeft = -m.actualBoundingBoxLeft;
  const glyphRight = m.actualBoundingBoxRight;
  context.fillText(
    text,
    a.at.x - (glyphRight - glyphLeft) / 2,
    a.at.y + (m.actualBoundingBoxAscent - m.actualBoundingBoxDescent) / 2,
  );
}

function paintMark(
  context: CanvasRenderingContext2D,
  a: Exclude<Annotation, { kind: "pixelate" }>,
  scale: Scale,
): void {
  const m = sizeMeasures[a.size];
  context.save();
  context.lineCap = "round";
  context.lineJoin = "round";
  context.strokeStyle = a.color;
  context.fillStyle = a.color;
  context.lineWidth = m.stroke;
  switch (a.kind) {
    case "rect":
      context.strokeRect(a.rect.x, a.rect.y, a.rect.width, a.rect.height);
      break;
    case "ellipse":
      context.beginPath();
      context.ellipse(
        a.rect.x + a.rect.width / 2,
        a.rect.y + a.rect.height / 2,
        a.rect.width / 2,
        a.rect.height / 2,
        0,
        0,
        Math.PI * 2,
      );
      context.stroke();
      break;
    case "arrow": {
      const shape = arrowGeometry(a.from, a.to, m.stroke, a.head);
      if (!shape) break;
      context.beginPath();
      context.moveTo(shape.shaft[0].x, shape.shaft[0].y);
      context.lineTo(shape.shaft[1].x, shape.shaft[1].y);
      context.stroke();
      for (const head of shape.heads) {
        context.beginPath();
        context.moveTo(head.left.x, head.left.y);
        context.lineTo(head.tip.x, head.tip.y);
        context.lineTo(head.right.x, head.right.y);
        if (shape.filled) {
          context.closePath();
          context.fill();
        }
        context.stroke();
      }
      break;
    }
    case "pen":
      smoothPath(context, a.points);
      context.stroke();
      break;
    case "highlighter":
      context.globalAlpha = highlighterOpacity;
      context.lineWidth = m.highlighter;
      smoothPath(context, a.points);
      context.stroke();
      break;
    case "text":
      paintText(context, a);
      break;
    case "step":
      paintStep(context, a, scale);
      break;
  }
  context.restore();
}

// Clears the bitmap and paints pixelated areas (beneath everything), then every other mark in
// list order. `pixelated` holds the ready pixelated images by annotation id.
export function renderAnnotations(
  context: CanvasRenderingContext2D,
  items: Annotation[],
  options: { scale: Scale; origin?: Point; pixelated?: Map<string, PixelatedArea> },
): void {
  const { scale } = options;
  const origin = options.origin ?? { x: 0, y: 0 };
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, context.canvas.width, context.canvas.height);
  for (const a of items) {
    if (a.kind !== "pixelate") continue;
    const ready = options.pixelated?.get(a.id);
    if (ready) {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.putImageData(ready.image, ready.area.x - origin.x, ready.area.y - origin.y);
      continue;
    }
    context.setTransform(scale.x, 0, 0, scale.y, -origin.x, -origin.y);
    context.save();
    context.fillStyle = "rgb(0 0 0 / 0.25)";
    context.fillRect(a.rect.x, a.rect.y, a.rect.width, a.rect.height);
    context.strokeStyle = "#FFFFFF";
    context.lineWidth = 1;
    context.setLineDash([4, 4]);
    context.strokeRect(a.rect.x, a.rect.y, a.rect.width, a.rect.height);
    context.restore();
  }
  context.setTransform(scale.x, 0, 0, scale.y, -origin.x, -origin.y);
  for (const a of items) if (a.kind !== "pixelate") paintMark(context, a, scale);
  context.setTransform(1, 0, 0, 1, 0, 0);
}

// Keeps one pixelated image per area id, rebuilt only when its pixel area changes; the area
// being drawn or moved (`draftId`) shows the placeholder instead.
export class PixelationCache {
  private readonly images = new Map<string, { key: string; ready: PixelatedArea }>();

  update(items: Annotation[], source: RgbaImage, scale: Scale, draftId: string | null): Map<string, PixelatedArea> {
    const ready = new Map<string, PixelatedArea>();
    const ids = new Set(items.map((a) => a.id));
    for (const id of [...this.images.keys()]) if (!ids.has(id)) this.images.delete(id);
    for (const a of items) {
      if (a.kind !== "pixelate" || a.id === draftId) continue;
      const area = pixelArea(a.rect, scale, source);
      if (!area) continue;
      const key = areaKey(area);
      let entry = this.images.get(a.id);
      if (!entry || entry.key !== key) {
        const image = new ImageData(pixelateArea(source, area, blockSize(scale)), area.width, area.height);
        entry = { key, ready: { area, image } };
        this.images.set(a.id, entry);
      }
      ready.set(a.id, entry.ready);
    }
    return ready;
  }
}
