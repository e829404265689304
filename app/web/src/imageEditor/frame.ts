// The background frame around the image (presets, output size, the gradient's line) and the
// image zoom (steps, fit, the slider's position): plain functions the page and its tests share.

export type PresetId = "ocean" | "sunset" | "violet" | "mint" | "graphite" | "white" | "mist" | "black";

export type PresetFill =
  { kind: "gradient"; angle: number; from: string; to: string } | { kind: "solid"; color: string };

export interface Preset {
  id: PresetId;
  label: string;
  fill: PresetFill;
}

const gradient = (from: string, to: string): PresetFill => ({ kind: "gradient", angle: 135, from, to });

export const presets: Preset[] = [
  { id: "ocean", label: "Ocean", fill: gradient("#4F7CFF", "#7FD8FF") },
  { id: "sunset", label: "Sunset", fill: gradient("#FF6B6B", "#FFC56B") },
  { id: "violet", label: "Violet", fill: gradient("#7B5CFA", "#E46BFF") },
  { id: "mint", label: "Mint", fill: gradient("#22B59A", "#A8F0C8") },
  { id: "graphite", label: "Graphite", fill: gradient("#22262E", "#4A515E") },
  { id: "white", label: "White", fill: { kind: "solid", color: "#FFFFFF" } },
  { id: "mist", label: "Light gray", fill: { kind: "solid", color: "#ECEEF2" } },
  { id: "black", label: "Black", fill: { kind: "solid", color: "#111214" } },
];

export const presetOf = (id: PresetId): Preset => presets.find((p) => p.id === id) ?? presets[0]!;
export const isPresetId = (value: unknown): value is PresetId => presets.some((p) => p.id === value);

export interface BackgroundFrame {
  enabled: boolean;
  preset: PresetId;
  padding: number;
  radius: number;
  shadow: boolean;
}

export const defaultBackground: BackgroundFrame = {
  enabled: false,
  preset: "ocean",
  padding: 48,
  radius: 12,
  shadow: true,
};
export const paddingRange = { min: 0, max: 160 };
export const radiusRange = { min: 0, max: 48 };
export const frameShadow = { offset: 10, blur: 32, color: "rgba(0, 0, 0, 0.3)" };

export interface ImageSize {
  width: number;
  height: number;
  logicalWidth: number;
  logicalHeight: number;
}

// Image pixels per point.
export const pixelScale = (image: ImageSize) => image.width / image.logicalWidth;

export interface OutputGeometry {
  width: number;
  height: number;
  // where the image's top-left corner sits in the output, in pixels
  offset: number;
}

export function outputGeometry(image: ImageSize, background: BackgroundFrame): OutputGeometry {
  const offset = background.enabled ? Math.round(background.padding * pixelScale(image)) : 0;
  return { width: image.width + 2 * offset, height: image.height + 2 * offset, offset };
}

// The size the canvas shows at factor 1, in points.
export function framedSize(image: ImageSize, background: BackgroundFrame): { width: number; height: number } {
  const margin = background.enabled ? 2 * background.padding : 0;
  return { width: image.logicalWidth + margin, height: image.logicalHeight + margin };
}

// The line of a style-sheet linear gradient at `angle` degrees (0° up, clockwise) over a w × h
// box: through the centre, half as long as the box's extent along that direction.
export function gradientLine(w: number, h: number, angle: number): { x0: number; y0: number; x1: number; y1: number } {
  const a = (angle * Math.PI) / 180;
  const dx = Math.sin(a);
  const dy = -Math.cos(a);
  const half = (Math.abs(w * Math.sin(a)) + Math.abs(h * Math.cos(a))) / 2;
  return { x0: w / 2 - dx * half, y0: h / 2 - dy * half, x1: w / 2 + dx * half, y1: h / 2 + dy * half };
}

export function presetCss(fill: PresetFill): string {
  return fill.kind === "solid" ? fill.color : `linear-gradient(${fill.angle}deg, ${fill.from}, ${fill.to})`;
}

// ---- zoom ----

export const minZoom = 0.1;
export const maxZoom = 8;
export const zoomSteps = [0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.25, 1.5, 2, 3, 4, 6, 8];

export const clampZoom = (factor: number) => Math.min(maxZoom, Math.max(minZoom, factor));

export const zoomInFrom = (factor: number) => zoomSteps.find((step) => step > factor * 1.001) ?? maxZoom;

export function zoomOutFrom(factor: number): number {
  const smaller = zoomSteps.filter((step) => step < factor * 0.999);
  return smaller.length > 0 ? smaller[smaller.length - 1]! : minZoom;
}

export function fitFactor(
  viewport: { width: number; height: number },
  framed: { width: number; height: number },
): number {
  if (!(framed.width > 0 && framed.height > 0)) return 1;
  return clampZoom(Math.min(viewport.width / framed.width, viewport.height / framed.height, 1));
}

// The slider's position (0–1) runs logarithmically over the zoom range.
const zoomSpan = Math.log(maxZoom / minZoom);
export const zoomPosition = (factor: number) => Math.log(clampZoom(factor) / minZoom) / zoomSpan;
export const zoomFromPosition = (position: number) =>
  clampZoom(minZoom * (maxZoom / minZoom) ** Math.min(1, Math.max(0, position)));
export const zoomPercent = (factor: number) => `${Math.round(factor * 100)}%`;

// A Ctrl+wheel step: the delta in pixels, whatever unit the event gives.
export function wheelZoom(factor: number, event: { deltaY: number; deltaMode: number }): number {
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
  return clampZoom(factor * Math.exp(-0.01 * event.deltaY * unit));
}
