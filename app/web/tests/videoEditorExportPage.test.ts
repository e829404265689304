// The video editor's export and file actions in headless Chromium with the fake backend: the
// options dialog and its destination, the upload posted to the `video-export` route, the route's
// refusals, the status dialog following the core's snapshots, Move to Trash and Show in File
// Manager's failure.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { EditorSessionView } from "../src/editor/session";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";
import { answer, callsOf, emit, failCommand, holdCommand, settleHeld } from "./support/imageEditorPage";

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

const defaults = {
  destination: "/home/ann/Videos/Recording 2026-12-15.mp4",
  settings: { quality: "compact", includeAudio: false },
};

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
  "trash_editor_video",
  "cancel_video_export",
  "reveal_video_export",
  "copy_video_export",
  "choose_video_export_destination",
];

const snapshot = (revision: number, phase: string, extra: Record<string, unknown> = {}) => ({
  revision,
  session: 7,
  job: 1,
  phase,
  progress: 0,
  path: null,
  error: null,
  ...extra,
});
const idle = snapshot(1, "idle", { session: null, job: 0 });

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

// Opens the page on `view`; `exportState` answers `video_export_state`; `route` answers the
// export upload.
async function editor(
  options: { view?: EditorSessionView; exportState?: unknown; route?: { status: number; body?: string } } = {},
): Promise<Page> {
  const init = [
    ...answered.map((command) => `window.pimoFake.answer(${JSON.stringify(command)}, null);`),
    `window.pimoFake.answer("video_editor_session", ${JSON.stringify({ revision: 1, phase: { kind: "ready", session: options.view ?? session() } })});`,
    `window.pimoFake.answer("video_export_state", ${JSON.stringify(options.exportState ?? idle)});`,
    `window.pimoFake.answer("video_export_defaults", ${JSON.stringify(defaults)});`,
    `window.pimoFake.route("/video-export", ${JSON.stringify(options.route ?? { status: 202 })});`,
  ].join("\n");
  const o = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "editor.html", "video-editor", { init });
  opened.push(o);
  await poll(async () => (await callsOf(o.page, "video_export_state")).length).toBe(1);
  // the timeline is there even when a dialog hides it from the accessibility tree
  await o.page.locator("[data-clip]").waitFor();
  return o.page;
}

const route = (page: Page, status: number, body = "") =>
  page.evaluate(
    ([s, b]) =>
      (window as unknown as { pimoFake: { route(p: string, a: unknown): void } }).pimoFake.route("/video-export", {
        status: s,
        body: b,
      }),
    [status, body] as const,
  );

// Every upload to the route: its JSON part, and the pixel blocks' bytes after it.
async function uploads(page: Page): Promise<Array<{ path: string; request: Record<string, unknown>; pixels: Buffer }>> {
  const posted = await page.evaluate(() =>
    (window as unknown as { pimoFake: { requests: Array<{ path: string; body: Uint8Array }> } }).pimoFake.requests
      .filter((r) => r.path.startsWith("/video-export/"))
      .map((r) => {
        let text = "";
        for (let at = 0; at < r.body.length; at += 8192) text += String.fromCharCode(...r.body.subarray(at, at + 8192));
        return { path: r.path, text };
      }),
  );
  return posted.map(({ path, text }) => {
    const body = Buffer.from(text, "latin1");
    const length = body.readUInt32LE(0);
    return {
      path,
      request: JSON.parse(body.subarray(4, 4 + length).toString("utf8")) as Record<string, unknown>,
      pixels: body.subarray(4 + length),
    };
  });
}

const options = (page: Page) => page.getByRole("dialog").filter({ hasText: "Export video" }).first();
const exportButton = (page: Page) => options(page).getByRole("button", { name: "Export video" });
// found by its key, since an open dialog hides the title bar from the accessibility tree
const titleExport = (page: Page) => page.locator("button[aria-keyshortcuts='Control+E']");
const nameField = (page: Page) => page.getByRole("textbox", { name: "File name" });

async function openOptions(page: Page): Promise<void> {
  await page.keyboard.press("Control+e");
  await poll(() => nameField(page).inputValue()).toBe("Recording 2026-12-15");
}

