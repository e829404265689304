// The video editor page in headless Chromium with the fake backend standing in for the core and
// the native preview: the session by revision, the placement before the timeline, the transport
// held until the preview's first report, the timeline's seeking, selecting and zooming, and saving.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { EditorSessionView } from "../src/editor/session";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";
import { callsOf, emit, settleHeld } from "./support/imageEditorPage";

// A loaded machine runs several browsers at once: conditions get long deadlines.
vi.setConfig({ testTimeout: 180_000 });
const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 60_000, interval: 50 });

const session = (extra: Partial<EditorSessionView> = {}): EditorSessionView => ({
  id: 7,
  name: "Recording 2026-12-15",
  video: { durationMs: 10_000, width: 1280, height: 720 },
  project: null,
  recordingLayers: null,
  ...extra,
});
const ready = (view: EditorSessionView, revision = 1) => ({ revision, phase: { kind: "ready", session: view } });

const answered = [
  "window_title_bar",
  "editor_leave_request",
  "complete_editor_leave",
  "present_editor",
  "video_preview_frame",
  "video_preview_timeline",
  "video_preview_transport",
  "video_preview_layers",
  "save_video_project",
  "reveal_editor_video",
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

// Opens the page; `held` commands wait for the test; `state` answers `video_editor_session`
// (null leaves it open).
async function editor(options: { state?: unknown; held?: string[] } = {}): Promise<Page> {
  const init = [
    'window.pimoFake.hold("video_editor_session");',
    ...answered.map((command) =>
      options.held?.includes(command)
        ? `window.pimoFake.hold(${JSON.stringify(command)});`
        : `window.pimoFake.answer(${JSON.stringify(command)}, null);`,
    ),
  ].join("\n");
  const o = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "editor.html", "video-editor", { init });
  opened.push(o);
  await poll(async () => (await callsOf(o.page, "video_editor_session")).length).toBe(1);
  if (options.state !== null) await settleHeld(o.page, "video_editor_session", options.state ?? ready(session()));
  return o.page;
}

// The preview's report of timeline `revision`, having applied transport request `sequence`.
const report = (page: Page, revision: number, sequence: number, phase = "paused", outputMs = 0) =>
  emit(page, "video-preview-changed", {
    session: 7,
    revision,
    sequence,
    phase,
    clock: { outputMs, rate: 0, hostMs: 0, sentHostMs: 0 },
    cameraVisible: false,
    error: null,
  });

const playButton = (page: Page) => page.getByRole("button", { name: /^(Play|Pause)$/ });
const timeText = (page: Page) => page.locator("[class*=time]").first().textContent();
const timeline = (page: Page) => page.getByRole("region", { name: "Timeline" });

// A page whose preview has its timeline and has reported once.
async function playable(): Promise<Page> {
  const page = await editor();
  await poll(async () => (await callsOf(page, "video_preview_timeline")).length).toBe(1);
  await report(page, 1, 0);
  await poll(() => playButton(page).isEnabled()).toBe(true);
  return page;
}

// Presses on the timeline's track at `from` (a fraction of its width) and releases at `to`.
async function dragOnTimeline(page: Page, from: number, to: number): Promise<void> {
  const box = (await page.locator("[data-clip]").boundingBox())!;
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  if (to !== from) await page.mouse.move(box.x + box.width * to, y, { steps: 4 });
  await page.mouse.up();
}

describe("session", () => {
  it("shows only a newer state: a late answer of a lower revision is ignored", async () => {
    const page = await editor({ state: null });
    await page.getByText("Opening video…").waitFor();
    await emit(page, "video-editor-opened", { state: ready(session(), 2) });
    await settleHeld(page, "video_editor_session", { revision: 1, phase: { kind: "failed", message: "stale" } });
    await timeline(page).waitFor();
    await emit(page, "video-editor-opened", {
      state: { revision: 3, phase: { kind: "failed", message: "The file is gone" } },
    });
    await page.getByRole("alert").getByText("Couldn't open the video").waitFor();
    await page.getByText("The file is gone").waitFor();
    expect(await page.getByText("stale").count()).toBe(0);
    expect(await page.title()).toBe("Pimo Capture Editor");
  });
});

