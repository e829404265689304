// The video editor's tool rail, drawing over time, the layers' panels and the camera box, in
// headless Chromium with the fake backend standing in for the core and the native preview.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { EditorSessionView, RecordingLayerInfo } from "../src/editor/session";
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
  keyboard: true,
  keyboardCorner: "bottomLeft",
  keyboardSize: 100,
};
const recording = (extra: Partial<RecordingLayerInfo> = {}): RecordingLayerInfo => ({
  defaults,
  keyboardCaptured: true,
  cameraSourceSize: { width: 640, height: 480 },
  warnings: [],
  ...extra,
});

const session = (extra: Partial<EditorSessionView> = {}): EditorSessionView => ({
  id: 7,
  name: "Recording 2026-12-15",
  video: { durationMs: 60_000, width: 1280, height: 720 },
  project: null,
  recordingLayers: null,
  ...extra,
});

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

// A page whose preview has its timeline and has reported once (with the camera showing).
async function playable(view: EditorSessionView, cameraVisible = false): Promise<Page> {
  const init = [
    'window.pimoFake.hold("video_editor_session");',
    ...answered.map((command) => `window.pimoFake.answer(${JSON.stringify(command)}, null);`),
  ].join("\n");
  const o = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "editor.html", "video-editor", { init });
  opened.push(o);
  const page = o.page;
  await poll(async () => (await callsOf(page, "video_editor_session")).length).toBe(1);
  await settleHeld(page, "video_editor_session", { revision: 1, phase: { kind: "ready", session: view } });
  await poll(async () => (await callsOf(page, "video_preview_timeline")).length).toBe(1);
  await emit(page, "video-preview-changed", {
    session: 7,
    revision: 1,
    sequence: 0,
    phase: "paused",
    clock: { outputMs: 0, rate: 0, hostMs: 0, sentHostMs: 0 },
    cameraVisible,
    error: null,
  });
  await poll(() => page.getByRole("button", { name: "Play" }).isEnabled()).toBe(true);
  return page;
}

interface Stored {
  overlays: Array<{ annotation: { id: string; kind: string }; span: { start: number; end: number }; lane: number }>;
  layers: RecordingLayers | null;
}

// Saves with Ctrl+S and reads back the stored project of the newest save.
async function saved(page: Page): Promise<Stored> {
  const before = (await callsOf(page, "save_video_project")).length;
  await page.keyboard.press("Control+s");
  await poll(async () => (await callsOf(page, "save_video_project")).length).toBe(before + 1);
  const calls = (await callsOf(page, "save_video_project")) as Array<{ project: string }>;
  return JSON.parse(calls.at(-1)!.project) as Stored;
}

// Drags over the video's frame between two points given as fractions of its size.
async function drawOnFrame(page: Page, from: [number, number], to: [number, number]): Promise<void> {
  const box = (await page.locator("[data-drawing-layer]").boundingBox())!;
  await page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 5 });
  await page.mouse.up();
}

// How many pixels of the drawing canvas are painted.
const paintedPixels = (page: Page) =>
  page.evaluate(() => {
    const canvas = document.querySelector<HTMLCanvasElement>("[data-annotation-canvas]")!;
    const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    let painted = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) painted += 1;
    return painted;
  });

const lastLayers = async (page: Page) =>
  ((await callsOf(page, "video_preview_layers")).at(-1) as { layers: RecordingLayers } | undefined)?.layers;

