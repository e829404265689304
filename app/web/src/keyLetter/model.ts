// The annotation toolkit's records and measures, ids, the undo history and the geometry of marks:
// bounds, hit testing, arrow heads and the pixel area of a logical rectangle.
import type { Rect } from "../ipc/bindings";

// Types rather than interfaces where a record is part of the JSON value an export sends.
export type Point = {
  x: number;
  y: number;
};

export interface Scale {
  x: number;
  y: number;
}

export type AnnotationSize = "xs" | "s" | "m" | "l" | "xl";
export type ArrowHead = "filled" | "open" | "double" | "none";
export type ShapeKind = "rect" | "ellipse";

export type Annotation =
  | { kind: ShapeKind; id: string; color: string; size: AnnotationSize; rect: Rect }
  | { kind: "arrow"; id: string; color: string; size: AnnotationSize; from: Point; to: Point; head: ArrowHead }
  | { kind: "pen" | "highlighter"; id: string; color: string; size: AnnotationSize; points: Point[] }
  | { kind: "text"; id: string; at: Point; text: string; color: string; size: AnnotationSize }
  | { kind: "step"; id: string; color: string; size: AnnotationSize; at: Point; number: number }
  | { kind: "pixelate"; id: string; rect: Rect };

export type AnnotationKind = Annotation["kind"];

export type AnnotationDocument = {
  version: 1;
  annotations: Annotation[];
};

export interface AnnotationStyle {
  color: string;
  size: AnnotationSize;
}

export type AnnotationTool = "select" | "arrow" | "shape" | "text" | "step" | "pixelate" | "highlighter" | "pen";

export interface ToolVariants {
  arrow: ArrowHead;
  shape: ShapeKind;
}

// The width of a text in the toolkit's font at weight 600 and the given size.
export type TextMeasure = (text: string, fontSize: number) => number;

interface SizeMeasure {
  stroke: number;
  highlighter: number;
  font: number;
  stepRadius: number;
  name: string;
}

export const sizeMeasures: Record<AnnotationSize, SizeMeasure> = {
  xs: { stroke: 1, highlighter: 8, font: 12, stepRadius: 9, name: "Extra thin" },
  s: { stroke: 2, highlighter: 12, font: 14, stepRadius: 11, name: "Thin" },
  m: { stroke: 4, highlighter: 20, font: 20, stepRadius: 14, name: "Medium" },
  l: { stroke: 7, highlighter: 30, font: 28, stepRadius: 18, name: "Thick" },
  xl: { stroke: 10, highlighter: 40, font: 36, stepRadius: 22, name: "Extra thick" },
};

export const annotationSizes: AnnotationSize[] = ["xs", "s", "m", "l", "xl"];
export const defaultStyle: AnnotationStyle = { color: "#FF3B30", size: "m" };
export const defaultVariants: ToolVariants = { arrow: "filled", shape: "rect" };

export const lineHeightFactor = 1.25;
export const highlighterOpacity = 0.35;
export const hitTolerance = 4;
export const smallestShape = 3;
export const shortestArrow = 6;
export const samplingDistance = 1.5;
export const pixelBlock = 12;
export const undoDepth = 100;

// Measuring and painting use the same family: fontconfig's sans-serif on this system.
export const annotationFontFamily = "sans-serif";
export const annotationFont = (size: number) => `600 ${size}px ${annotationFontFamily}`;

// ---- ids ----

const counted = /^a(\d{1,9})$/;

// The next id number after a list loaded from elsewhere; ids of other forms are not counted.
export function nextIdAfter(list: Annotation[]): number {
  let largest = 0;
  for (const annotation of list) {
    const digits = counted.exec(annotation.id)?.[1];
    if (digits !== undefined) largest = Math.max(largest, Number(digits));
  }
  return largest + 1;
}

export const idOf = (n: number) => `a${n}`;

// ---- history ----

export interface AnnotationHistory {
  past: Annotation[][];
  present: Annotation[];
  future: Annotation[][];
}

export const newHistory = (present: Annotation[] = []): AnnotationHistory => ({ past: [], present, future: [] });

export function pushHistory(history: AnnotationHistory, list: Annotation[]): AnnotationHistory {
  if (list === history.present) return history;
  return { past: [...history.past, history.present].slice(-undoDepth), present: list, future: [] };
}

export function undoHistory(history: AnnotationHistory): AnnotationHistory {
  if (history.past.length === 0) return history;
  return {
    past: history.past.slice(0, -1),
    present: history.past[history.past.length - 1]!,
    future: [history.present, ...history.future],
  };
}

export function redoHistory(history: AnnotationHistory): AnnotationHistory {
  if (history.future.length === 0) return history;
  return { past: [...history.past, history.present], present: history.future[0]!, future: history.future.slice(1) };
}

// ---- geometry ----

export const right = (r: Rect) => r.x + r.width;
export const bottom = (r: Rect) => r.y + r.height;

export function containsPoint(r: Rect, p: Point): boolean {
  return p.x >= r.x && p.y >= r.y && p.x <= right(r) && p.y <= bottom(r);
}