describe("export options", () => {
  it("takes the defaults, keeps the name's rules, keeps the folder on a cancelled or failed choice, and posts the edited destination", async () => {
    const page = await editor();
    await openOptions(page);
    const dialog = options(page);
    await dialog.getByText("MP4 · 0:10.0").waitFor();
    await dialog.getByText("~/Videos", { exact: true }).waitFor();
    expect(await dialog.getByRole("radio", { name: /Smaller file/ }).isChecked()).toBe(true);
    expect(await dialog.getByRole("switch", { name: "Include audio" }).getAttribute("aria-checked")).toBe("false");
    await poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.id)).toBe("export-name");

    // "..": no export, the error, and the chooser starts from the path as it was
    await nameField(page).fill("..");
    await dialog.getByText("Enter a file name without / or \\.").waitFor();
    expect(await exportButton(page).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Choose folder…" }).click();
    await poll(() => callsOf(page, "choose_video_export_destination")).toEqual([
      { session: 7, current: defaults.destination },
    ]);
    // the chooser answered null: the folder stays
    await poll(() => dialog.getByRole("button", { name: "Choose folder…" }).isEnabled()).toBe(true);
    await dialog.getByText("~/Videos", { exact: true }).waitFor();

    await failCommand(page, "choose_video_export_destination", {
      kind: "io",
      message: "No file chooser on this desktop",
    });
    await nameField(page).fill("Demo.MP4");
    expect(await nameField(page).inputValue()).toBe("Demo");
    await dialog.getByRole("button", { name: "Choose folder…" }).click();
    await dialog.getByRole("alert").getByText("No file chooser on this desktop").waitFor();
    expect(((await callsOf(page, "choose_video_export_destination")).at(-1) as { current: string }).current).toBe(
      "/home/ann/Videos/Demo.mp4",
    );
    await dialog.getByText("~/Videos", { exact: true }).waitFor();

    await answer(page, "choose_video_export_destination", "/media/usb/Clips/Old name.mp4");
    await dialog.getByRole("button", { name: "Choose folder…" }).click();
    await dialog.getByText("/media/usb/Clips", { exact: true }).waitFor();
    expect(await dialog.getByRole("alert").count()).toBe(0);
    await nameField(page).fill("Final cut.Mp4");
    await dialog.getByText("High quality").click();
    expect(await dialog.getByRole("radio", { name: /High quality/ }).isChecked()).toBe(true);
    await dialog.getByRole("switch", { name: "Include audio" }).click();
    await nameField(page).press("Enter");

    await page.getByRole("dialog").getByText("Exporting video…").waitFor();
    await poll(async () => (await uploads(page)).length).toBe(1);
    const [upload] = await uploads(page);
    expect(upload!.path).toBe("/video-export/7");
    expect(upload!.request).toEqual({
      plan: {
        segments: [{ startMs: 0, endMs: 10_000 }],
        overlays: [],
        settings: { quality: "high", includeAudio: true },
        layers: null,
      },
      destination: "/media/usb/Clips/Final cut.mp4",
    });
    // no drawings: the upload is the length and the JSON alone
    expect(upload!.pixels.length).toBe(0);
  });

  it("shows why the defaults could not be read, and offers no export", async () => {
    const page = await editor();
    await failCommand(page, "video_export_defaults", { kind: "io", message: "The Videos folder is missing" });
    await titleExport(page).click();
    await options(page).getByRole("alert").getByText("The Videos folder is missing").waitFor();
    expect(await Promise.all([exportButton(page).isDisabled(), nameField(page).isDisabled()])).toEqual([true, true]);
    await options(page).getByText("No folder selected").waitFor();
    await page.keyboard.press("Escape");
    await poll(() => page.getByRole("dialog").count()).toBe(0);
  });

  it("sends each drawing as an RGBA block trimmed to its pixels, in drawing order, with its output ranges", async () => {
    const arrow = (id: string, from: { x: number; y: number }, to: { x: number; y: number }) => ({
      kind: "arrow",
      id,
      color: "#FF3B30",
      size: "m",
      from,
      to,
      head: "filled",
    });
    const project = JSON.stringify({
      version: 1,
      durationMs: 10_000,
      segments: [
        { start: 0, end: 3000 },
        { start: 5000, end: 10_000 },
      ],
      overlays: [
        { annotation: arrow("top", { x: 100, y: 100 }, { x: 160, y: 140 }), span: { start: 1000, end: 4000 }, lane: 0 },
        {
          annotation: arrow("under", { x: 500, y: 300 }, { x: 800, y: 500 }),
          span: { start: 2000, end: 6000 },
          lane: 1,
        },
      ],
    });
    const page = await editor({ view: session({ project }) });
    await openOptions(page);
    await exportButton(page).click();
    await poll(async () => (await uploads(page)).length).toBe(1);
    const [{ request, pixels }] = (await uploads(page)) as unknown as [
      {
        request: {
          plan: {
            segments: unknown;
            overlays: Array<{ x: number; y: number; width: number; height: number; ranges: unknown }>;
          };
        };
        pixels: Buffer;
      },
    ];
    expect(request.plan.segments).toEqual([
      { startMs: 0, endMs: 3000 },
      { startMs: 5000, endMs: 10_000 },
    ]);
    const [under, top] = request.plan.overlays;
    // the lower lane is drawn first, so the upper one ends on top
    expect(under!.x).toBeGreaterThan(400);
    expect(top!.x).toBeLessThan(200);
    expect(top!.ranges).toEqual([{ startMs: 1000, endMs: 3000 }]);
    expect(under!.ranges).toEqual([{ startMs: 2000, endMs: 4000 }]);
    expect(pixels.length).toBe(request.plan.overlays.reduce((sum, o) => sum + o.width * o.height * 4, 0));
    // trimmed: every block's outermost rows and columns each hold some painted pixel
    let at = 0;
    for (const { width, height } of request.plan.overlays) {
      const alpha = (x: number, y: number) => pixels[at + (y * width + x) * 4 + 3]!;
      const rowPainted = (y: number) => [...Array(width).keys()].some((x) => alpha(x, y) > 0);
      const columnPainted = (x: number) => [...Array(height).keys()].some((y) => alpha(x, y) > 0);
      expect([rowPainted(0), rowPainted(height - 1), columnPainted(0), columnPainted(width - 1)]).toEqual([
        true,
        true,
        true,
        true,
      ]);
      at += width * height * 4;
    }
  });
});