describe("drawing over time", () => {
  it("offers the video's tools only, and a plain movie has no panels", async () => {
    const page = await playable(session());
    const rail = page.getByRole("toolbar", { name: "Tools" });
    for (const name of ["Select", "Arrow", "Rectangle", "Text", "Step number", "Highlighter", "Pen"])
      await rail.getByRole("button", { name, exact: true }).first().waitFor();
    expect(await rail.getByRole("button", { name: "Pixelate" }).count()).toBe(0);
    expect(await page.getByRole("toolbar", { name: "Panels" }).count()).toBe(0);
    // B would be the pixelate tool elsewhere: here it chooses nothing
    await page.keyboard.press("b");
    expect(await rail.getByRole("button", { name: "Select" }).getAttribute("aria-pressed")).toBe("true");
    // a Cyrillic layout: the letter of the key's position chooses the tool
    await page.evaluate(() =>
      document.body.dispatchEvent(
        new KeyboardEvent("keydown", { key: "ф", code: "KeyA", bubbles: true, cancelable: true }),
      ),
    );
    await poll(() => rail.getByRole("button", { name: "Arrow" }).first().getAttribute("aria-pressed")).toBe("true");
  });

  it("an arrow drawn at the playhead shows for its span only; a second one takes the top row; undo removes a whole one", async () => {
    const page = await playable(session());
    await page.keyboard.press("a");
    await drawOnFrame(page, [0.2, 0.2], [0.5, 0.5]);
    await poll(() => paintedPixels(page)).toBeGreaterThan(100);
    const first = await saved(page);
    expect(first.overlays.map((o) => [o.annotation.kind, o.span, o.lane])).toEqual([
      ["arrow", { start: 0, end: 3000 }, 0],
    ]);

    // a second arrow at the same time goes on top: the first moves down a row
    await drawOnFrame(page, [0.6, 0.2], [0.8, 0.6]);
    const both = await saved(page);
    expect(both.overlays.map((o) => [o.annotation.id, o.lane])).toEqual([
      [first.overlays[0]!.annotation.id, 1],
      [expect.not.stringMatching(first.overlays[0]!.annotation.id), 0],
    ]);

    // past the spans nothing shows, and back at the start both do again
    await page.keyboard.press("End");
    await poll(() => paintedPixels(page)).toBe(0);
    await page.keyboard.press("Home");
    await poll(() => paintedPixels(page)).toBeGreaterThan(100);

    await page.keyboard.press("Control+z");
    expect((await saved(page)).overlays.map((o) => [o.annotation.id, o.lane])).toEqual([
      [first.overlays[0]!.annotation.id, 0],
    ]);
  });

  it("moves the selected annotation between rows with Alt+arrows and deletes it with Delete", async () => {
    const page = await playable(session());
    await page.keyboard.press("a");
    await drawOnFrame(page, [0.2, 0.2], [0.4, 0.4]);
    await drawOnFrame(page, [0.6, 0.6], [0.8, 0.8]);
    const drawn = await saved(page);
    const [older, newer] = drawn.overlays.map((o) => o.annotation.id);
    expect(drawn.overlays.map((o) => o.lane)).toEqual([1, 0]);
    // select the newer one on the stage, then give it the row below: it gets a row of its own
    await page.keyboard.press("v");
    const box = (await page.locator("[data-drawing-layer]").boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.7, box.y + box.height * 0.7);
    await page.keyboard.press("Alt+ArrowDown");
    const rows = await saved(page);
    expect(rows.overlays.map((o) => [o.annotation.id, o.lane])).toEqual([
      [older, 0],
      [newer, 1],
    ]);
    await page.keyboard.press("Delete");
    const left = await saved(page);
    expect(left.overlays.map((o) => [o.annotation.id, o.lane])).toEqual([[older, 0]]);
  });

  it("types a text annotation in place, and the secondary button deletes what it is over", async () => {
    const page = await playable(session());
    const box = (await page.locator("[data-drawing-layer]").boundingBox())!;
    await page.keyboard.press("t");
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.3);
    const field = page.getByRole("textbox", { name: "Annotation text" });
    await field.waitFor();
    await field.fill("Look here");
    await field.press("Enter");
    await poll(() => field.count()).toBe(0);
    const typed = await saved(page);
    expect(typed.overlays.map((o) => [o.annotation.kind, (o.annotation as { text?: string }).text, o.span])).toEqual([
      ["text", "Look here", { start: 0, end: 3000 }],
    ]);

    await page.keyboard.press("a");
    await drawOnFrame(page, [0.6, 0.6], [0.8, 0.8]);
    expect((await saved(page)).overlays.map((o) => o.annotation.kind).sort()).toEqual(["arrow", "text"]);
    await page.mouse.click(box.x + box.width * 0.7, box.y + box.height * 0.7, { button: "right" });
    const left = await saved(page);
    expect(left.overlays.map((o) => o.annotation.kind)).toEqual(["text"]);
  });
});

