// The timeline's geometry: zoom range and slider, ruler steps, pointer to time, snapping, and
// the section's height kept in local storage.

export const secondWidthAtMaxZoom = 400;
export const tickSteps = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000];
export const shortestTick = 72;
export const shortestMinor = 10;
export const snapPixels = 8;
export const zoomFactor = 1.5;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

// At the largest zoom one second spans 400 pixels; a video too short for that cannot zoom.
export function maxZoomOf(totalMs: number, viewportWidth: number): number {
  if (!(viewportWidth > 0) || !(totalMs > 0)) return 1;
  return Math.max(1, (secondWidthAtMaxZoom * totalMs) / 1000 / viewportWidth);
}

export const clampZoom = (zoom: number, max: number) => clamp(zoom, 1, max);

// The slider runs logarithmically from fit (0) to the largest zoom (1).
export const zoomToPosition = (zoom: number, max: number) =>
  max > 1 ? Math.log(clampZoom(zoom, max)) / Math.log(max) : 0;
export const positionToZoom = (position: number, max: number) => clampZoom(max ** clamp(position, 0, 1), max);

export function zoomText(zoom: number): string {
  if (zoom <= 1.005) return "Fit";
  return `${zoom < 10 ? zoom.toFixed(1) : Math.round(zoom).toFixed(0)}×`;
}

// A Ctrl+wheel step (a pinch on a touchpad arrives the same way), whatever unit the event uses.
export function wheelZoom(zoom: number, max: number, event: { deltaY: number; deltaMode: number }): number {
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? 400 : 1;
  return clampZoom(zoom * Math.exp(-0.01 * event.deltaY * unit), max);
}

// The scroll that keeps the time under `anchorX` (viewport pixels) there after zooming.
export function anchoredScroll(
  from: { zoom: number; scroll: number },
  zoom: number,
  anchorX: number,
  viewportWidth: number,
): number {
  if (!(viewportWidth > 0)) return 0;
  const fraction = (from.scroll + anchorX) / (from.zoom * viewportWidth);
  return clamp(fraction * zoom * viewportWidth - anchorX, 0, Math.max(0, (zoom - 1) * viewportWidth));
}

// The first step at least 72 pixels long; the largest when none is, or nothing is laid out.
export function tickStep(totalMs: number, width: number): number {
  const largest = tickSteps[tickSteps.length - 1]!;
  if (!(totalMs > 0) || !(width > 0)) return largest;
  const perMs = width / totalMs;
  return tickSteps.find((step) => step * perMs >= shortestTick) ?? largest;
}

export function minorStep(step: number, totalMs: number, width: number): number | null {
  if (!(totalMs > 0) || !(width > 0)) return null;
  const perMs = width / totalMs;
  if ((step / 5) * perMs >= shortestMinor) return step / 5;
  if ((step / 2) * perMs >= shortestMinor) return step / 2;
  return null;
}

export interface Tick {
  ms: number;
  x: number;
  major: boolean;
}

// Ticks (or grid lines every `every` ms) between two content x positions.
export function ticksBetween(
  every: number,
  step: number,
  totalMs: number,
  width: number,
  fromX: number,
  toX: number,
): Tick[] {
  if (!(every > 0) || !(totalMs > 0) || !(width > 0)) return [];
  const perMs = width / totalMs;
  const ticks: Tick[] = [];
  const first = Math.max(0, Math.ceil(fromX / perMs / every));
  for (let i = first; i * every <= totalMs && i * every * perMs <= toX; i++) {
    const ms = Math.round(i * every * 1000) / 1000;
    ticks.push({ ms, x: ms * perMs, major: Math.abs(ms / step - Math.round(ms / step)) < 1e-9 });
  }
  return ticks;
}

// The stretch the ruler builds: scrolling inside one bucket rebuilds nothing.
export function builtStretch(scroll: number, viewportWidth: number): { from: number; to: number } {
  const bucket = Math.max(200, viewportWidth / 2);
  const start = Math.floor(Math.max(0, scroll) / bucket) * bucket;
  return { from: start - 160, to: start + bucket + viewportWidth + 160 };
}

export function pointerToTime(x: number, left: number, width: number, totalMs: number): number {
  if (!(width > 0)) return 0;
  return clamp(Math.round(((x - left) / width) * totalMs), 0, totalMs);
}

// The time 8 pixels span at the current width.
export const snapThreshold = (totalMs: number, width: number) => (width > 0 ? (snapPixels * totalMs) / width : 0);

export interface Snapped {
  time: number;
  // the target it snapped to, for the guide
  target: number | null;
}

// The nearest target within the threshold; among equal distances the first found; none while
// Ctrl is held.
export function snap(time: number, targets: number[], threshold: number, held: boolean): Snapped {
  if (held) return { time, target: null };
  let best: number | null = null;
  for (const target of targets) {
    const distance = Math.abs(target - time);
    if (distance <= threshold && (best === null || distance < Math.abs(best - time))) best = target;
  }
  return best === null ? { time, target: null } : { time: best, target: best };
}

// ---- height ----

export const heightKey = "pimo-capture.editor.timelineHeight";
export const lowestHeight = 156;

export const heightBounds = (innerHeight: number) => ({
  min: lowestHeight,
  max: Math.max(lowestHeight, innerHeight - 340),
});

export function clampHeight(height: number, innerHeight: number): number {
  const { min, max } = heightBounds(innerHeight);
  return Math.round(clamp(height, min, max));
}

export const defaultHeight = (innerHeight: number) => clampHeight(Math.min(196, 0.3 * innerHeight), innerHeight);

export interface HeightStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function storedHeight(store: HeightStore | null, innerHeight: number): number {
  let text: string | null = null;
  try {
    text = store?.getItem(heightKey) ?? null;
  } catch {
    // a storage that refuses is the same as none
  }
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(value) && value > 0 ? clampHeight(value, innerHeight) : defaultHeight(innerHeight);
}

export function storeHeight(store: HeightStore | null, height: number): void {
  try {
    store?.setItem(heightKey, String(height));
  } catch {
    // the height is a convenience; losing it costs nothing
  }
}

// Dragging the divider up makes the timeline taller.
export const draggedHeight = (atPress: number, pressY: number, y: number, innerHeight: number) =>
  clampHeight(atPress + (pressY - y), innerHeight);