describe("export status", () => {
  it("shows the route's refusals, a snapshot's failure, and Try again reopens the options", async () => {
    const page = await editor();
    const cases: Array<[number, string, string]> = [
      [409, "", "Another export is still running."],
      [410, "", "This video is no longer open."],
      [500, "The folder is read-only", "Couldn't start the export: The folder is read-only"],
      [503, "", "Couldn't start the export: the program had a problem with it"],
    ];
    await openOptions(page);
    for (const [status, body, text] of cases) {
      await route(page, status, body);
      await exportButton(page).click();
      const failed = page.getByRole("dialog").filter({ hasText: "Couldn't export the video" });
      await failed.getByText(text, { exact: true }).waitFor();
      await failed.getByRole("button", { name: "Try again" }).click();
      await poll(() => nameField(page).inputValue()).toBe("Recording 2026-12-15");
    }
    await route(page, 202);
    await exportButton(page).click();
    await emit(page, "video-export-changed", { snapshot: snapshot(5, "failed") });
    const failed = page.getByRole("dialog").filter({ hasText: "Couldn't export the video" });
    await failed.getByText("The export failed.", { exact: true }).waitFor();
    await failed.getByRole("button", { name: "Close" }).click();
    await poll(() => page.getByRole("dialog").count()).toBe(0);
  });

  it("follows the progress, does not export twice, and Cancel closes it and cancels the export", async () => {
    const page = await editor();
    // a finished earlier export's news, before this one starts, is not this export's outcome
    await emit(page, "video-export-changed", { snapshot: snapshot(2, "completed", { path: "/tmp/old.mp4" }) });
    await holdCommand(page, "video_export_defaults");
    await titleExport(page).click();
    await options(page).getByText("Finding export location…").waitFor();
    await settleHeld(page, "video_export_defaults", defaults);
    await exportButton(page).click();
    const status = page.getByRole("dialog").filter({ hasText: "Exporting video…" });
    await status.getByText("Saving a new copy with your edits.").waitFor();
    await emit(page, "video-export-changed", { snapshot: snapshot(6, "exporting", { progress: 0.424 }) });
    const bar = status.getByRole("progressbar", { name: "Export progress" });
    await poll(() => bar.getAttribute("aria-valuetext")).toBe("42%");
    // another session's news is not this page's
    await emit(page, "video-export-changed", {
      snapshot: snapshot(7, "completed", { session: 9, path: "/tmp/other.mp4" }),
    });
    await emit(page, "video-export-changed", { snapshot: snapshot(8, "exporting", { progress: 0.5 }) });
    await poll(() => bar.getAttribute("aria-valuetext")).toBe("50%");
    // no way out but Cancel
    await page.keyboard.press("Escape");
    await status.getByRole("button", { name: "Cancel" }).click();
    await poll(() => callsOf(page, "cancel_video_export")).toEqual([{ session: 7 }]);
    await poll(() => page.getByRole("dialog").count()).toBe(0);
    // still running: Export does nothing
    expect(await titleExport(page).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Move to Trash" }).isDisabled()).toBe(true);
    await page.keyboard.press("Control+e");
    await emit(page, "video-export-changed", { snapshot: snapshot(9, "cancelled") });
    await poll(() => titleExport(page).isEnabled()).toBe(true);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await callsOf(page, "video_export_defaults")).toHaveLength(1);
  });

  it("opens at once on a finished export of this session: its file, Show in File Manager, Copy → Copied, and Copy again for a new path", async () => {
    const page = await editor({ exportState: snapshot(4, "completed", { path: "/home/ann/Videos/Clip.mp4" }) });
    const done = page.getByRole("dialog").filter({ hasText: "Video exported" });
    await done.getByText("Clip.mp4", { exact: true }).waitFor();
    await done.getByText("~/Videos", { exact: true }).waitFor();
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Done");
    await done.getByRole("button", { name: "Show in File Manager" }).click();
    await done.getByRole("button", { name: "Copy" }).click();
    await done.getByRole("button", { name: "Copied" }).waitFor();
    await poll(() => Promise.all([callsOf(page, "reveal_video_export"), callsOf(page, "copy_video_export")])).toEqual([
      [{ session: 7 }],
      [{ session: 7 }],
    ]);
    await page.keyboard.press("Escape");
    await poll(() => done.count()).toBe(0);

    await openOptions(page);
    await exportButton(page).click();
    await emit(page, "video-export-changed", {
      snapshot: snapshot(6, "completed", { path: "/home/ann/Videos/Recording 2026-12-15.mp4" }),
    });
    await done.getByText("Recording 2026-12-15.mp4", { exact: true }).waitFor();
    await done.getByRole("button", { name: "Copy", exact: true }).waitFor();
  });

  it("closes on a leave request without cancelling the export", async () => {
    const page = await editor({ exportState: snapshot(4, "exporting", { progress: 0.3 }) });
    const status = page.getByRole("dialog").filter({ hasText: "Exporting video…" });
    await poll(() => status.getByRole("progressbar", { name: "Export progress" }).getAttribute("aria-valuetext")).toBe(
      "30%",
    );
    await emit(page, "editor-leave-requested", { request: 3, reason: "switch" });
    await poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 3, approved: true }]);
    await poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(await callsOf(page, "cancel_video_export")).toEqual([]);
  });
});