describe("panels", () => {
  it("Mouse and Keyboard panels edit the layers, which go to the preview and into the saved project", async () => {
    const page = await playable(session({ recordingLayers: recording() }));
    const dock = page.getByRole("toolbar", { name: "Panels" });
    await dock.getByRole("button", { name: "Mouse" }).click();
    const mouse = page.getByRole("complementary", { name: "Mouse settings" });
    await mouse.getByText("Save to keep your changes").waitFor();
    await mouse.getByRole("switch", { name: "Click feedback" }).click();
    await poll(async () => (await lastLayers(page))?.clicks).toBe(false);
    await mouse.getByRole("combobox", { name: "Cursor size" }).selectOption("150");
    await poll(async () => (await lastLayers(page))?.cursorSize).toBe(150);
    await mouse.getByRole("switch", { name: "Show cursor" }).click();
    await poll(() => mouse.getByRole("combobox", { name: "Cursor size" }).isDisabled()).toBe(true);

    // the same dock button closes the panel; another one opens its own
    await dock.getByRole("button", { name: "Keyboard" }).click();
    const keyboard = page.getByRole("complementary", { name: "Keyboard settings" });
    await keyboard.getByRole("combobox", { name: "Input history position" }).selectOption("topRight");
    await keyboard.getByRole("combobox", { name: "Input history size" }).selectOption("200");
    await dock.getByRole("button", { name: "Keyboard" }).click();
    await poll(() => page.getByRole("complementary").count()).toBe(0);

    const stored = await saved(page);
    expect(stored.layers).toMatchObject({
      cursor: false,
      cursorSize: 150,
      clicks: false,
      keyboardCorner: "topRight",
      keyboardSize: 200,
    });
    // each change was one step: three undos bring the cursor back
    for (let i = 0; i < 3; i++) await page.keyboard.press("Control+z");
    await poll(async () => (await lastLayers(page))?.cursor).toBe(true);
    await poll(async () => (await lastLayers(page))?.cursorSize).toBe(150);
  });

  it("the Keyboard panel says when input history was off during recording", async () => {
    const page = await playable(
      session({ recordingLayers: recording({ keyboardCaptured: false, defaults: { ...defaults, keyboard: false } }) }),
    );
    await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Keyboard" }).click();
    const panel = page.getByRole("complementary", { name: "Keyboard settings" });
    await panel.getByText("Input history was off during recording.").waitFor();
    expect(await panel.getByRole("switch", { name: "Input history" }).isDisabled()).toBe(true);
    expect(await panel.getByRole("combobox").count()).toBe(0);
  });

  it("the Camera panel follows the shape, resets the layout, and disables all but Show camera while hidden", async () => {
    const page = await playable(session({ recordingLayers: recording() }));
    await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Camera" }).click();
    const panel = page.getByRole("complementary", { name: "Camera settings" });
    const reset = panel.getByRole("button", { name: "Reset layout" });
    await panel.getByText("Bottom right · 22% · Rounded rectangle.").waitFor();
    expect(await reset.isDisabled()).toBe(true);
    expect(await panel.getByRole("combobox", { name: "Camera aspect ratio" }).inputValue()).toBe("classic");

    await panel.getByRole("group", { name: "Camera shape" }).getByRole("button", { name: "Circle" }).click();
    await poll(async () => (await lastLayers(page))?.camera?.shape).toBe("circle");
    expect(await panel.getByRole("combobox", { name: "Camera aspect ratio" }).count()).toBe(0);
    expect(await panel.getByRole("slider", { name: "Corner radius" }).count()).toBe(0);
    // a circle over a 4:3 camera at 100 %: only sideways framing can move
    expect(await panel.getByRole("slider", { name: "Horizontal framing" }).isDisabled()).toBe(false);
    expect(await panel.getByRole("slider", { name: "Vertical framing" }).isDisabled()).toBe(true);
    await panel.getByText("Restore position, size, shape and framing.").waitFor();

    await reset.click();
    await poll(async () => (await lastLayers(page))?.camera?.shape).toBe("rounded");
    await panel.getByRole("combobox", { name: "Camera size" }).selectOption("40");
    await panel.getByRole("switch", { name: "Show camera" }).click();
    await panel.getByText("Show camera to reset its layout.").waitFor();
    for (const name of ["Camera position", "Camera size"])
      expect(await panel.getByRole("combobox", { name }).isDisabled()).toBe(true);
    expect(await panel.getByRole("switch", { name: "Mirror camera" }).isDisabled()).toBe(true);
    expect(await panel.getByRole("switch", { name: "Show camera" }).isDisabled()).toBe(false);
    expect((await saved(page)).layers?.camera).toMatchObject({ visible: false, size: 40, shape: "rounded" });
  });
});

