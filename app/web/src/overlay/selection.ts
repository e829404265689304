// Choosing the area on one display: the selection state machine with its handles, the hit test
// and cursors, the size of a rectangle in frame pixels, and where labels and the loupe go.
import type { Rect } from "../ipc/bindings";
import { type Point, pixelArea, type Scale } from "../keyLetter/model";

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const handleOrder: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

export type SelectionState =
  | { kind: "idle" }
  | { kind: "drawing"; anchor: Point; rect: Rect }
  | { kind: "moving"; rect: Rect; start: Rect; from: Point }
  | { kind: "resizing"; rect: Rect; start: Rect; from: Point; handle: Handle }
  | { kind: "selected"; rect: Rect };

export type SelectionAction =
  | { type: "pointerDown"; point: Point }
  | { type: "pointerMove"; point: Point; square: boolean }
  | { type: "pointerUp" }
  | { type: "pointerCancel" }
  | { type: "select"; rect: Rect }
  | { type: "nudge"; dx: number; dy: number }
  | { type: "clear" };

export interface DisplaySize {
  width: number;
  height: number;
}

export const clickThreshold = 3;
export const minimumSelection = 1;
export const handleHitDistance = 6;
export const edgeHandleMinimum = 40;

const idle: SelectionState = { kind: "idle" };

export function clipRect(r: Rect, size: DisplaySize): Rect {
  const x = Math.min(Math.max(r.x, 0), size.width);
  const y = Math.min(Math.max(r.y, 0), size.height);
  const right = Math.min(Math.max(r.x + r.width, 0), size.width);
  const bottom = Math.min(Math.max(r.y + r.height, 0), size.height);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

function finish(r: Rect, size: DisplaySize): SelectionState {
  const clipped = clipRect(r, size);
  return clipped.width < minimumSelection || clipped.height < minimumSelection
    ? idle
    : { kind: "selected", rect: clipped };
}

const spanned = (a: Point, b: Point): Rect => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(b.x - a.x),
  height: Math.abs(b.y - a.y),
});

function squared(anchor: Point, p: Point): Point {
  const dx = p.x - anchor.x;
  const dy = p.y - anchor.y;
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  return { x: anchor.x + (dx < 0 ? -side : side), y: anchor.y + (dy < 0 ? -side : side) };
}

// Moves a rectangle, each coordinate clamped so that it stays on the display whole.
function moveOnDisplay(r: Rect, dx: number, dy: number, size: DisplaySize): Rect {
  return {
    ...r,
    x: Math.min(Math.max(r.x + dx, 0), Math.max(0, size.width - r.width)),
    y: Math.min(Math.max(r.y + dy, 0), Math.max(0, size.height - r.height)),
  };
}

export function handlePoint(r: Rect, handle: Handle): Point {
  const x = handle.includes("w") ? r.x : handle.includes("e") ? r.x + r.width : r.x + r.width / 2;
  const y = handle.includes("n") ? r.y : handle.includes("s") ? r.y + r.height : r.y + r.height / 2;
  return { x, y };
}

export function handlesOf(r: Rect): Handle[] {
  return handleOrder.filter((h) => {
    if (h === "n" || h === "s") return r.width >= edgeHandleMinimum;
    if (h === "e" || h === "w") return r.height >= edgeHandleMinimum;
    return true;
  });
}

export type SelectionHit = { kind: "handle"; handle: Handle } | { kind: "inside" } | { kind: "outside" };

export function hitSelection(state: SelectionState, p: Point): SelectionHit {
  if (state.kind !== "selected") return { kind: "outside" };
  const r = state.rect;
  for (const handle of handlesOf(r)) {
    const q = handlePoint(r, handle);
    if (Math.abs(p.x - q.x) <= handleHitDistance && Math.abs(p.y - q.y) <= handleHitDistance)
      return { kind: "handle", handle };
  }
  if (p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height) return { kind: "inside" };
  return { kind: "outside" };
}

function resized(start: Rect, handle: Handle, dx: number, dy: number, size: DisplaySize): Rect {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.width;
  let bottom = start.y + start.height;
  if (handle.includes("w")) left += dx;
  if (handle.includes("e")) right += dx;
  if (handle.includes("n")) top += dy;
  if (handle.includes("s")) bottom += dy;
  return clipRect(spanned({ x: left, y: top }, { x: right, y: bottom }), size);
}

