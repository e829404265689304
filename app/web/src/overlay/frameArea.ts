// Areas of the frozen frame read straight from its bytes, so the page needs no canvas of the
// whole frame to magnify or export a few of its pixels.
import type { Rect } from "../ipc/bindings";
import type { RgbaImage } from "../keyLetter/render";

// The RGBA pixels of `area`, which lies inside the frame, row after row.
export function frameArea(frame: RgbaImage, area: Rect): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(area.width * area.height * 4);
  const row = area.width * 4;
  for (let y = 0; y < area.height; y += 1) {
    const from = ((area.y + y) * frame.width + area.x) * 4;
    out.set(frame.data.subarray(from, from + row), y * row);
  }
  return out;
}

// A canvas of `area`'s size holding its frame pixels, to draw or draw over.
export function frameAreaCanvas(frame: RgbaImage, area: Rect): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = area.width;
  canvas.height = area.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("2D canvas unavailable");
  context.putImageData(new ImageData(frameArea(frame, area), area.width, area.height), 0, 0);
  return canvas;
}
