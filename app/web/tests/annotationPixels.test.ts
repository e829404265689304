// The toolkit's painting in Chromium: a document with every kind and arrow head, crossing
// highlighter strokes and a pixelated area over a patterned frame, at scales 1 and 2, against
// what the marks' geometry says each pixel must be (pixels at stroke edges are left to
// antialiasing); pixel blocks exact; step digits in the contrast colour.
import { resolve } from "node:path";
import { buildSync } from "esbuild";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Annotation, arrowGeometry, distanceToSegment, type Point, sizeMeasures } from "../src/keyLetter/model";
import { launch } from "./support/browser";

const toolkit = buildSync({
  entryPoints: [resolve(__dirname, "../src/keyLetter/render.ts")],
  bundle: true,
  format: "iife",
  globalName: "PimoRender",
  write: false,
  target: "es2021",
}).outputFiles[0]!.text;

const colour = (hex: string) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
const frameColour = (x: number, y: number) => ((((x >> 3) + (y >> 3)) & 1) === 0 ? [240, 240, 240] : [20, 90, 160]);

const fixture: Annotation[] = [
  { kind: "pixelate", id: "a1", rect: { x: 10, y: 10, width: 50, height: 40 } },
  { kind: "rect", id: "a2", color: "#FF3B30", size: "m", rect: { x: 80, y: 10, width: 60, height: 40 } },
  { kind: "ellipse", id: "a3", color: "#34C759", size: "l", rect: { x: 160, y: 10, width: 60, height: 40 } },
  {
    kind: "arrow",
    id: "a4",
    color: "#0A84FF",
    size: "m",
    from: { x: 10, y: 80 },
    to: { x: 70, y: 80 },
    head: "filled",
  },
  { kind: "arrow", id: "a5", color: "#0A84FF", size: "m", from: { x: 90, y: 80 }, to: { x: 150, y: 80 }, head: "open" },
  {
    kind: "arrow",
    id: "a6",
    color: "#0A84FF",
    size: "m",
    from: { x: 170, y: 80 },
    to: { x: 230, y: 80 },
    head: "double",
  },
  {
    kind: "arrow",
    id: "a7",
    color: "#0A84FF",
    size: "m",
    from: { x: 10, y: 110 },
    to: { x: 70, y: 110 },
    head: "none",
  },
  {
    kind: "pen",
    id: "a8",
    color: "#AF52DE",
    size: "s",
    points: [
      { x: 90, y: 105 },
      { x: 120, y: 115 },
      { x: 150, y: 105 },
    ],
  },
  {
    kind: "highlighter",
    id: "a9",
    color: "#FFCC00",
    size: "s",
    points: [
      { x: 170, y: 120 },
      { x: 230, y: 120 },
    ],
  },
  {
    kind: "highlighter",
    id: "a10",
    color: "#FFCC00",
    size: "s",
    points: [
      { x: 200, y: 100 },
      { x: 200, y: 140 },
    ],
  },
  { kind: "step", id: "a11", color: "#FFCC00", size: "xl", at: { x: 40, y: 150 }, number: 7 },
  { kind: "step", id: "a12", color: "#0A84FF", size: "xl", at: { x: 100, y: 150 }, number: 8 },
  { kind: "text", id: "a13", at: { x: 140, y: 140 }, text: "Hi", color: "#1C1C1E", size: "m" },
];

const size = { width: 240, height: 180 };

interface Rendered {
  width: number;
  height: number;
  pixels: number[];
}