export function selectionReducer(state: SelectionState, action: SelectionAction, size: DisplaySize): SelectionState {
  switch (action.type) {
    case "pointerDown": {
      const hit = hitSelection(state, action.point);
      if (state.kind === "selected" && hit.kind === "inside")
        return { kind: "moving", rect: state.rect, start: state.rect, from: action.point };
      if (state.kind === "selected" && hit.kind === "handle")
        return { kind: "resizing", rect: state.rect, start: state.rect, from: action.point, handle: hit.handle };
      return { kind: "drawing", anchor: action.point, rect: { ...action.point, width: 0, height: 0 } };
    }
    case "pointerMove": {
      const p = action.point;
      if (state.kind === "drawing")
        return { ...state, rect: clipRect(spanned(state.anchor, action.square ? squared(state.anchor, p) : p), size) };
      if (state.kind === "moving")
        return { ...state, rect: moveOnDisplay(state.start, p.x - state.from.x, p.y - state.from.y, size) };
      if (state.kind === "resizing")
        return { ...state, rect: resized(state.start, state.handle, p.x - state.from.x, p.y - state.from.y, size) };
      return state;
    }
    case "pointerUp":
      if (state.kind === "drawing")
        return state.rect.width < clickThreshold && state.rect.height < clickThreshold
          ? idle
          : finish(state.rect, size);
      if (state.kind === "moving" || state.kind === "resizing") return finish(state.rect, size);
      return state;
    case "pointerCancel":
      if (state.kind === "drawing") return idle;
      if (state.kind === "moving" || state.kind === "resizing") return finish(state.start, size);
      return state;
    case "select":
      return finish(action.rect, size);
    case "nudge":
      return state.kind === "selected"
        ? { kind: "selected", rect: moveOnDisplay(state.rect, action.dx, action.dy, size) }
        : state;
    case "clear":
      return state.kind === "idle" ? state : idle;
  }
}

export const rectOf = (state: SelectionState): Rect | null => (state.kind === "idle" ? null : state.rect);

const handleCursors: Record<Handle, string> = {
  n: "ns-resize",
  s: "ns-resize",
  e: "ew-resize",
  w: "ew-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  nw: "nwse-resize",
  se: "nwse-resize",
};

export function selectionCursor(state: SelectionState, pointer: Point | null): string {
  if (state.kind === "moving") return "move";
  if (state.kind === "resizing") return handleCursors[state.handle];
  if (!pointer) return "crosshair";
  const hit = hitSelection(state, pointer);
  if (hit.kind === "handle") return handleCursors[hit.handle];
  return hit.kind === "inside" ? "move" : "crosshair";
}

// The whole frame pixels a logical rectangle touches (exact pixel edges do not spill over).
export function physicalSize(r: Rect, scale: Scale): { width: number; height: number } {
  const area = pixelArea(r, scale, { width: Infinity, height: Infinity });
  return { width: area?.width ?? 0, height: area?.height ?? 0 };
}

export const sizeText = (r: Rect, scale: Scale) => {
  const size = physicalSize(r, scale);
  return `${size.width} \u00D7 ${size.height}`;
};

export const labelMargin = 8;
export const labelHeight = 26;

// Above the rectangle's top-left corner when there is room, else inside it.
export function labelPlacement(r: Rect, height = labelHeight): Point {
  const above = r.y - labelMargin - height;
  if (above >= labelMargin) return { x: Math.max(r.x, labelMargin), y: above };
  return { x: Math.max(r.x + labelMargin, labelMargin), y: r.y + labelMargin };
}

export const loupeGrid = 11;
export const loupeLens = 88;
export const loupeHeight = 114;
export const loupeOffset = 20;

export function loupePlacement(pointer: Point, viewport: DisplaySize): Point {
  const left =
    pointer.x + loupeOffset + loupeLens > viewport.width
      ? pointer.x - loupeOffset - loupeLens
      : pointer.x + loupeOffset;
  const top =
    pointer.y + loupeOffset + loupeHeight > viewport.height
      ? pointer.y - loupeOffset - loupeHeight
      : pointer.y + loupeOffset;
  return { x: left, y: top };
}

export function pixelUnder(pointer: Point, scale: Scale, frame: { width: number; height: number }): Point {
  return {
    x: Math.min(Math.max(Math.floor(pointer.x * scale.x), 0), frame.width - 1),
    y: Math.min(Math.max(Math.floor(pointer.y * scale.y), 0), frame.height - 1),
  };
}
