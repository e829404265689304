// The video editor timeline's annotation rows and camera row in headless Chromium with the fake
// backend: clips moved and resized by pointer, camera-off ranges trimmed, their clamps and snaps,
// checked in the project that Save sends, with undo and Escape.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { RecordingLayers } from "../src/ipc/bindings";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";
import { callsOf, emit, settleHeld } from "./support/imageEditorPage";

// A loaded machine runs several browsers at once: conditions get long deadlines.
vi.setConfig({ testTimeout: 180_000 });
const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 60_000, interval: 50 });

const defaults: RecordingLayers = {
  camera: { visible: true, corner: "bottomRight", size: 22, shape: "rounded", mirror: false },
  cursor: true,
  cursorSize: 100,
  clicks: true,
  spotlight: false,
  keyboard: false,
  keyboardCorner: "bottomLeft",
  keyboardSize: 100,
};
const arrow = (id: string) => ({
  kind: "arrow",
  id,
  color: "#ff3b30",
  size: "m",
  from: { x: 100, y: 100 },
  to: { x: 300, y: 200 },
  head: "filled",
});
// On a 10-s video: a1 (1–3 s) and a2 (5–6 s) on the top row, a3 (2–4 s) below; the camera off
// at 7–8 s and 9–9.6 s.
const stored = {
  version: 1,
  durationMs: 10_000,
  segments: [{ start: 0, end: 10_000 }],
  overlays: [
    { annotation: arrow("a1"), span: { start: 1000, end: 3000 }, lane: 0 },
    {
      annotation: {
        kind: "rect",
        id: "a2",
        color: "#34c759",
        size: "m",
        rect: { x: 10, y: 10, width: 50, height: 50 },
      },
      span: { start: 5000, end: 6000 },
      lane: 0,
    },
    {
      annotation: {
        kind: "text",
        id: "a3",
        at: { x: 40, y: 40 },
        text: "Look here\nsecond line",
        color: "#ffcc00",
        size: "m",
      },
      span: { start: 2000, end: 4000 },
      lane: 1,
    },
  ],
  layers: {
    ...defaults,
    camera: {
      ...defaults.camera!,
      hidden: [
        { startMs: 7000, endMs: 8000 },
        { startMs: 9000, endMs: 9600 },
      ],
    },
  },
  originalLayers: defaults,
};
const session = {
  id: 7,
  name: "Recording",
  video: { durationMs: 10_000, width: 1280, height: 720 },
  project: JSON.stringify(stored),
  recordingLayers: { defaults, keyboardCaptured: false, cameraSourceSize: { width: 640, height: 480 }, warnings: [] },
};
const answered = [
  "window_title_bar",
  "present_editor",
  "video_preview_frame",
  "video_preview_timeline",
  "video_preview_transport",
  "video_preview_layers",
  "save_video_project",
];

let browser: Browser;
let opened: OpenedPage[] = [];

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  for (const o of opened) {
    expect(o.errors).toEqual([]);
    await o.close();
  }
  opened = [];
});

// The editor with a stored project, its preview ready, and by default a timeline tall enough for
// the rows.
async function editor(project: object = stored, height = 320): Promise<Page> {
  const init = [
    `localStorage.setItem("pimo-capture.editor.timelineHeight", "${height}");`,
    'window.pimoFake.hold("video_editor_session");',
    ...answered.map((c) => `window.pimoFake.answer(${JSON.stringify(c)}, null);`),
  ].join("\n");
  const o = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "editor.html", "video-editor", { init });
  opened.push(o);
  const page = o.page;
  await poll(async () => (await callsOf(page, "video_editor_session")).length).toBe(1);
  await settleHeld(page, "video_editor_session", {
    revision: 1,
    phase: { kind: "ready", session: { ...session, project: JSON.stringify(project) } },
  });
  await poll(async () => (await callsOf(page, "video_preview_timeline")).length).toBe(1);
  await emit(page, "video-preview-changed", {
    session: 7,
    revision: 1,
    sequence: 0,
    phase: "paused",
    clock: { outputMs: 0, rate: 0, hostMs: 0, sentHostMs: 0 },
    cameraVisible: false,
    error: null,
  });
  await poll(() => page.getByRole("button", { name: "Play" }).isEnabled()).toBe(true);
  return page;
}

interface Saved {
  overlays: Array<{ annotation: { id: string }; span: { start: number; end: number }; lane: number }>;
  layers: { camera: { hidden?: Array<{ startMs: number; endMs: number }> } };
}