describe("with a panel open", () => {
  it("at the editor's smallest window the zoom buttons stay in view beside the panel and zoom", async () => {
    const page = await playable(session({ recordingLayers: recording() }));
    // the native window's minimum size
    await page.setViewportSize({ width: 820, height: 600 });
    await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Camera" }).click();
    const panel = page.getByRole("complementary", { name: "Camera settings" });
    await panel.waitFor();
    const zoomIn = page.getByRole("button", { name: "Zoom in" });
    const zoomOut = page.getByRole("button", { name: "Zoom out" });
    const play = page.getByRole("button", { name: "Play" });
    const panelLeft = (await panel.boundingBox())!.x;
    for (const button of [zoomOut, zoomIn]) {
      const box = (await button.boundingBox())!;
      expect(box.width).toBeGreaterThan(0);
      expect(box.x + box.width).toBeLessThanOrEqual(panelLeft);
      // nothing else lies over it: the press reaches this button
      expect(
        await button.evaluate((b) => {
          const r = b.getBoundingClientRect();
          return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
        }),
      ).toBe(true);
    }
    // and the play buttons keep their own room left of the tools
    expect((await play.boundingBox())!.x + (await play.boundingBox())!.width).toBeLessThan(
      (await zoomOut.boundingBox())!.x,
    );
    const zoom = page.getByRole("slider", { name: "Timeline zoom", includeHidden: true });
    await poll(() => zoom.getAttribute("aria-valuetext")).toBe("Fit");
    await zoomIn.click();
    await poll(() => zoom.getAttribute("aria-valuetext")).toBe("1.5×");
    await poll(() => zoomOut.isEnabled()).toBe(true);
    await page.screenshot({ path: join(artefacts, "video-editor-narrowest-camera.png"), animations: "disabled" });
  });

  it("Space on a focused switch of the panel only turns the switch, and plays again once the focus leaves the panel", async () => {
    const page = await playable(session({ recordingLayers: recording() }));
    await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Camera" }).click();
    const mirror = page
      .getByRole("complementary", { name: "Camera settings" })
      .getByRole("switch", { name: "Mirror camera" });
    const transports = async () =>
      ((await callsOf(page, "video_preview_transport")) as Array<{ playing: boolean }>).filter((c) => c.playing).length;
    const before = await transports();
    await mirror.focus();
    await page.keyboard.press("Space");
    await poll(async () => (await lastLayers(page))?.camera?.mirror).toBe(true);
    await poll(() => mirror.getAttribute("aria-checked")).toBe("true");
    expect(await transports()).toBe(before);

    // the same key from outside the panel plays
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Space");
    await poll(transports).toBe(before + 1);
  });
});