async function render(page: Page, scale: number): Promise<Rendered> {
  return page
    .evaluate(
      ({ items, scale, size }) => {
        const width = size.width * scale;
        const height = size.height * scale;
        const data = new Uint8ClampedArray(width * height * 4);
        for (let y = 0; y < height; y += 1)
          for (let x = 0; x < width; x += 1)
            data.set(
              (((x >> 3) + (y >> 3)) & 1) === 0 ? [240, 240, 240, 255] : [20, 90, 160, 255],
              (y * width + x) * 4,
            );
        const frame = document.createElement("canvas");
        frame.width = width;
        frame.height = height;
        const fc = frame.getContext("2d")!;
        fc.putImageData(new ImageData(data, width, height), 0, 0);
        const marks = document.createElement("canvas");
        marks.width = width;
        marks.height = height;
        const render = (window as unknown as { PimoRender: typeof import("../src/keyLetter/render") }).PimoRender;
        const cache = new render.PixelationCache();
        const pixelated = cache.update(items, { width, height, data }, { x: scale, y: scale }, null);
        render.renderAnnotations(marks.getContext("2d")!, items, { scale: { x: scale, y: scale }, pixelated });
        fc.drawImage(marks, 0, 0);
        const out = fc.getImageData(0, 0, width, height).data;
        let text = "";
        for (let i = 0; i < out.length; i += 8192) text += String.fromCharCode(...out.subarray(i, i + 8192));
        return { width, height, pixels: text };
      },
      { items: fixture, scale, size },
    )
    .then((r) => ({ width: r.width, height: r.height, pixels: [...Buffer.from(r.pixels, "latin1")] }));
}

// What the geometry says of a logical point: a mark's colour (solid inside its stroke), the
// frame (well clear of every mark), or nothing to check (an edge, text, a translucent stroke).
function expected(p: Point): number[] | "frame" | null {
  let verdict: number[] | "frame" | null = "frame";
  const margin = 1.5;
  for (const a of fixture) {
    if (a.kind === "pixelate" || a.kind === "highlighter" || a.kind === "text") {
      const near =
        a.kind === "text"
          ? { x: a.at.x - 2, y: a.at.y - 2, width: 60, height: 30 }
          : a.kind === "pixelate"
            ? a.rect
            : null;
      if (
        near &&
        p.x > near.x - margin &&
        p.x < near.x + near.width + margin &&
        p.y > near.y - margin &&
        p.y < near.y + near.height + margin
      )
        return null;
      if (a.kind === "highlighter") {
        const d = distanceToSegment(p, a.points[0]!, a.points[1]!);
        if (d < sizeMeasures[a.size].highlighter / 2 + margin) return null;
      }
      continue;
    }
    const w = sizeMeasures[a.size].stroke;
    let d: number;
    let filledInside = false;
    if (a.kind === "rect") {
      const r = a.rect;
      const dx = Math.max(r.x - p.x, 0, p.x - (r.x + r.width));
      const dy = Math.max(r.y - p.y, 0, p.y - (r.y + r.height));
      const outside = Math.hypot(dx, dy);
      const inside = Math.min(p.x - r.x, r.x + r.width - p.x, p.y - r.y, r.y + r.height - p.y);
      d = outside > 0 ? outside : inside;
    } else if (a.kind === "ellipse") {
      const rx = a.rect.width / 2;
      const ry = a.rect.height / 2;
      const cx = a.rect.x + rx;
      const cy = a.rect.y + ry;
      const s = Math.hypot((p.x - cx) / rx, (p.y - cy) / ry);
      d = Math.abs(s - 1) * Math.min(rx, ry);
      if (Math.abs(s - 1) * Math.max(rx, ry) > w / 2 + margin && d > w / 2 + margin) d = Infinity;
      else if (d > w / 2 - margin) return null;
    } else if (a.kind === "arrow") {
      const shape = arrowGeometry(a.from, a.to, w, a.head)!;
      d = distanceToSegment(p, shape.shaft[0], shape.shaft[1]);
      for (const h of shape.heads) {
        d = Math.min(d, distanceToSegment(p, h.left, h.tip), distanceToSegment(p, h.tip, h.right));
        if (shape.filled) {
          d = Math.min(d, distanceToSegment(p, h.left, h.right));
          const cross = (u: Point, v: Point) => (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x);
          const s1 = cross(h.left, h.tip);
          const s2 = cross(h.tip, h.right);
          const s3 = cross(h.right, h.left);
          if ((s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0)) filledInside = true;
        }
      }
    } else if (a.kind === "pen") {
      // the smoothed path leaves the straight segments: only check well clear of it
      d = Math.min(distanceToSegment(p, a.points[0]!, a.points[1]!), distanceToSegment(p, a.points[1]!, a.points[2]!));
      if (d < 8) return null;
      continue;
    } else if (a.kind === "step") {
      // step: a solid disc, its number in the contrast colour and a soft shadow below
      d = Math.hypot(p.x - a.at.x, p.y - a.at.y);
      const r = sizeMeasures[a.size].stepRadius;
      if (d < r + 4) return null;
      continue;
    } else {
      continue;
    }
    if (filledInside || d < w / 2 - margin) verdict = colour(a.color);
    else if (d < w / 2 + margin) return null;
  }
  return verdict;
}