export function boxAround(points: Point[]): Rect {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

export function growRect(r: Rect, by: number): Rect {
  return { x: r.x - by, y: r.y - by, width: r.width + 2 * by, height: r.height + 2 * by };
}

// Shrinks every side by `by`, each side at most to the middle.
export function shrinkRect(r: Rect, by: number): Rect {
  const dx = Math.min(by, r.width / 2);
  const dy = Math.min(by, r.height / 2);
  return { x: r.x + dx, y: r.y + dy, width: r.width - 2 * dx, height: r.height - 2 * dy };
}

export function clampPoint(p: Point, r: Rect): Point {
  return { x: Math.min(Math.max(p.x, r.x), right(r)), y: Math.min(Math.max(p.y, r.y), bottom(r)) };
}

const clampEither = (value: number, a: number, b: number) => Math.min(Math.max(value, Math.min(a, b)), Math.max(a, b));

// The shift of `box` by (dx, dy) limited so that it stays inside `clip`; a box larger than the clip
// settles between the two limits.
export function keepInside(box: Rect, clip: Rect, dx: number, dy: number): Point {
  return {
    x: clampEither(dx, clip.x - box.x, right(clip) - right(box)),
    y: clampEither(dy, clip.y - box.y, bottom(clip) - bottom(box)),
  };
}

export const strokeWidth = (size: AnnotationSize) => sizeMeasures[size].stroke;
export const defaultHeadLength = (stroke: number) => Math.max(10, 3.5 * stroke);

// How far the visible mark of a kind reaches beyond its geometry.
export function strokePadding(kind: AnnotationKind, size: AnnotationSize): number {
  const m = sizeMeasures[size];
  switch (kind) {
    case "rect":
    case "ellipse":
    case "pen":
      return m.stroke / 2;
    case "arrow":
      return defaultHeadLength(m.stroke) * 0.45 + m.stroke / 2;
    case "highlighter":
      return m.highlighter / 2;
    case "step":
      return m.stepRadius;
    case "text":
    case "pixelate":
      return 0;
  }
}

export interface ArrowHeadShape {
  tip: Point;
  base: Point;
  left: Point;
  right: Point;
}

export interface ArrowShape {
  shaft: [Point, Point];
  heads: ArrowHeadShape[];
  filled: boolean;
}

function headAt(tip: Point, d: Point, length: number): ArrowHeadShape {
  const base = { x: tip.x - length * d.x, y: tip.y - length * d.y };
  const half = length * 0.45;
  return {
    tip,
    base,
    left: { x: base.x - d.y * half, y: base.y + d.x * half },
    right: { x: base.x + d.y * half, y: base.y - d.x * half },
  };
}

export function arrowGeometry(from: Point, to: Point, stroke: number, head: ArrowHead): ArrowShape | null {
  const length = Math.hypot(to.x - from.x, to.y - from.y);
  if (length === 0) return null;
  if (head === "none") return { shaft: [from, to], heads: [], filled: false };
  const d = { x: (to.x - from.x) / length, y: (to.y - from.y) / length };
  const a = Math.min(head === "double" ? length / 2 : length, defaultHeadLength(stroke));
  const end = headAt(to, d, a);
  const heads = [end];
  let start = from;
  if (head === "double") {
    const back = headAt(from, { x: -d.x, y: -d.y }, a);
    heads.push(back);
    start = back.base;
  }
  const shaftEnd = head === "open" ? to : end.base;
  return { shaft: [start, shaftEnd], heads, filled: head !== "open" };
}

function textLines(text: string): string[] {
  return text.split("\n");
}

export function textBounds(at: Point, text: string, size: AnnotationSize, measure: TextMeasure): Rect {
  const font = sizeMeasures[size].font;
  const lines = textLines(text);
  return {
    x: at.x,
    y: at.y,
    width: Math.max(...lines.map((line) => measure(line, font))),
    height: lines.length * font * lineHeightFactor,
  };
}

export function annotationBounds(a: Annotation, measure: TextMeasure): Rect {
  switch (a.kind) {
    case "rect":
    case "ellipse":
    case "pixelate":
      return a.rect;
    case "arrow": {
      const shape = arrowGeometry(a.from, a.to, strokeWidth(a.size), a.head);
      const corners = shape ? shape.heads.flatMap((h) => [h.left, h.right]) : [];
      return boxAround([a.from, a.to, ...corners]);
    }
    case "pen":
    case "highlighter":
      return boxAround(a.points);
    case "text":
      return textBounds(a.at, a.text, a.size, measure);
    case "step": {
      const r = sizeMeasures[a.size].stepRadius;
      return { x: a.at.x - r, y: a.at.y - r, width: 2 * r, height: 2 * r };
    }
  }
}

// The bounds with the mark's visible reach, which a move must keep inside the clip.
export function paddedBounds(a: Annotation, measure: TextMeasure): Rect {
  const bounds = annotationBounds(a, measure);
  if (a.kind === "step" || a.kind === "pixelate" || a.kind === "text") return bounds;
  if (a.kind === "arrow") return growRect(bounds, strokeWidth(a.size) / 2);
  return growRect(bounds, strokePadding(a.kind, a.size));
}

export function translateAnnotation(a: Annotation, dx: number, dy: number): Annotation {
  const p = (q: Point) => ({ x: q.x + dx, y: q.y + dy });
  switch (a.kind) {
    case "rect":
    case "ellipse":
    case "pixelate":
      return { ...a, rect: { ...a.rect, x: a.rect.x + dx, y: a.rect.y + dy } };
    case "arrow":
      return { ...a, from: p(a.from), to: p(a.to) };
    case "pen":
    case "highlighter":
      return { ...a, points: a.points.map(p) };
    case "text":
    case "step":
      return { ...a, at: p(a.at) };
  }
}

export function distanceToSegment(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const squared = dx * dx + dy * dy;
  const t = squared === 0 ? 0 : Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / squared));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