describe("camera box", () => {
  it("is dragged live to the preview, committed on release, and shows a custom position", async () => {
    const page = await playable(session({ recordingLayers: recording() }), true);
    const box = page.getByRole("button", { name: "Camera overlay" });
    const at = (await box.boundingBox())!;
    const sends = (await callsOf(page, "video_preview_layers")).length;
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    await page.mouse.move(at.x - 200, at.y - 150, { steps: 6 });
    await poll(async () => (await lastLayers(page))?.camera?.position ?? null).not.toBeNull();
    expect((await callsOf(page, "video_preview_layers")).length).toBeGreaterThan(sends);
    await page.mouse.up();
    const panel = page.getByRole("complementary", { name: "Camera settings" });
    await poll(() => panel.getByRole("combobox", { name: "Camera position" }).inputValue()).toBe("custom");
    await poll(() => box.getAttribute("aria-pressed")).toBe("true");
    const moved = (await saved(page)).layers!.camera!;
    expect(moved.position!.x).toBeLessThan(10_000);

    // the arrow keys move the selected camera one unit at a time, one step each
    await page.keyboard.press("Shift+ArrowLeft");
    await poll(async () => (await lastLayers(page))?.camera?.position?.x).toBeLessThan(moved.position!.x);
    // choosing a corner drops the custom position
    await panel.getByRole("combobox", { name: "Camera position" }).selectOption("topLeft");
    await poll(async () => (await lastLayers(page))?.camera?.corner).toBe("topLeft");
    expect((await lastLayers(page))?.camera?.position ?? null).toBeNull();
  });

  it("resizes from a handle within its bounds; Escape cancels a drag and the preview gets the committed layers again", async () => {
    const page = await playable(session({ recordingLayers: recording() }), true);
    const box = page.getByRole("button", { name: "Camera overlay" });
    await box.click();
    const handle = page.getByRole("button", { name: "Resize camera nw" });
    const h = (await handle.boundingBox())!;
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    // far past the video's edge: the size stops at its largest
    await page.mouse.move(0, 0, { steps: 6 });
    await page.mouse.up();
    const grown = (await saved(page)).layers!.camera!;
    expect(grown.size).toBeGreaterThan(22);
    expect(grown.size).toBeLessThanOrEqual(45);

    const at = (await box.boundingBox())!;
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    await page.mouse.move(at.x + at.width / 2 + 80, at.y + at.height / 2 + 20, { steps: 4 });
    await poll(async () => (await lastLayers(page))?.camera?.position).not.toEqual(grown.position);
    await page.keyboard.press("Escape");
    await poll(async () => (await lastLayers(page))?.camera?.position).toEqual(grown.position);
    await page.mouse.up();
    // nothing changed since the last save
    await poll(() => page.getByRole("button", { name: "Save", exact: true }).isDisabled()).toBe(true);

    // Delete hides the selected camera
    await box.click();
    await page.keyboard.press("Delete");
    await poll(() => box.count()).toBe(0);
    expect((await saved(page)).layers!.camera!.visible).toBe(false);
  });

  it("framing mode pans the image instead of moving the camera, and Escape leaves it", async () => {
    const page = await playable(session({ recordingLayers: recording() }), true);
    await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Camera" }).click();
    const panel = page.getByRole("complementary", { name: "Camera settings" });
    await panel.getByRole("button", { name: "Adjust framing" }).click();
    await panel.getByRole("button", { name: "Done" }).waitFor();
    await panel.getByText("Drag inside the camera to frame your face. Escape finishes.").waitFor();
    const slider = panel.getByRole("slider", { name: "Camera zoom" });
    await slider.focus();
    // the zoom slider takes keys: End goes to 3×
    await page.keyboard.press("End");
    await poll(() => slider.getAttribute("aria-valuetext")).toBe("3.00×");
    const box = page.getByRole("button", { name: "Camera overlay" });
    const at = (await box.boundingBox())!;
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    await page.mouse.move(at.x + at.width / 2 + 30, at.y + at.height / 2 + 10, { steps: 4 });
    await page.mouse.up();
    const camera = (await saved(page)).layers!.camera!;
    expect(camera.position ?? null).toBeNull();
    expect(camera.framing!.zoom).toBe(300);
    expect(camera.framing!.x).toBeLessThan(5000);
    await page.keyboard.press("Escape");
    await panel.getByRole("button", { name: "Adjust framing" }).waitFor();
  });
});

describe("camera off", () => {
  it("C and the transport button turn the camera off in the selection and on again", async () => {
    const page = await playable(session({ recordingLayers: recording() }));
    const off = page.getByRole("button", { name: "Turn camera off in the selection" });
    expect(await off.isDisabled()).toBe(true);
    const clip = (await page.locator("[data-clip]").boundingBox())!;
    await page.mouse.move(clip.x + clip.width * 0.25, clip.y + clip.height / 2);
    await page.mouse.down();
    await page.mouse.move(clip.x + clip.width * 0.5, clip.y + clip.height / 2, { steps: 4 });
    await page.mouse.up();
    await poll(() => off.isEnabled()).toBe(true);
    await page.keyboard.press("c");
    await poll(async () => (await lastLayers(page))?.camera?.hidden?.length).toBe(1);
    const [range] = (await lastLayers(page))!.camera!.hidden!;
    expect(range!.startMs).toBeGreaterThan(10_000);
    expect(range!.endMs).toBeLessThan(35_000);
    // the selection is now all camera-off: the same button turns it back on
    await page.getByRole("button", { name: "Turn camera on here" }).click();
    await poll(async () => (await lastLayers(page))?.camera?.hidden ?? []).toEqual([]);
  });
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-video-editor-artefacts");
mkdirSync(artefacts, { recursive: true });

describe("pictures", () => {
  it.each(["light", "dark"] as const)("saves each panel and a drawing as PNGs (%s)", async (scheme) => {
    const page = await playable(session({ recordingLayers: recording() }), true);
    await page.emulateMedia({ colorScheme: scheme });
    await page.keyboard.press("a");
    await drawOnFrame(page, [0.2, 0.3], [0.5, 0.5]);
    const dock = page.getByRole("toolbar", { name: "Panels" });
    for (const name of ["Camera", "Mouse", "Keyboard"]) {
      await dock.getByRole("button", { name }).click();
      await page.getByRole("complementary", { name: `${name} settings` }).waitFor();
      await page.screenshot({
        path: join(artefacts, `video-editor-${name.toLowerCase()}-${scheme}.png`),
        animations: "disabled",
      });
    }
  });
});