let browser: Browser;
let page: Page;
beforeAll(async () => {
  browser = await launch();
  page = await (await browser.newContext({ viewport: { width: 400, height: 300 } })).newPage();
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: toolkit });
});
afterAll(async () => {
  await browser?.close();
});

describe.each([1, 2])("painting at scale %i", (scale) => {
  it("matches the geometry, with exact pixel blocks and contrasting step digits", async () => {
    const { width, pixels } = await render(page, scale);
    const at = (x: number, y: number) => pixels.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
    let checked = 0;
    const wrong: string[] = [];
    for (let y = 0; y < size.height * scale; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const want = expected({ x: (x + 0.5) / scale, y: (y + 0.5) / scale });
        if (want === null) continue;
        const target = want === "frame" ? frameColour(x, y) : want;
        checked += 1;
        const got = at(x, y);
        if (got.some((c, i) => Math.abs(c - target[i]!) > 2)) wrong.push(`${x},${y}: ${got} != ${target}`);
      }
    }
    expect(wrong.slice(0, 10)).toEqual([]);
    expect(checked).toBeGreaterThan(size.width * size.height * scale * scale * 0.6);

    // pixel blocks: 12 logical points, averages of the frame pixels under them
    const block = 12 * scale;
    for (const [bx, by] of [
      [0, 0],
      [block, block],
      [48 * scale, 36 * scale],
    ]) {
      const x0 = 10 * scale + bx!;
      const y0 = 10 * scale + by!;
      const bw = Math.min(block, 60 * scale - x0);
      const bh = Math.min(block, 50 * scale - y0);
      const sum = [0, 0, 0];
      for (let y = 0; y < bh; y += 1)
        for (let x = 0; x < bw; x += 1) frameColour(x0 + x, y0 + y).forEach((c, i) => (sum[i]! += c));
      const mean = sum.map((c) => Math.round(c / (bw * bh)));
      for (const [dx, dy] of [
        [0, 0],
        [bw - 1, bh - 1],
      ])
        expect(at(x0 + dx!, y0 + dy!), `block at ${x0},${y0}`).toEqual(mean);
    }

    // step digits: black on yellow, white on blue, inside the disc
    const count = (cx: number, cy: number, test: (c: number[]) => boolean) => {
      let n = 0;
      for (let y = (cy - 10) * scale; y < (cy + 10) * scale; y += 1)
        for (let x = (cx - 10) * scale; x < (cx + 10) * scale; x += 1) if (test(at(x, y))) n += 1;
      return n;
    };
    expect(count(40, 150, (c) => c.every((v) => v < 40))).toBeGreaterThan(8 * scale * scale);
    expect(count(100, 150, (c) => c.every((v) => v > 215))).toBeGreaterThan(8 * scale * scale);
    expect(count(40, 150, (c) => c.every((v) => v > 215))).toBe(0);
  });
});
