// The video editor's timeline drags in headless Chromium with the fake backend: the divider and
// its stored height, the trim handles and the restore marks, scrubbing on the ruler, selection
// edges, snapping (and Ctrl stopping it), Escape cancelling a drag, and scrolling at the edges.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";
import { callsOf, emit, settleHeld } from "./support/imageEditorPage";

// A loaded machine runs several browsers at once: conditions get long deadlines.
vi.setConfig({ testTimeout: 180_000 });
const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 60_000, interval: 50 });

const session = {
  id: 7,
  name: "Recording",
  video: { durationMs: 10_000, width: 1280, height: 720 },
  project: null,
  recordingLayers: null,
};
const answered = [
  "window_title_bar",
  "present_editor",
  "video_preview_frame",
  "video_preview_timeline",
  "video_preview_transport",
  "video_preview_layers",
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

// Answers the page's session request and the preview's first report, so the transport is ready.
async function start(page: Page): Promise<void> {
  await poll(async () => (await callsOf(page, "video_editor_session")).length).toBe(1);
  await settleHeld(page, "video_editor_session", { revision: 1, phase: { kind: "ready", session } });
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
}

async function editor(): Promise<OpenedPage> {
  const init = [
    'window.pimoFake.hold("video_editor_session");',
    ...answered.map((c) => `window.pimoFake.answer(${JSON.stringify(c)}, null);`),
  ].join("\n");
  const o = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "editor.html", "video-editor", { init });
  opened.push(o);
  await start(o.page);
  return o;
}

const trackBox = async (page: Page) => (await page.locator("[data-clip]").boundingBox())!;
const boxOf = async (page: Page, name: string) =>
  (await page.getByRole("slider", { name, exact: true }).boundingBox())!;
const valueOf = async (page: Page, name: string) =>
  Number(await page.getByRole("slider", { name, exact: true }).getAttribute("aria-valuenow"));
const selectionOf = async (page: Page) =>
  (await page.locator("[data-selection]").count()) === 0
    ? null
    : [await valueOf(page, "Selection start"), await valueOf(page, "Selection end")];
const totalText = (page: Page) => page.locator("[class*=time]").first().textContent();
const lastTimeline = async (page: Page) =>
  (await callsOf(page, "video_preview_timeline")).at(-1) as {
    revision: number;
    segments: Array<{ startMs: number; endMs: number }>;
  };
type TransportCall = { playing: boolean; seek: { sourceMs: number; toleranceMs: number } | null };
const seeks = async (page: Page) =>
  ((await callsOf(page, "video_preview_transport")) as TransportCall[]).map((c) => c.seek);

// Presses at (x, y), moves to each point, and releases there unless `hold`.
async function drag(
  page: Page,
  from: { x: number; y: number },
  to: Array<{ x: number; y: number }>,
  hold = false,
): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (const p of to) await page.mouse.move(p.x, p.y, { steps: 4 });
  if (!hold) await page.mouse.up();
}

// A point on the track at `fraction` of the video's output.
const onTrack = async (page: Page, fraction: number, dx = 0) => {
  const box = await trackBox(page);
  return { x: box.x + box.width * fraction + dx, y: box.y + box.height / 2 };
};