describe("preview", () => {
  it("sends the timeline only after the first visible placement, and cuts the page open there", async () => {
    const page = await editor({ held: ["video_preview_frame"] });
    await poll(async () => (await callsOf(page, "video_preview_frame")).length).toBeGreaterThan(0);
    expect(await page.evaluate(() => document.body.dataset.nativeVideo)).toBe("true");
    const [frame] = (await callsOf(page, "video_preview_frame")) as Array<{
      session: number;
      rect: { width: number; height: number };
      hidden: boolean;
    }>;
    expect(frame!.session).toBe(7);
    expect(frame!.hidden).toBe(false);
    expect(frame!.rect.width / frame!.rect.height).toBeCloseTo(1280 / 720, 2);
    // the placement is still unanswered: no timeline may go yet
    expect(await callsOf(page, "video_preview_timeline")).toEqual([]);
    expect(
      await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>("[data-hole]")].map((e) =>
          e.style.clipPath.startsWith("polygon(evenodd"),
        ),
      ),
    ).toEqual([true, true]);
    await settleHeld(page, "video_preview_frame", null);
    await poll(() => callsOf(page, "video_preview_timeline")).toEqual([
      { session: 7, revision: 1, segments: [{ startMs: 0, endMs: 10_000 }], layers: null },
    ]);
  });

  it("tells the preview the page is hidden, and placed again once it shows", async () => {
    const page = await playable();
    const hiddenFlags = async () =>
      ((await callsOf(page, "video_preview_frame")) as Array<{ hidden: boolean }>).map((c) => c.hidden);
    const before = (await hiddenFlags()).length;
    const show = (state: "hidden" | "visible") =>
      page.evaluate((state) => {
        Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    await show("hidden");
    await poll(async () => (await hiddenFlags()).slice(before)).toEqual([true]);
    await show("visible");
    await poll(async () => (await hiddenFlags()).slice(before)).toEqual([true, false]);
  });

  it("holds Play and seeks until the first report, then sends one exact seek; other revisions' reports do nothing", async () => {
    const page = await editor();
    await poll(async () => (await callsOf(page, "video_preview_timeline")).length).toBe(1);
    expect(await playButton(page).isDisabled()).toBe(true);
    await page.getByText("Preparing preview…").waitFor();
    await dragOnTimeline(page, 0.5, 0.5);
    await poll(() => timeText(page)).toBe("0:05.0 / 0:10.0");
    await report(page, 2, 0);
    await report(page, 1, 0, "loading");
    expect(await callsOf(page, "video_preview_transport")).toEqual([]);
    expect(await playButton(page).isDisabled()).toBe(true);
    await report(page, 1, 0);
    await poll(() => callsOf(page, "video_preview_transport")).toEqual([
      { session: 7, sequence: 1, playing: false, seek: { sourceMs: 5000, toleranceMs: 0 } },
    ]);
    await poll(() => playButton(page).isEnabled()).toBe(true);
    await page.keyboard.press("Space");
    await poll(() => playButton(page).getAttribute("aria-label")).toBe("Pause");
    await page.keyboard.press("Space");
    await poll(async () =>
      (await callsOf(page, "video_preview_transport")).map((c) => [
        (c as { sequence: number }).sequence,
        (c as { playing: boolean }).playing,
        (c as { seek: unknown }).seek,
      ]),
    ).toEqual([
      [1, false, { sourceMs: 5000, toleranceMs: 0 }],
      [2, true, null],
      [3, false, null],
    ]);
  });

  it("shows the preview's failure, and its error text when it has one", async () => {
    const page = await playable();
    await report(page, 1, 0, "failed");
    await page.getByRole("alert").getByText("This video can't be played here.").waitFor();
    expect(await playButton(page).isDisabled()).toBe(true);
    await emit(page, "video-preview-changed", {
      session: 7,
      revision: 1,
      sequence: 0,
      phase: "failed",
      clock: { outputMs: 0, rate: 0, hostMs: 0, sentHostMs: 0 },
      cameraVisible: false,
      error: "No decoder for this video",
    });
    await page.getByRole("alert").getByText("No decoder for this video").waitFor();
    // a later report of the same timeline makes the preview ready again
    await report(page, 1, 0);
    await poll(() => playButton(page).isEnabled()).toBe(true);
  });

  it("stops at the last playable position when the preview reports the end", async () => {
    const page = await playable();
    await playButton(page).click();
    await report(page, 1, 1, "ended", 10_000);
    await poll(() => playButton(page).getAttribute("aria-label")).toBe("Play");
    await poll(() => timeText(page)).toBe("0:09.9 / 0:10.0");
  });
});