async function save(page: Page): Promise<Saved> {
  const before = (await callsOf(page, "save_video_project")).length;
  await page.keyboard.press("Control+s");
  await poll(async () => (await callsOf(page, "save_video_project")).length).toBe(before + 1);
  return JSON.parse(
    ((await callsOf(page, "save_video_project")) as Array<{ project: string }>).at(-1)!.project,
  ) as Saved;
}
const rows = (saved: Saved) =>
  Object.fromEntries(saved.overlays.map((o) => [o.annotation.id, [o.span.start, o.span.end, o.lane]]));

// Where on screen: the x of an output time, and the parts of a clip or camera-off block.
const xOf = async (page: Page, ms: number) => {
  const track = (await page.locator("[data-clip]").boundingBox())!;
  return track.x + (track.width * ms) / 10_000;
};
const msPerPixel = async (page: Page) => 10_000 / (await page.locator("[data-clip]").boundingBox())!.width;
type Grip = "body" | "start" | "end";
async function grip(page: Page, selector: string, where: Grip) {
  const box = (await page.locator(selector).boundingBox())!;
  const x = where === "start" ? box.x + 2 : where === "end" ? box.x + box.width - 2 : box.x + box.width / 2;
  return { x, y: box.y + box.height / 2 };
}

async function drag(
  page: Page,
  from: { x: number; y: number },
  to: { x: number; y: number },
  hold = false,
): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 6 });
  if (!hold) await page.mouse.up();
}

// Each case grabs a1 at 2 s (the middle of its clip) or an edge and lets go `dx` ms (or at the
// output time `at`) and `rows` rows away, optionally holding a key; then the saved spans.
interface Case {
  what: string;
  grip: Grip;
  to: { at?: number; dx?: number; px?: number; rows?: number };
  key?: "Shift" | "Control";
  expected: Record<string, [number, number, number]>;
}
const clipCases: Case[] = [
  { what: "a move keeps the length", grip: "body", to: { dx: 750 }, expected: { a1: [1750, 3750, 0] } },
  {
    what: "a move past the end is held at the end",
    grip: "body",
    to: { dx: 9000 },
    expected: { a1: [8000, 10_000, 0] },
  },
  { what: "a move past the start is held at 0", grip: "body", to: { dx: -5000 }, expected: { a1: [0, 2000, 0] } },
  // the start lands 4 px after the camera-off range's start, and snaps onto it
  {
    what: "a move snaps its start to a camera-off edge",
    grip: "body",
    to: { dx: 6000, px: 4 },
    expected: { a1: [7000, 9000, 0] },
  },
  {
    what: "a move snaps its end to another clip's start",
    grip: "body",
    to: { dx: 2000, px: -4 },
    expected: { a1: [3000, 5000, 0] },
  },
  // a3 holds row 1 at that time: the row below is tried first, a new one
  {
    what: "a move onto a busy row takes the free row below",
    grip: "body",
    to: { rows: 1 },
    expected: { a1: [1000, 3000, 2], a3: [2000, 4000, 1] },
  },
  {
    what: "a move onto a row free at the new time shares that row",
    grip: "body",
    to: { dx: 4500, rows: 1 },
    expected: { a1: [5500, 7500, 1], a3: [2000, 4000, 1] },
  },
  {
    what: "with Shift only the row changes",
    grip: "body",
    to: { dx: 1500, rows: 2 },
    key: "Shift",
    expected: { a1: [1000, 3000, 2] },
  },
  {
    what: "a resized end stops at the next clip on its row",
    grip: "end",
    to: { at: 5800 },
    expected: { a1: [1000, 5000, 0] },
  },
  { what: "a resized end", grip: "end", to: { at: 4500 }, expected: { a1: [1000, 4500, 0] } },
  { what: "a resized start keeps 100 ms", grip: "start", to: { at: 6000 }, expected: { a1: [2900, 3000, 0] } },
  {
    what: "a resized start snaps to the playhead at 0",
    grip: "start",
    to: { at: 0, px: 5 },
    expected: { a1: [0, 3000, 0] },
  },
];

