// The recording's layers as the editor edits them: reading stored ones over the recording's
// defaults, equality, the camera's frame on the video, moving, resizing and framing it.
import type {
  CameraAspect,
  CameraFraming,
  CameraLayer,
  CameraShape,
  LayerCorner,
  RecordingLayers,
  TimeRange,
} from "../ipc/bindings";
import type { EditingSpace } from "./time";

export const corners: LayerCorner[] = ["topLeft", "topRight", "bottomLeft", "bottomRight"];
export const shapes: CameraShape[] = ["circle", "rounded", "square"];
export const aspects: CameraAspect[] = ["original", "classic", "wide"];
export const sizeRange = { min: 10, max: 45 };
export const maxHidden = 1024;
export const defaultFraming: CameraFraming = { zoom: 100, x: 5000, y: 5000 };
export const defaultSize = 22;

type Fields = Record<string, unknown>;
const isObject = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const whole = (value: unknown, min: number, max: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export const isCorner = (value: unknown): value is LayerCorner => corners.includes(value as LayerCorner);

function readHidden(value: unknown): TimeRange[] | null {
  if (!Array.isArray(value) || value.length > maxHidden) return null;
  const ranges: TimeRange[] = [];
  for (const item of value) {
    if (
      !isObject(item) ||
      !whole(item.startMs, 0, Number.MAX_SAFE_INTEGER) ||
      !whole(item.endMs, 0, Number.MAX_SAFE_INTEGER)
    )
      return null;
    if (item.endMs <= item.startMs) return null;
    const previous = ranges[ranges.length - 1];
    if (previous && item.startMs <= previous.endMs) return null;
    ranges.push({ startMs: item.startMs, endMs: item.endMs });
  }
  return ranges;
}

function readCamera(value: unknown, fallback: CameraLayer): CameraLayer {
  if (!isObject(value)) return fallback;
  const { visible, corner, size, shape, mirror } = value;
  if (
    typeof visible !== "boolean" ||
    !isCorner(corner) ||
    !whole(size, sizeRange.min, sizeRange.max) ||
    !shapes.includes(shape as CameraShape) ||
    typeof mirror !== "boolean"
  ) {
    return fallback;
  }
  const camera: CameraLayer = { visible, corner, size, shape: shape as CameraShape, mirror };
  const { position, aspect, roundness, framing } = value;
  if (isObject(position) && whole(position.x, 0, 10000) && whole(position.y, 0, 10000))
    camera.position = { x: position.x, y: position.y };
  if (aspects.includes(aspect as CameraAspect)) camera.aspect = aspect as CameraAspect;
  if (whole(roundness, 0, 50)) camera.roundness = roundness;
  if (isObject(framing) && whole(framing.zoom, 100, 300) && whole(framing.x, 0, 10000) && whole(framing.y, 0, 10000)) {
    camera.framing = { zoom: framing.zoom, x: framing.x, y: framing.y };
  }
  const hidden = value.hidden === undefined ? [] : readHidden(value.hidden);
  if (hidden && hidden.length > 0) camera.hidden = hidden;
  return camera;
}

// Stored layers read over the recording's defaults, field by field; a plain movie has none.
export function readLayers(stored: unknown, defaults: RecordingLayers | null): RecordingLayers | null {
  if (!defaults) return null;
  if (!isObject(stored)) return defaults;
  const flag = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
  return {
    camera: defaults.camera ? readCamera(stored.camera, defaults.camera) : null,
    cursor: flag(stored.cursor, defaults.cursor),
    cursorSize: whole(stored.cursorSize, 50, 300) ? stored.cursorSize : defaults.cursorSize,
    clicks: flag(stored.clicks, defaults.clicks),
    spotlight: flag(stored.spotlight, defaults.spotlight),
    // keys captured under an off policy never show, whatever the edit says
    keyboard: defaults.keyboard && flag(stored.keyboard, defaults.keyboard),
    keyboardCorner: isCorner(stored.keyboardCorner) ? stored.keyboardCorner : defaults.keyboardCorner,
    keyboardSize: whole(stored.keyboardSize, 50, 200) ? stored.keyboardSize : defaults.keyboardSize,
  };
}

// The camera written with its keys in order, optional ones only when set, no empty off list.
export function cameraRecord(camera: CameraLayer): CameraLayer {
  const record: CameraLayer = {
    visible: camera.visible,
    corner: camera.corner,
    size: camera.size,
    shape: camera.shape,
    mirror: camera.mirror,
  };
  if (camera.position) record.position = { x: camera.position.x, y: camera.position.y };
  if (camera.aspect) record.aspect = camera.aspect;
  if (camera.roundness !== undefined && camera.roundness !== null) record.roundness = camera.roundness;
  if (camera.framing) record.framing = { zoom: camera.framing.zoom, x: camera.framing.x, y: camera.framing.y };
  if (camera.hidden && camera.hidden.length > 0)
    record.hidden = camera.hidden.map((r) => ({ startMs: r.startMs, endMs: r.endMs }));
  return record;
}

export function layersRecord(layers: RecordingLayers | null): RecordingLayers | null {
  if (!layers) return null;
  const { camera, cursor, cursorSize, clicks, spotlight, keyboard, keyboardCorner, keyboardSize } = layers;
  return {
    camera: camera ? cameraRecord(camera) : null,
    cursor,
    cursorSize,
    clicks,
    spotlight,
    keyboard,
    keyboardCorner,
    keyboardSize,
  };
}

const framingOf = (camera: CameraLayer) => camera.framing ?? defaultFraming;

export function camerasEqual(a: CameraLayer | null, b: CameraLayer | null): boolean {
  if (!a || !b) return a === b;
  const fa = framingOf(a);
  const fb = framingOf(b);
  const ha = a.hidden ?? [];
  const hb = b.hidden ?? [];
  const samePosition =
    a.position && b.position
      ? a.position.x === b.position.x && a.position.y === b.position.y
      : !a.position && !b.position;
  return (
    a.visible === b.visible &&
    a.corner === b.corner &&
    a.size === b.size &&
    a.shape === b.shape &&
    a.mirror === b.mirror &&
    (a.aspect ?? "classic") === (b.aspect ?? "classic") &&
    (a.roundness ?? null) === (b.roundness ?? null) &&
    fa.zoom === fb.zoom &&
    fa.x === fb.x &&
    fa.y === fb.y &&
    samePosition &&
    ha.length === hb.length &&
    ha.every((r, i) => r.startMs === hb[i]!.startMs && r.endMs === hb[i]!.endMs)
  );
}

export function layersEqual(a: RecordingLayers | null, b: RecordingLayers | null): boolean {
  if (!a || !b) return a === b;
  return (
    camerasEqual(a.camera, b.camera) &&
    a.cursor === b.cursor &&
    a.cursorSize === b.cursorSize &&
    a.clicks === b.clicks &&
    a.spotlight === b.spotlight &&
    a.keyboard === b.keyboard &&
    a.keyboardCorner === b.keyboardCorner &&
    a.keyboardSize === b.keyboardSize
  );
}

export function isDefaultLayout(camera: CameraLayer): boolean {
  const f = framingOf(camera);
  return (
    camera.size === defaultSize &&
    camera.corner === "bottomRight" &&
    !camera.position &&
    camera.shape === "rounded" &&
    (camera.aspect ?? "classic") === "classic" &&
    (camera.roundness ?? null) === null &&
    f.zoom === 100 &&
    f.x === 5000 &&
    f.y === 5000
  );
}

export function resetLayout(camera: CameraLayer): CameraLayer {
  const { position: _position, aspect: _aspect, roundness: _roundness, framing: _framing, ...rest } = camera;
  return { ...rest, size: defaultSize, corner: "bottomRight", shape: "rounded" };
}

// ---- geometry ----

export interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const sourceAspectOf = (size: { width: number; height: number } | null | undefined) =>
  size && size.width > 0 && size.height > 0 ? size.width / size.height : 4 / 3;

export function frameAspect(camera: CameraLayer, sourceAspect: number): number {
  if (camera.shape !== "rounded") return 1;
  if (camera.aspect === "original") return sourceAspect;
  return camera.aspect === "wide" ? 16 / 9 : 4 / 3;
}

export const cameraMargin = (width: number, height: number) => Math.min(16, 0.04 * Math.min(width, height));

// The camera's frame on a video of `video` pixels, in pixels.
export function cameraFrame(
  camera: CameraLayer,
  video: { width: number; height: number },
  sourceAspect: number,
): Frame {
  const { width: W, height: H } = video;
  const a = frameAspect(camera, sourceAspect);
  const w = Math.min((W * camera.size) / 100, H * 0.45 * a);
  const h = w / a;
  if (camera.position)
    return { x: ((W - w) * camera.position.x) / 10000, y: ((H - h) * camera.position.y) / 10000, width: w, height: h };
  const m = cameraMargin(W, H);
  const left = camera.corner === "topLeft" || camera.corner === "bottomLeft";
  const top = camera.corner === "topLeft" || camera.corner === "topRight";
  return { x: left ? m : W - m - w, y: top ? m : H - m - h, width: w, height: h };
}

// The same frame in the editing space's logical units.
export function logicalFrame(camera: CameraLayer, space: EditingSpace, sourceAspect: number): Frame {
  const f = cameraFrame(camera, { width: space.width * space.scale, height: space.height * space.scale }, sourceAspect);
  return { x: f.x / space.scale, y: f.y / space.scale, width: f.width / space.scale, height: f.height / space.scale };
}

const basisPoints = (offset: number, travel: number) =>
  travel > 0 ? Math.round(clamp(offset / travel, 0, 1) * 10000) : 0;

// Puts the frame's top-left corner at (x, y) in logical units.
export function moveCameraTo(
  camera: CameraLayer,
  x: number,
  y: number,
  space: EditingSpace,
  sourceAspect: number,
): CameraLayer {
  const f = logicalFrame(camera, space, sourceAspect);
  const position = { x: basisPoints(x, space.width - f.width), y: basisPoints(y, space.height - f.height) };
  if (camera.position && camera.position.x === position.x && camera.position.y === position.y) return camera;
  return { ...camera, position };
}

export function moveCameraBy(
  camera: CameraLayer,
  dx: number,
  dy: number,
  space: EditingSpace,
  sourceAspect: number,
): CameraLayer {
  const f = logicalFrame(camera, space, sourceAspect);
  return moveCameraTo(camera, f.x + dx, f.y + dy, space, sourceAspect);
}

export type Handle = "nw" | "ne" | "sw" | "se";
export const handles: Handle[] = ["nw", "ne", "sw", "se"];

// Resizing from a corner keeps the opposite corner in place and stops at the video's edge.
export function resizeCamera(
  camera: CameraLayer,
  handle: Handle,
  dx: number,
  dy: number,
  space: EditingSpace,
  sourceAspect: number,
): CameraLayer {
  if (dx === 0 && dy === 0) return camera;
  const f = logicalFrame(camera, space, sourceAspect);
  const west = handle === "nw" || handle === "sw";
  const north = handle === "nw" || handle === "ne";
  const anchor = { x: west ? f.x + f.width : f.x, y: north ? f.y + f.height : f.y };
  const u = west ? -dx : dx;
  const v = north ? -dy : dy;
  const r = f.width / f.height;
  const projected = f.width + (u + v / r) / (1 + 1 / (r * r));
  const roomX = west ? anchor.x : space.width - anchor.x;
  const roomY = north ? anchor.y : space.height - anchor.y;
  const limited = Math.min(projected, roomX, roomY * r);
  const size = Math.round(clamp((limited / space.width) * 100, sizeRange.min, sizeRange.max));
  if (size === camera.size) return camera;
  const resized = { ...camera, size };
  const g = logicalFrame(resized, space, sourceAspect);
  if (g.width === f.width) return camera;
  const x = west ? anchor.x - g.width : anchor.x;
  const y = north ? anchor.y - g.height : anchor.y;
  return {
    ...resized,
    position: { x: basisPoints(x, space.width - g.width), y: basisPoints(y, space.height - g.height) },
  };
}

// How far the source image can shift inside the frame at a zoom, in frame units.
export function framingTravel(
  frame: { width: number; height: number },
  sourceAspect: number,
  zoom: number,
): { horizontal: number; vertical: number } {
  const s = (Math.max(frame.width / sourceAspect, frame.height) * zoom) / 100;
  return { horizontal: Math.max(0, s * sourceAspect - frame.width), vertical: Math.max(0, s - frame.height) };
}

// Dragging right lowers x, so the image follows the pointer.
export function panFraming(
  camera: CameraLayer,
  dx: number,
  dy: number,
  frame: { width: number; height: number },
  sourceAspect: number,
): CameraLayer {
  const framing = framingOf(camera);
  const travel = framingTravel(frame, sourceAspect, framing.zoom);
  const x =
    travel.horizontal > 0.000001
      ? Math.round(clamp(framing.x - (dx / travel.horizontal) * 10000, 0, 10000))
      : framing.x;
  const y =
    travel.vertical > 0.000001 ? Math.round(clamp(framing.y - (dy / travel.vertical) * 10000, 0, 10000)) : framing.y;
  if (x === framing.x && y === framing.y) return camera;
  return { ...camera, framing: { zoom: framing.zoom, x, y } };
}

// Which framing sliders can move anything at the current zoom.
export function framingSliders(camera: CameraLayer, sourceAspect: number): { horizontal: boolean; vertical: boolean } {
  const a = frameAspect(camera, sourceAspect);
  const z = (Math.max(a / sourceAspect, 1) * framingOf(camera).zoom) / 100;
  return { horizontal: z * sourceAspect - a > 0.000001, vertical: z - 1 > 0.000001 };
}