function distanceToPolyline(p: Point, points: Point[]): number {
  if (points.length === 1) return Math.hypot(p.x - points[0]!.x, p.y - points[0]!.y);
  let best = Infinity;
  for (let i = 1; i < points.length; i += 1) best = Math.min(best, distanceToSegment(p, points[i - 1]!, points[i]!));
  return best;
}

function insideTriangle(p: Point, a: Point, b: Point, c: Point): boolean {
  const side = (u: Point, v: Point) => (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
  const s1 = side(a, b);
  const s2 = side(b, c);
  const s3 = side(c, a);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

export function hitsAnnotation(a: Annotation, p: Point, measure: TextMeasure): boolean {
  if (a.kind === "pixelate" || a.kind === "text") return containsPoint(annotationBounds(a, measure), p);
  const m = sizeMeasures[a.size];
  const t = m.stroke / 2 + hitTolerance;
  switch (a.kind) {
    case "rect": {
      const r = a.rect;
      if (!containsPoint(growRect(r, t), p)) return false;
      const inner = shrinkRect(r, Math.min(t, r.width / 2, r.height / 2));
      const strictlyInside = p.x > inner.x && p.y > inner.y && p.x < right(inner) && p.y < bottom(inner);
      return !strictlyInside;
    }
    case "ellipse": {
      const rx = a.rect.width / 2;
      const ry = a.rect.height / 2;
      if (rx === 0 || ry === 0) return false;
      const dx = p.x - (a.rect.x + rx);
      const dy = p.y - (a.rect.y + ry);
      if (dx === 0 && dy === 0) return Math.min(rx, ry) <= t;
      const s = Math.hypot(dx / rx, dy / ry);
      return Math.hypot(dx, dy) * Math.abs(1 - 1 / s) <= t;
    }
    case "arrow": {
      const shape = arrowGeometry(a.from, a.to, m.stroke, a.head);
      if (!shape) return false;
      if (distanceToSegment(p, shape.shaft[0], shape.shaft[1]) <= t) return true;
      return shape.heads.some(
        (h) =>
          distanceToSegment(p, h.left, h.tip) <= t ||
          distanceToSegment(p, h.tip, h.right) <= t ||
          (shape.filled && (insideTriangle(p, h.left, h.tip, h.right) || distanceToSegment(p, h.left, h.right) <= t)),
      );
    }
    case "pen":
      return distanceToPolyline(p, a.points) <= t;
    case "highlighter":
      return distanceToPolyline(p, a.points) <= m.highlighter / 2;
    case "step":
      return Math.hypot(p.x - a.at.x, p.y - a.at.y) <= m.stepRadius;
  }
}

// The topmost mark at a point; pixelated areas only after every other kind.
export function annotationAtPoint(list: Annotation[], p: Point, measure: TextMeasure): Annotation | null {
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const a = list[i]!;
    if (a.kind !== "pixelate" && hitsAnnotation(a, p, measure)) return a;
  }
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const a = list[i]!;
    if (a.kind === "pixelate" && hitsAnnotation(a, p, measure)) return a;
  }
  return null;
}

// The whole frame pixels a logical rectangle touches; the tolerance keeps an edge that lies
// exactly on a pixel edge from taking the next pixel.
export function pixelArea(r: Rect, scale: Scale, image: { width: number; height: number }): Rect | null {
  const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), max);
  const left = clamp(Math.floor(r.x * scale.x + 1e-6), image.width);
  const rightEdge = clamp(Math.ceil((r.x + r.width) * scale.x - 1e-6), image.width);
  const top = clamp(Math.floor(r.y * scale.y + 1e-6), image.height);
  const bottomEdge = clamp(Math.ceil((r.y + r.height) * scale.y - 1e-6), image.height);
  if (rightEdge <= left || bottomEdge <= top) return null;
  return { x: left, y: top, width: rightEdge - left, height: bottomEdge - top };
}

// Black on light colours, white on dark ones (no gamma conversion).
export function contrastColor(color: string): string {
  const n = Number.parseInt(color.slice(1), 16);
  const luminance = (0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255)) / 255;
  return luminance > 0.6 ? "#000000" : "#FFFFFF";
}