describe("annotation rows", () => {
  it("shows one clip per annotation on its row, labelled, with its times in the tooltip", async () => {
    const page = await editor();
    const clip = page.getByRole("button", { name: "Look here" });
    expect(await clip.getAttribute("title")).toBe(
      "Look here · 0:02.0 – 0:04.0\nHigher rows draw on top: drag up or down, or Alt+↑ Alt+↓",
    );
    expect(
      await page
        .locator("[data-overlay]")
        .evaluateAll((list) => list.map((e) => [e.getAttribute("aria-label"), e.getAttribute("data-lane")])),
    ).toEqual([
      ["Arrow", "0"],
      ["Box", "0"],
      ["Look here", "1"],
    ]);
    const [a1, a3] = [(await page.locator('[data-overlay="a1"]').boundingBox())!, (await clip.boundingBox())!];
    expect(a3.y - a1.y).toBeCloseTo(24, 0);
    expect(a1.x).toBeCloseTo(await xOf(page, 1000), 0);
    expect(a1.width).toBeCloseTo((await xOf(page, 3000)) - (await xOf(page, 1000)), 0);
  });

  it.each(clipCases)("$what", async ({ grip: where, to, key, expected }) => {
    const page = await editor();
    const from = await grip(page, '[data-overlay="a1"]', where);
    const lane = (await page.locator('[data-overlay="a1"]').boundingBox())!.height + 3;
    const base = to.at !== undefined ? await xOf(page, to.at) : from.x + (to.dx ?? 0) / (await msPerPixel(page));
    if (key) await page.keyboard.down(key);
    await drag(page, from, { x: base + (to.px ?? 0), y: from.y + (to.rows ?? 0) * lane });
    if (key) await page.keyboard.up(key);
    await poll(() => page.locator("[data-drag]").count()).toBe(0);
    expect(rows(await save(page))).toMatchObject(expected);
  });

  it("a snapping move shows its guide down through the rows; Ctrl stops the snap", async () => {
    const page = await editor();
    const from = await grip(page, '[data-overlay="a1"]', "body");
    await drag(page, from, { x: from.x + 6000 / (await msPerPixel(page)) + 4, y: from.y }, true);
    const guide = page.locator("[data-snap-guide]");
    await poll(async () => (await guide.boundingBox())?.x).toBeCloseTo(await xOf(page, 7000), 0);
    const [line, clip] = [(await guide.boundingBox())!, (await page.locator('[data-overlay="a1"]').boundingBox())!];
    expect(line.y + line.height).toBeGreaterThan(clip.y + clip.height);
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await poll(() => guide.count()).toBe(0);

    await page.keyboard.down("Control");
    await drag(page, from, { x: from.x + 6000 / (await msPerPixel(page)) + 4, y: from.y });
    await page.keyboard.up("Control");
    const [start, end] = rows(await save(page)).a1!;
    expect(start).toBeGreaterThan(7010);
    expect(end! - start!).toBe(2000);
  });

  it("shows a spare row while moving; Escape drops the move; a release makes one step that Ctrl+Z undoes; a click moves nothing", async () => {
    const page = await editor();
    const from = await grip(page, '[data-overlay="a1"]', "body");
    await drag(page, from, { x: from.x + 200, y: from.y + 48 }, true);
    await poll(() => page.locator("[data-spare-row]").count()).toBe(1);
    await poll(() => page.locator('[data-overlay="a1"]').getAttribute("data-lane")).toBe("2");
    await page.keyboard.press("Escape");
    await poll(() => page.locator('[data-overlay="a1"]').getAttribute("data-lane")).toBe("0");
    await page.mouse.up();
    expect(await page.locator("[data-spare-row]").count()).toBe(0);
    // a click on a clip only selects it: there is nothing to save
    await drag(page, from, from);
    await poll(() => page.locator('[data-overlay="a1"]').getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByRole("button", { name: "Undo" }).first().isEnabled()).toBe(false);

    await drag(page, from, { x: from.x + 200, y: from.y });
    const moved = rows(await save(page)).a1!;
    expect(moved[0]).toBeGreaterThan(1000);
    await page.keyboard.press("Control+z");
    expect(rows(await save(page)).a1).toEqual([1000, 3000, 0]);
  });

  it("scrolls the rows while a clip is held at their bottom, fading the edges with more beyond, and drops it on a new last row", async () => {
    // eight rows at once in the shortest timeline
    const eight = {
      ...stored,
      overlays: Array.from({ length: 8 }, (_, i) => ({
        annotation: arrow(`a${i + 1}`),
        span: { start: 0, end: 2000 },
        lane: i,
      })),
    };
    const page = await editor(eight, 156);
    const lanes = page.locator("[data-lanes]");
    await poll(async () => [
      await lanes.getAttribute("data-more-above"),
      await lanes.getAttribute("data-more-below"),
    ]).toEqual([null, ""]);
    const box = (await lanes.boundingBox())!;
    const from = await grip(page, '[data-overlay="a1"]', "body");
    await drag(page, from, { x: from.x, y: box.y + box.height - 4 }, true);
    await poll(() => page.locator('[data-overlay="a1"]').getAttribute("data-lane")).toBe("8");
    expect(await lanes.getAttribute("data-more-above")).toBe("");
    await page.mouse.up();
    const saved = rows(await save(page));
    expect([saved.a1![2], saved.a2![2], saved.a8![2]]).toEqual([7, 0, 6]);
  });

  it("a press on empty row space clears the selection and seeks there", async () => {
    const page = await editor();
    const track = (await page.locator("[data-clip]").boundingBox())!;
    await drag(
      page,
      { x: await xOf(page, 2000), y: track.y + track.height / 2 },
      { x: await xOf(page, 4000), y: track.y + track.height / 2 },
    );
    await poll(() => page.locator("[data-selection]").count()).toBe(1);
    const lane = (await page.locator('[data-overlay="a2"]').boundingBox())!;
    const at = { x: await xOf(page, 8500), y: lane.y + lane.height / 2 };
    await drag(page, at, at);
    await poll(() => page.locator("[data-selection]").count()).toBe(0);
    await poll(async () => ((await callsOf(page, "video_preview_transport")).at(-1) as { seek: unknown }).seek).toEqual(
      { sourceMs: 8500, toleranceMs: 0 },
    );
  });
});