describe("file actions", () => {
  it("Move to Trash asks first, keeps the question with the error when it fails, and Show in File Manager's failure says why", async () => {
    const page = await editor();
    await page.getByRole("button", { name: "Move to Trash" }).click();
    const question = page.getByRole("dialog").filter({ hasText: "Move this video to Trash?" });
    await question.getByText("The editor will close. You can restore the video from Trash.").waitFor();
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    await failCommand(page, "trash_editor_video", { kind: "io", message: "The Trash is full" });
    await question.getByRole("button", { name: "Move to Trash" }).click();
    await question.getByRole("alert").getByText("The Trash is full").waitFor();
    await poll(() => callsOf(page, "trash_editor_video")).toEqual([{ session: 7 }]);
    await question.getByRole("button", { name: "Cancel" }).click();
    await poll(() => question.count()).toBe(0);

    await failCommand(page, "reveal_editor_video", { kind: "notFound", message: "The video was moved" });
    await page.getByRole("button", { name: "Show in File Manager" }).click();
    const failure = page.getByRole("dialog").filter({ hasText: "Couldn't show the video in the file manager" });
    await failure.getByRole("alert").getByText("The video was moved").waitFor();
    expect(await titleExport(page).isDisabled()).toBe(true);
    await failure.getByRole("button", { name: "OK" }).click();
    await poll(() => titleExport(page).isEnabled()).toBe(true);

    // confirmed and accepted: the question waits, both buttons off, while the core closes the editor
    await holdCommand(page, "trash_editor_video");
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await question.getByRole("button", { name: "Move to Trash" }).click();
    await question.getByRole("button", { name: "Moving…" }).waitFor();
    expect(await question.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
  });
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-video-editor-artefacts");
mkdirSync(artefacts, { recursive: true });

describe("pictures", () => {
  it.each(["light", "dark"] as const)("saves the export dialogs as PNGs (%s)", async (scheme) => {
    const page = await editor();
    await page.emulateMedia({ colorScheme: scheme });
    await openOptions(page);
    await page.screenshot({ path: join(artefacts, `video-export-options-${scheme}.png`), animations: "disabled" });
    await exportButton(page).click();
    await emit(page, "video-export-changed", { snapshot: snapshot(3, "exporting", { progress: 0.6 }) });
    await poll(() => page.getByRole("progressbar", { name: "Export progress" }).getAttribute("aria-valuetext")).toBe(
      "60%",
    );
    await page.screenshot({ path: join(artefacts, `video-export-status-${scheme}.png`), animations: "disabled" });
  });
});