describe("divider", () => {
  it("drags the timeline taller, keeps the height across a reload, holds it in a smaller window, and a double-click resets it", async () => {
    const { page } = await editor();
    const region = page.getByRole("region", { name: "Timeline" });
    const divider = page.getByRole("separator", { name: "Resize the timeline" });
    expect(await divider.getAttribute("title")).toBe("Drag to resize the timeline; double-click to reset");
    // a 1000-pixel window: min(196, 300)
    await poll(async () => (await region.boundingBox())!.height).toBe(196);
    const d = (await divider.boundingBox())!;
    const middle = { x: d.x + d.width / 2, y: d.y + d.height / 2 };
    await drag(page, middle, [{ x: middle.x, y: middle.y - 100 }]);
    await poll(async () => (await region.boundingBox())!.height).toBe(296);
    expect(await page.evaluate(() => localStorage.getItem("pimo-capture.editor.timelineHeight"))).toBe("296");
    // far past the top: held at 1000 − 340
    const taller = (await divider.boundingBox())!;
    await drag(page, { x: middle.x, y: taller.y + 4 }, [{ x: middle.x, y: 5 }]);
    await poll(async () => (await region.boundingBox())!.height).toBe(660);

    await page.reload();
    await start(page);
    await poll(async () => (await region.boundingBox())!.height).toBe(660);
    // a window 600 px tall holds it at 260, and its default is 180
    await page.setViewportSize({ width: 900, height: 600 });
    await poll(async () => (await region.boundingBox())!.height).toBe(260);
    await divider.dblclick();
    await poll(async () => (await region.boundingBox())!.height).toBe(180);
    expect(await page.evaluate(() => localStorage.getItem("pimo-capture.editor.timelineHeight"))).toBe("180");
  });
});

describe("trimming and restoring", () => {
  it("drags the start handle in, previewing the new first frame, cuts on release, and its restore mark brings the stretch back", async () => {
    const { page } = await editor();
    const handle = await boxOf(page, "Trim start");
    await drag(
      page,
      { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 },
      [await onTrack(page, 0.4)],
      true,
    );
    // while held: the part to cut shows striped and the preview shows 4 s, quickly
    await poll(
      async () => (await page.locator("[data-cut-preview]").count()) === 1 && (await seeks(page)).at(-1),
    ).toEqual({ sourceMs: 4000, toleranceMs: expect.any(Number) });
    expect((await seeks(page)).at(-1)!.toleranceMs).toBeGreaterThan(0);
    expect(await lastTimeline(page)).toMatchObject({ revision: 1 });
    await page.mouse.up();
    await poll(() => lastTimeline(page)).toMatchObject({ revision: 2, segments: [{ startMs: 4000, endMs: 10_000 }] });
    await poll(() => totalText(page)).toMatch(/ \/ 0:06\.0$/);
    expect(await page.locator("[data-cut-preview]").count()).toBe(0);
    // the drag ends with an exact seek to the frame it showed
    expect((await seeks(page)).filter((s) => s?.toleranceMs === 0).at(-1)).toEqual({ sourceMs: 4000, toleranceMs: 0 });

    const mark = page.getByRole("button", { name: "Restore 0:04.0 cut here" });
    expect(await mark.getAttribute("title")).toBe("0:04.0 cut here · click to restore");
    // the mark of a cut at the very start stands just outside the track
    expect((await mark.boundingBox())!.x + 5).toBeCloseTo((await trackBox(page)).x - 7, 0);
    await mark.click();
    await poll(() => lastTimeline(page)).toMatchObject({ revision: 3, segments: [{ startMs: 0, endMs: 10_000 }] });
    await poll(() => totalText(page)).toMatch(/ \/ 0:10\.0$/);
    expect(await page.getByRole("button", { name: /^Restore / }).count()).toBe(0);
  });

  it("drags the end handle in to cut the tail, with a restore mark after the track; a handle released where it started cuts nothing", async () => {
    const { page } = await editor();
    const end = await boxOf(page, "Trim end");
    const centre = { x: end.x + end.width / 2, y: end.y + end.height / 2 };
    await drag(page, centre, [await onTrack(page, 0.75)], true);
    // the frame shown is the one before the new end
    await poll(async () => (await seeks(page)).at(-1)?.sourceMs).toBe(7499);
    await page.mouse.up();
    await poll(() => lastTimeline(page)).toMatchObject({ revision: 2, segments: [{ startMs: 0, endMs: 7500 }] });
    const mark = page.getByRole("button", { name: "Restore 0:02.5 cut here" });
    const track = await trackBox(page);
    expect((await mark.boundingBox())!.x + 5).toBeCloseTo(track.x + track.width + 7, 0);

    // with the playhead away from the end (it snaps there too), pressing and releasing the
    // handle in place leaves the cut as it is
    await drag(page, await onTrack(page, 0.2), []);
    await poll(() => totalText(page)).toBe("0:01.5 / 0:07.5");
    const again = await boxOf(page, "Trim end");
    await drag(page, { x: again.x + again.width - 1, y: again.y + again.height / 2 }, []);
    await poll(async () => await page.locator("[data-drag]").count()).toBe(0);
    expect((await lastTimeline(page)).revision).toBe(2);
  });
});