describe("camera row", () => {
  it("reads Camera hidden while the camera is off throughout", async () => {
    const page = await editor({
      ...stored,
      layers: { ...stored.layers, camera: { ...stored.layers.camera, visible: false } },
    });
    await page.locator("[data-camera-row]").getByText("Camera hidden", { exact: true }).waitFor();
    expect(await page.locator("[data-camera-row]").getAttribute("data-off")).toBe("");
  });

  it("shows the camera-off ranges as named blocks; a press on a body selects one and seeks to it", async () => {
    const page = await editor();
    await page.locator("[data-camera-row]").getByText("Camera", { exact: true }).waitFor();
    const block = page.getByRole("button", { name: "Camera off, 0:07.0 to 0:08.0" });
    expect(await block.getAttribute("title")).toBe(
      "Camera off · 0:07.0 – 0:08.0\nDrag an end to change it; Delete turns the camera back on",
    );
    await block.click();
    await poll(() => block.getAttribute("aria-pressed")).toBe("true");
    await poll(() => page.getByRole("button", { name: "Turn camera on here" }).isEnabled()).toBe(true);
    await poll(async () =>
      (await callsOf(page, "video_preview_transport")).some(
        (c) => (c as { seek: { sourceMs: number } | null }).seek?.sourceMs === 7000,
      ),
    ).toBe(true);
    // Delete turns the camera back on there
    await page.keyboard.press("Delete");
    await poll(() => block.count()).toBe(0);
    expect((await save(page)).layers.camera.hidden).toEqual([{ startMs: 9000, endMs: 9600 }]);
  });

  const trims: Array<[string, Grip, number, number, Array<{ startMs: number; endMs: number }>]> = [
    [
      "the start dragged earlier",
      "start",
      6500,
      0,
      [
        { startMs: 6500, endMs: 8000 },
        { startMs: 9000, endMs: 9600 },
      ],
    ],
    [
      "the end stops 1 ms before the next range",
      "end",
      9300,
      0,
      [
        { startMs: 7000, endMs: 8999 },
        { startMs: 9000, endMs: 9600 },
      ],
    ],
    [
      "the end past the start keeps 100 ms",
      "end",
      5000,
      0,
      [
        { startMs: 7000, endMs: 7100 },
        { startMs: 9000, endMs: 9600 },
      ],
    ],
    [
      "the start snaps to an annotation's end",
      "start",
      6000,
      4,
      [
        { startMs: 6000, endMs: 8000 },
        { startMs: 9000, endMs: 9600 },
      ],
    ],
  ];
  it.each(trims)("trims a camera-off range: %s", async (_, where, at, px, expected) => {
    const page = await editor();
    const from = await grip(page, '[data-off-index="0"]', where);
    await drag(page, from, { x: (await xOf(page, at)) + px, y: from.y }, true);
    // the preview follows the dragged edge
    await poll(
      async () =>
        ((await callsOf(page, "video_preview_transport")).at(-1) as { seek: { toleranceMs: number } | null }).seek
          ?.toleranceMs ?? 0,
    ).toBeGreaterThan(0);
    await page.mouse.up();
    expect((await save(page)).layers.camera.hidden).toEqual(expected);
  });
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-video-editor-artefacts");
mkdirSync(artefacts, { recursive: true });

describe("pictures", () => {
  it.each(["light", "dark"] as const)(
    "saves the timeline with its rows and a clip being moved as a PNG (%s)",
    async (scheme) => {
      const page = await editor();
      await page.emulateMedia({ colorScheme: scheme });
      await page.getByRole("button", { name: "Camera off, 0:09.0 to 0:09.6" }).click();
      const from = await grip(page, '[data-overlay="a2"]', "body");
      await drag(page, from, { x: from.x + 60, y: from.y + 48 }, true);
      await page.locator("[data-spare-row]").waitFor();
      await page.screenshot({
        path: join(artefacts, `video-editor-timeline-rows-${scheme}.png`),
        animations: "disabled",
      });
      await page.mouse.up();
    },
  );
});