describe("editing", () => {
  it("steps with the arrows and jumps with Home and End, each an exact seek", async () => {
    const page = await playable();
    const keys: Array<[string, string]> = [
      ["Shift+ArrowRight", "0:01.0"],
      ["Shift+ArrowRight", "0:02.0"],
      ["Shift+ArrowLeft", "0:01.0"],
      ["End", "0:09.9"],
      ["Shift+ArrowRight", "0:09.9"],
      ["Home", "0:00.0"],
    ];
    for (const [key, time] of keys) {
      await page.keyboard.press(key);
      await poll(() => timeText(page)).toBe(`${time} / 0:10.0`);
    }
    await poll(async () =>
      (await callsOf(page, "video_preview_transport")).map((c) => (c as { seek: { sourceMs: number } }).seek.sourceMs),
    ).toEqual([1000, 2000, 1000, 9999, 9999, 0]);
  });

  it("Revert lists the edits and, confirmed, brings back the whole video as one undoable step", async () => {
    const page = await playable();
    const revert = page.getByRole("button", { name: "Revert to Original" });
    expect(await revert.isDisabled()).toBe(true);
    await dragOnTimeline(page, 0.2, 0.4);
    await page.keyboard.press("Delete");
    await poll(() => revert.isEnabled()).toBe(true);
    await revert.click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Revert to the original recording?").waitFor();
    expect(await dialog.getByRole("list", { name: "Edits that will be removed" }).innerText()).toMatch(
      /^1 cut · 0:0[12]\.\d removed$/,
    );
    await dialog.getByRole("button", { name: "Revert", exact: true }).click();
    await poll(() => timeText(page)).toMatch(/ \/ 0:10\.0$/);
    await poll(() => revert.isDisabled()).toBe(true);
    await page.keyboard.press("Control+z");
    await poll(() => timeText(page)).toMatch(/ \/ 0:08\.\d$/);
  });

  it("Delete cuts the selected range, Ctrl+S saves the stored project, and after undo saves none", async () => {
    const page = await playable();
    await dragOnTimeline(page, 0.2, 0.4);
    await poll(() => page.locator("[data-selection]").count()).toBe(1);
    await page.keyboard.press("Delete");
    await poll(() => timeText(page)).toMatch(/ \/ 0:08\.\d$/);
    // the cut goes to the preview as a new timeline revision
    await poll(
      async () => ((await callsOf(page, "video_preview_timeline")).at(-1) as { revision: number }).revision,
    ).toBe(2);
    await page.keyboard.press("Control+s");
    await poll(async () => (await callsOf(page, "save_video_project")).length).toBe(1);
    const [saved] = (await callsOf(page, "save_video_project")) as Array<{
      session: number;
      project: string;
      revision: number;
    }>;
    expect(saved!.session).toBe(7);
    expect(saved!.revision).toBe(1);
    const stored = JSON.parse(saved!.project) as {
      version: number;
      durationMs: number;
      segments: Array<{ start: number; end: number }>;
    };
    expect(stored.version).toBe(1);
    expect(stored.durationMs).toBe(10_000);
    expect(stored.segments).toHaveLength(2);
    expect(stored.segments[0]!.start).toBe(0);
    expect(stored.segments[1]!.end).toBe(10_000);
    await poll(() => page.getByRole("button", { name: "Save", exact: true }).isDisabled()).toBe(true);
    await page.keyboard.press("Control+z");
    await poll(() => timeText(page)).toMatch(/ \/ 0:10\.0$/);
    await page.keyboard.press("Control+s");
    await poll(() => callsOf(page, "save_video_project")).toEqual([saved, { session: 7, project: null, revision: 2 }]);
  });

  it("says under the title bar that saved edits could not be read, until a save replaces them", async () => {
    const page = await editor({ state: ready(session({ project: '{"version":1,"segments":' })) });
    const notice = page
      .getByRole("status")
      .filter({ hasText: "The saved edits of this video couldn't be read. Saving replaces them." });
    await notice.waitFor();
    await poll(async () => (await callsOf(page, "video_preview_timeline")).length).toBe(1);
    await report(page, 1, 0);
    await poll(() => playButton(page).isEnabled()).toBe(true);
    await dragOnTimeline(page, 0.2, 0.4);
    await poll(() => page.locator("[data-selection]").count()).toBe(1);
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+s");
    await poll(async () => (await callsOf(page, "save_video_project")).length).toBe(1);
    await poll(() => notice.count()).toBe(0);
  });

  it("zooms with Ctrl+wheel and the zoom buttons, and Ctrl+0 fits again", async () => {
    const page = await playable();
    const zoom = page.getByRole("slider", { name: "Timeline zoom" });
    const zoomIn = page.getByRole("button", { name: "Zoom in" });
    await poll(() => zoom.getAttribute("aria-valuetext")).toBe("Fit");
    const clipWidth = async () => (await page.locator("[data-clip]").boundingBox())!.width;
    const fitted = await clipWidth();
    const box = (await page.locator("[data-clip]").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -200);
    await page.keyboard.up("Control");
    await poll(clipWidth).toBeGreaterThan(fitted * 1.5);
    await page.keyboard.press("Control+0");
    await poll(() => zoom.getAttribute("aria-valuetext")).toBe("Fit");
    await zoomIn.click();
    await poll(() => zoom.getAttribute("aria-valuetext")).toBe("1.5×");
  });
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-video-editor-artefacts");
mkdirSync(artefacts, { recursive: true });

describe("pictures", () => {
  it.each(["light", "dark"] as const)("saves the editor as a PNG (%s)", async (scheme) => {
    const page = await playable();
    await page.emulateMedia({ colorScheme: scheme });
    await dragOnTimeline(page, 0.3, 0.5);
    await page.screenshot({ path: join(artefacts, `video-editor-${scheme}.png`), animations: "disabled" });
  });
});