describe("ruler and selection", () => {
  it("scrubs along the ruler with a tolerance, then seeks exactly where it was let go", async () => {
    const { page } = await editor();
    const track = await trackBox(page);
    const y = track.y - 14;
    await drag(page, { x: track.x + track.width * 0.3, y }, [{ x: track.x + track.width * 0.6, y }]);
    await poll(() => totalText(page)).toBe("0:06.0 / 0:10.0");
    const all = await seeks(page);
    expect(all[0]).toEqual({ sourceMs: 3000, toleranceMs: expect.any(Number) });
    expect(all[0]!.toleranceMs).toBeGreaterThan(0);
    expect(all.at(-1)).toEqual({ sourceMs: 6000, toleranceMs: 0 });
    expect(await page.locator("[data-selection]").count()).toBe(0);
  });

  it("snaps a selection's end to the playhead within 8 px, not while Ctrl is held, and drags a selection edge", async () => {
    const { page } = await editor();
    // the playhead at 5 s
    const half = await onTrack(page, 0.5);
    await drag(page, half, []);
    await poll(() => totalText(page)).toBe("0:05.0 / 0:10.0");

    const near = await onTrack(page, 0.5, 5);
    await drag(page, await onTrack(page, 0.2), [near], true);
    await poll(() => page.locator("[data-snap-guide]").count()).toBe(1);
    await page.mouse.up();
    await poll(() => selectionOf(page)).toEqual([2000, 5000]);

    // from 1 s, away from the selection's handles
    await page.keyboard.down("Control");
    await drag(page, await onTrack(page, 0.1), [near]);
    await page.keyboard.up("Control");
    await poll(async () => (await selectionOf(page))?.[1]).toBeGreaterThan(5030);
    expect((await selectionOf(page))![0]).toBe(1000);

    // the end handle moves the end; the start stays
    const handle = await boxOf(page, "Selection end");
    await drag(page, { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }, [await onTrack(page, 0.7)]);
    await poll(() => selectionOf(page)).toEqual([1000, 7000]);
  });

  it("Escape or the window losing focus during a selection drag gives back the selection from before the press; the release does nothing more", async () => {
    const { page } = await editor();
    await drag(page, await onTrack(page, 0.2), [await onTrack(page, 0.4)]);
    await poll(() => selectionOf(page)).toEqual([2000, 4000]);
    await drag(page, await onTrack(page, 0.6), [await onTrack(page, 0.8)], true);
    await poll(() => selectionOf(page)).toEqual([6000, 8000]);
    await page.keyboard.press("Escape");
    await poll(() => selectionOf(page)).toEqual([2000, 4000]);
    await page.mouse.move((await onTrack(page, 0.9)).x, (await onTrack(page, 0.9)).y);
    await page.mouse.up();
    expect(await selectionOf(page)).toEqual([2000, 4000]);
    // so does the window losing focus
    await drag(page, await onTrack(page, 0.6), [await onTrack(page, 0.8)], true);
    await poll(() => selectionOf(page)).toEqual([6000, 8000]);
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await poll(() => selectionOf(page)).toEqual([2000, 4000]);
    await page.mouse.up();
    // a press that moves 3 px is a click: it clears the selection and seeks to where it pressed
    await drag(page, await onTrack(page, 0.3), [await onTrack(page, 0.3, 3)]);
    await poll(() => selectionOf(page)).toBeNull();
    await poll(() => totalText(page)).toBe("0:03.0 / 0:10.0");
  });

  it("Ctrl+= keeps the playhead where it is on screen, and the middle's time when the playhead is out of sight", async () => {
    const { page } = await editor();
    await drag(page, await onTrack(page, 0.3), []);
    await poll(() => totalText(page)).toBe("0:03.0 / 0:10.0");
    const playheadX = async () => (await page.locator("[data-playhead]").boundingBox())!.x;
    const atFit = await playheadX();
    await page.keyboard.press("Control+=");
    await poll(() => page.getByRole("slider", { name: "Timeline zoom" }).getAttribute("aria-valuetext")).toBe("1.5×");
    await poll(async () => Math.abs((await playheadX()) - atFit)).toBeLessThan(2);

    // scrolled to the end, the playhead is out of sight
    const scroller = page.locator("[data-clip]").locator("xpath=../..");
    await scroller.evaluate((e) => (e.scrollLeft = e.scrollWidth));
    const middleTime = async () => {
      const [left, width] = await scroller.evaluate((e) => [e.getBoundingClientRect().left, e.clientWidth]);
      const track = await trackBox(page);
      return ((left! + width! / 2 - track.x) / track.width) * 10_000;
    };
    await poll(async () => (await playheadX()) < (await scroller.boundingBox())!.x).toBe(true);
    const before = await middleTime();
    await page.keyboard.press("Control+=");
    await poll(() => page.getByRole("slider", { name: "Timeline zoom" }).getAttribute("aria-valuetext")).toBe("2.3×");
    await poll(async () => Math.abs((await middleTime()) - before)).toBeLessThan(20);
  });

  it("scrolls a zoomed timeline while a selection is dragged against its right side, and follows the playhead", async () => {
    const { page } = await editor();
    const zoomIn = page.getByRole("button", { name: "Zoom in" });
    // up to the largest zoom, where a second spans 400 px
    while (await zoomIn.isEnabled()) await zoomIn.click();
    const scroller = page.locator("[data-clip]").locator("xpath=../..");
    const view = (await page.getByRole("region", { name: "Timeline" }).boundingBox())!;
    const y = (await onTrack(page, 0)).y;
    await drag(page, { x: view.x + 100, y }, [{ x: view.x + view.width - 10, y }], true);
    await poll(() => scroller.evaluate((e) => e.scrollLeft)).toBeGreaterThan(300);
    await page.mouse.up();
    // the selection followed the view past what was first in sight (a fifth of the video)
    await poll(async () => (await selectionOf(page))?.[1]).toBeGreaterThan(2500);
    // End and Home bring the view along to the playhead
    await page.keyboard.press("End");
    const inSight = async () => {
      const [playhead, view] = [
        (await page.locator("[data-playhead]").boundingBox())!,
        (await scroller.boundingBox())!,
      ];
      return playhead.x >= view.x && playhead.x <= view.x + view.width;
    };
    await poll(inSight).toBe(true);
    expect(await scroller.evaluate((e) => e.scrollLeft)).toBeGreaterThan(1000);
    await page.keyboard.press("Home");
    await poll(() => scroller.evaluate((e) => e.scrollLeft)).toBe(0);
  });
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-video-editor-artefacts");
mkdirSync(artefacts, { recursive: true });

describe("pictures", () => {
  it.each(["light", "dark"] as const)(
    "saves the timeline with cuts, a selection and a trim being dragged as a PNG (%s)",
    async (scheme) => {
      const { page } = await editor();
      await page.emulateMedia({ colorScheme: scheme });
      await drag(page, await onTrack(page, 0.4), [await onTrack(page, 0.5)]);
      await page.keyboard.press("Delete");
      await poll(() => totalText(page)).toMatch(/ \/ 0:09\.0$/);
      await drag(page, await onTrack(page, 0.6), [await onTrack(page, 0.75)]);
      const end = await boxOf(page, "Trim end");
      await drag(page, { x: end.x + end.width / 2, y: end.y + end.height / 2 }, [await onTrack(page, 0.9)], true);
      await page.locator("[data-cut-preview]").waitFor();
      await page.screenshot({ path: join(artefacts, `video-editor-timeline-${scheme}.png`), animations: "disabled" });
      await page.mouse.up();
    },
  );
});
