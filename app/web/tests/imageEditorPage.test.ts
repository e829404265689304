// The image editor page in headless Chromium with the fake backend: the session by revision, the
// stored document and the original, saving, Copy and Export, the file actions, the leave
// protocol, zoom, panning and the keyboard.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, type OpenedPage } from "./support/browser";
import {
  answer,
  callsOf,
  emit,
  type EditorOptions,
  failCommand,
  holdCommand,
  logsOf,
  openImageEditor,
  patternAt,
  postedPixels,
  postsOf,
  ready,
  requestClose,
  routeOutput,
  sessionFixture,
  settleHeld,
} from "./support/imageEditorPage";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A loaded machine runs several browsers at once: conditions get long deadlines.
vi.setConfig({ testTimeout: 180_000 });
const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 60_000, interval: 50 });

let browser: Browser;
let opened: OpenedPage[] = [];
let allowedErrors: RegExp[] = [];

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  for (const o of opened) {
    expect(o.errors.filter((e) => !allowedErrors.some((allowed) => allowed.test(e)))).toEqual([]);
    await o.close();
  }
  opened = [];
  allowedErrors = [];
});

async function editor(options: EditorOptions = {}): Promise<Page> {
  const o = await openImageEditor(browser, options);
  opened.push(o);
  return o.page;
}

async function editing(options: EditorOptions = {}): Promise<Page> {
  const page = await editor(options);
  await page.getByRole("toolbar", { name: "Tools" }).waitFor();
  await page.waitForFunction(
    () =>
      document.querySelector<HTMLCanvasElement>("[data-original-canvas]")?.getContext("2d")?.getImageData(0, 0, 1, 1)
        .data[3] === 255,
  );
  return page;
}

// Draws a rectangle with the shape tool across the middle of the image.
async function drawRectangle(page: Page): Promise<void> {
  await page.keyboard.press("r");
  const box = (await page.locator("[data-original-canvas]").boundingBox())!;
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 3 });
  await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75, { steps: 3 });
  await page.mouse.up();
}

const status = (page: Page) => page.locator("header [role=status]");
const saveButton = (page: Page) => page.getByRole("button", { name: "Save", exact: true });
const dialog = (page: Page) => page.getByRole("dialog");

describe("session", () => {
  it("shows each phase, takes an equal revision and drops an older one", async () => {
    const page = await editor({ state: { revision: 2, phase: { kind: "empty" } } });
    await page.getByText("Open an image project to edit").waitFor();
    await emit(page, "image-editor-changed", { revision: 1, phase: { kind: "failed", message: "old" } });
    await emit(page, "image-editor-changed", { revision: 2, phase: { kind: "loading" } });
    await page.getByText("Opening image project…").waitFor();
    await emit(page, "image-editor-changed", { revision: 3, phase: { kind: "failed", message: "The file is gone" } });
    await page.getByText("Couldn't open the image project").waitFor();
    await page.getByText("The file is gone").waitFor();
    await emit(page, "image-editor-changed", ready(sessionFixture(), 4));
    await page.getByRole("toolbar", { name: "Tools" }).waitFor();
    expect(await page.title()).toBe("Image Editor – Pimo Capture");
  });

  it("never opens, so never overwrites, an unsupported document", async () => {
    const project = JSON.stringify({
      version: 1,
      annotations: [],
      background: { enabled: true, preset: "forest", padding: 48, radius: 12, shadow: true },
    });
    const page = await editor({ state: ready(sessionFixture({ project })) });
    await page.getByText("This image edit isn't supported").waitFor();
    await page.getByText("The project has been kept intact.").waitFor();
    await page.keyboard.press("Control+s");
    expect(await page.getByRole("toolbar", { name: "Tools" }).count()).toBe(0);
    expect(await callsOf(page, "save_image_project")).toEqual([]);
  });

  it("refuses an original of the wrong size", async () => {
    const page = await editor({ source: { width: 63, height: 48 } });
    await page.getByText("Couldn't load the original image").waitFor();
    await poll(() => logsOf(page)).toContainEqual(
      "Image source failed: Error: Image dimensions do not match its project",
    );
  });

  it("loads the original again on Try Again", async () => {
    allowedErrors = [/Failed to load resource/];
    const o = await openImageEditor(browser, { source: { status: 404 } });
    opened.push(o);
    await o.page.getByText("Couldn't load the original image").waitFor();
    o.serveSource(undefined);
    await o.page.getByRole("button", { name: "Try Again" }).click();
    await o.page.getByRole("toolbar", { name: "Tools" }).waitFor();
  });
});

describe("saving", () => {
  it("saves with revisions from 1, then posts the output as the preview", async () => {
    const page = await editing();
    await poll(() => saveButton(page).isDisabled()).toBe(true);
    await drawRectangle(page);
    await poll(() => status(page).textContent()).toBe("Edited");
    await page.keyboard.press("Control+s");
    await poll(() => callsOf(page, "save_image_project")).toHaveLength(1);
    const [first] = (await callsOf(page, "save_image_project")) as Array<{
      session: number;
      revision: number;
      project: string;
    }>;
    expect(first!.session).toBe(3);
    expect(first!.revision).toBe(1);
    const stored = JSON.parse(first!.project);
    expect(Object.keys(stored)).toEqual(["version", "annotations", "background"]);
    expect(stored.annotations).toHaveLength(1);
    expect(stored.annotations[0].kind).toBe("rect");
    await poll(() => postsOf(page)).toEqual([{ path: "/image-output/3/preview/64/48", length: 64 * 48 * 4 }]);
    await poll(() => status(page).textContent()).toBe("");
    // the background is part of the document: turning it on is an edit, saved as revision 2
    await page.getByRole("switch", { name: "Show background" }).click();
    await poll(() => status(page).textContent()).toBe("Edited");
    await saveButton(page).click();
    await poll(() => callsOf(page, "save_image_project")).toHaveLength(2);
    const second = ((await callsOf(page, "save_image_project")) as Array<{ revision: number; project: string }>)[1]!;
    expect(second.revision).toBe(2);
    expect(JSON.parse(second.project).background).toEqual({
      enabled: true,
      preset: "ocean",
      padding: 48,
      radius: 12,
      shadow: true,
    });
    await poll(async () => (await postsOf(page))[1]).toEqual({
      path: "/image-output/3/preview/256/240",
      length: 256 * 240 * 4,
    });
  });

  it("keeps the edits and says so when the core refuses the save, even from a text box", async () => {
    const page = await editing();
    await failCommand(page, "save_image_project", { kind: "invalidRequest", message: "no" });
    await page.keyboard.press("t");
    const box = (await page.locator("[data-original-canvas]").boundingBox())!;
    await page.mouse.click(box.x + 10, box.y + 10);
    await page.getByRole("textbox", { name: "Annotation text" }).waitFor();
    await page.keyboard.type("Hi");
    await page.keyboard.press("Control+s");
    await poll(() => status(page).textContent()).toBe("Couldn't save");
    expect(await status(page).getAttribute("data-failed")).toBe("");
    expect(
      JSON.parse(((await callsOf(page, "save_image_project"))[0] as { project: string }).project).annotations[0],
    ).toMatchObject({ kind: "text", text: "Hi" });
    expect(await postsOf(page)).toEqual([]);
  });
});

describe("copy, export and the file actions", () => {
  it("copies and exports the output, and a cancelled destination changes nothing", async () => {
    const page = await editing();
    await page.keyboard.press("Control+c");
    await page.getByText("Copied image").waitFor();
    await answer(page, "choose_image_export_destination", null);
    await page.getByRole("button", { name: "Export" }).click();
    await poll(() => callsOf(page, "choose_image_export_destination")).toEqual([{ session: 3 }]);
    await page.getByText("Copied image").waitFor();
    expect((await postsOf(page)).map((p) => p.path)).toEqual(["/image-output/3/copy/64/48"]);
    await answer(page, "choose_image_export_destination", "/home/me/Pictures/shot.png");
    await page.keyboard.press("Control+e");
    await page.getByText("PNG exported").waitFor();
    expect((await postsOf(page)).map((p) => p.path)).toEqual([
      "/image-output/3/copy/64/48",
      "/image-output/3/export/64/48",
    ]);
    await routeOutput(page, 500);
    await page.keyboard.press("Control+c");
    await page.getByRole("alert").filter({ hasText: "Couldn't complete the action. Try again." }).waitFor();
    await failCommand(page, "image_file_action", "gone");
    await page.getByRole("button", { name: "Show in File Manager" }).click();
    await poll(() => callsOf(page, "image_file_action")).toEqual([{ session: 3, action: "reveal" }]);
  });

  it("asks before moving to the Trash and returns with a line when that fails", async () => {
    const page = await editing();
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await dialog(page).getByText("Move this image project to Trash?").waitFor();
    await dialog(page)
      .getByText("This includes the original image and its edits. Exported PNGs stay in their folder.")
      .waitFor();
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
    // the editor's keys wait while a modal is open
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    expect(await postsOf(page)).toEqual([]);
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await holdCommand(page, "image_file_action");
    await dialog(page).getByRole("button", { name: "Move to Trash" }).click();
    await dialog(page).getByRole("button", { name: "Moving…" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await dialog(page).getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
    await settleHeld(page, "image_file_action", "refused", true);
    await dialog(page)
      .getByRole("alert")
      .filter({ hasText: "Couldn't move the project to Trash. Try again." })
      .waitFor();
    expect(await callsOf(page, "image_file_action")).toEqual([{ session: 3, action: "trash" }]);
  });
});

describe("leaving", () => {
  it("answers a quit made before the page listened, with nothing to lose, and a called-off quit closes the dialog", async () => {
    const page = await editor({ earlyLeave: { request: 4, reason: "quit" } });
    await poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 4, approved: true }]);
    await dialog(page).getByText("Finishing up…").waitFor();
    expect(await dialog(page).getByRole("button").count()).toBe(0);
    await emit(page, "editor-leave-requested", { request: 4, reason: "quit" });
    await emit(page, "editor-leave-cancelled", null);
    await dialog(page).waitFor({ state: "detached" });
    expect(await callsOf(page, "complete_editor_leave")).toHaveLength(1);
  });

  it("asks on a quit with changes; a failed save answers nothing, a good one answers yes", async () => {
    const page = await editing();
    await drawRectangle(page);
    await failCommand(page, "save_image_project", "disk full");
    await emit(page, "editor-leave-requested", { request: 1, reason: "quit" });
    await dialog(page).getByText("Save your changes?").waitFor();
    await poll(() => callsOf(page, "present_editor")).toHaveLength(1);
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Save");
    await dialog(page).getByRole("button", { name: "Save", exact: true }).click();
    await dialog(page)
      .getByRole("alert")
      .filter({ hasText: "Couldn't save the project. Your changes are still here. Try Save again or cancel." })
      .waitFor();
    expect(await callsOf(page, "complete_editor_leave")).toEqual([]);
    // while saving, Escape does nothing and the buttons wait
    await holdCommand(page, "save_image_project");
    await dialog(page).getByRole("button", { name: "Save", exact: true }).click();
    await dialog(page).getByRole("button", { name: "Saving…" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await dialog(page).getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
    await settleHeld(page, "save_image_project", null);
    await poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 1, approved: true }]);
    await dialog(page).getByText("Finishing up…").waitFor();
  });

  it("asks on the close button: Cancel tells nobody, Don't Save destroys the window", async () => {
    const page = await editing();
    await drawRectangle(page);
    expect(await requestClose(page)).toBe(true);
    await dialog(page).getByText("Save your changes?").waitFor();
    await dialog(page).getByText("Screenshot 2026-12-15").waitFor();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await requestClose(page);
    await dialog(page).getByRole("button", { name: "Cancel" }).click();
    await dialog(page).waitFor({ state: "detached" });
    expect(await callsOf(page, "plugin:window|destroy")).toEqual([]);
    await requestClose(page);
    await dialog(page).getByRole("button", { name: "Don’t Save" }).click();
    await poll(() => callsOf(page, "plugin:window|destroy")).toEqual([{ label: "image-editor" }]);
    expect(await callsOf(page, "complete_editor_leave")).toEqual([]);
  });

  it("lets a quit join an open close question: the quit is answered and the page destroys nothing", async () => {
    const page = await editing();
    await drawRectangle(page);
    await requestClose(page);
    await dialog(page).getByText("Save your changes?").waitFor();
    await emit(page, "editor-leave-requested", { request: 7, reason: "quit" });
    await dialog(page).getByRole("button", { name: "Don’t Save" }).click();
    await poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 7, approved: true }]);
    await dialog(page).getByText("Finishing up…").waitFor();
    expect(await callsOf(page, "plugin:window|destroy")).toEqual([]);
    expect(await dialog(page).count()).toBe(1);
  });

  it("gives focus back to Save when the question returns from saving", async () => {
    const page = await editing();
    await drawRectangle(page);
    await emit(page, "editor-leave-requested", { request: 1, reason: "switch" });
    await dialog(page).getByText("Save your changes?").waitFor();
    await dialog(page).getByRole("button", { name: "Cancel" }).focus();
    await holdCommand(page, "save_image_project");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await dialog(page).getByText("Saving your project. Please wait before leaving.").waitFor();
    await settleHeld(page, "save_image_project", "refused", true);
    await dialog(page).getByRole("alert").waitFor();
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Save");
  });
});

const percent = (page: Page) => page.locator("[data-zoom-percent]").textContent();
const pressed = (page: Page, name: string) =>
  page.getByRole("button", { name, exact: true }).getAttribute("aria-pressed");

// Larger than the viewport at 150 %.
const large = sessionFixture({ width: 800, height: 600, logicalWidth: 400, logicalHeight: 300 });

describe("keyboard, zoom and panning", () => {
  it("zooms by steps, to actual size and back to fit, from keys, buttons and Ctrl+wheel", async () => {
    const page = await editing();
    expect(await percent(page)).toBe("100%"); // fit never enlarges a small image
    expect(await pressed(page, "Fit")).toBe("true");
    await page.keyboard.press("Control+Equal");
    await poll(() => percent(page)).toBe("125%");
    expect(await pressed(page, "Fit")).toBe("false");
    await page.keyboard.press("Control+Minus");
    await page.keyboard.press("Control+Minus");
    await page.keyboard.press("Control+Minus");
    await poll(() => percent(page)).toBe("67%");
    await page.getByRole("button", { name: "Zoom in" }).click();
    await poll(() => percent(page)).toBe("75%");
    await page.keyboard.press("Control+Digit1");
    await poll(() => percent(page)).toBe("100%");
    expect(await page.getByRole("slider", { name: "Image zoom" }).getAttribute("aria-valuetext")).toBe("100%");
    await page.keyboard.press("Control+Digit0");
    await poll(() => percent(page)).toBe("100%");
    expect(await pressed(page, "Fit")).toBe("true");
    // the keypad too, and no zoom key with Alt held
    await page.keyboard.press("Control+NumpadAdd");
    await poll(() => percent(page)).toBe("125%");
    await page.keyboard.press("Control+Alt+NumpadSubtract");
    expect(await percent(page)).toBe("125%");
  });

  it("keeps the image point under the pointer when Ctrl+wheel zooms", async () => {
    const page = await editing({ state: ready(large) });
    await page.setViewportSize({ width: 900, height: 500 });
    const viewport = (await page.locator("[data-image-viewport]").boundingBox())!;
    // a point the zoomed image can keep in place: far enough from its edges
    const at = { x: viewport.x + 250, y: viewport.y + 200 };
    const imagePoint = async () => {
      const box = (await page.locator("[data-original-canvas]").boundingBox())!;
      return [((at.x - box.x) / box.width) * 400, ((at.y - box.y) / box.height) * 300];
    };
    const before = await imagePoint();
    await page.mouse.move(at.x, at.y);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    await poll(async () => Number((await percent(page))!.slice(0, -1))).toBeGreaterThan(Math.round(100 * Math.E) - 2);
    await poll(async () => (await imagePoint()).map((v, i) => Math.abs(v - before[i]!) < 1)).toEqual([true, true]);
  });

  it("selects tools by letter, deletes, undoes, redoes and deselects, and waits while a modal is open", async () => {
    const page = await editing();
    await page.keyboard.press("a");
    expect(await pressed(page, "Arrow")).toBe("true");
    await drawRectangle(page);
    await poll(() => status(page).textContent()).toBe("Edited");
    await page.keyboard.press("Control+z");
    await poll(() => status(page).textContent()).toBe("");
    await page.keyboard.press("Control+Shift+z");
    await poll(() => status(page).textContent()).toBe("Edited");
    // the rail's buttons run the same tool action as the letters
    await page.getByRole("button", { name: "Pen" }).click();
    await poll(() => pressed(page, "Pen")).toBe("true");
    await page.keyboard.press("v");
    const box = (await page.locator("[data-original-canvas]").boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.5);
    await page.keyboard.press("Delete");
    await poll(() => page.getByRole("button", { name: "Undo" }).isEnabled()).toBe(true);
    await poll(() => status(page).textContent()).toBe("");
    await page.keyboard.press("Control+z");
    await poll(() => status(page).textContent()).toBe("Edited");
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await dialog(page).waitFor();
    for (const key of ["p", "Control+Equal", "Control+z", "Delete"]) await page.keyboard.press(key);
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    expect([await pressed(page, "Pen"), await percent(page), await status(page).textContent()]).toEqual([
      "false",
      "100%",
      "Edited",
    ]);
  });

  it("pans while Space is held, but not while typing in a text box", async () => {
    const page = await editing({ state: ready(large) });
    await page.setViewportSize({ width: 900, height: 500 });
    await page.keyboard.press("Control+Digit1");
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Control+Equal");
    await poll(() => percent(page)).toBe("200%");
    const viewport = page.locator("[data-image-viewport]");
    const scroll = () => viewport.evaluate((v) => [v.scrollLeft, v.scrollTop]);
    const start = await scroll();
    const box = (await viewport.boundingBox())!;
    await page.keyboard.down("Space");
    await poll(() => viewport.getAttribute("data-panning")).toBe("");
    await page.mouse.move(box.x + 200, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 150, box.y + 170, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.up("Space");
    await poll(scroll).toEqual([start[0]! + 50, start[1]! + 30]);
    expect(await status(page).textContent()).toBe("");
    // typing a space into a text box types it
    await page.keyboard.press("t");
    const image = (await page.locator("[data-original-canvas]").boundingBox())!;
    await page.mouse.click(Math.max(image.x, box.x) + 30, Math.max(image.y, box.y) + 30);
    const text = page.getByRole("textbox", { name: "Annotation text" });
    await text.waitFor();
    await page.keyboard.down("Space");
    expect(await viewport.getAttribute("data-panning")).toBeNull();
    await page.keyboard.up("Space");
    expect(await text.inputValue()).toBe(" ");
  });

  it("restores the padding on Escape during a drag, steps by keys, and keeps the inspector open", async () => {
    const page = await editing();
    await page.getByRole("switch", { name: "Show background" }).click();
    const padding = page.getByRole("slider", { name: "Padding" });
    const control = (await padding.locator("xpath=ancestor::div[contains(@class, 'sliderControl')]").boundingBox())!;
    await page.mouse.move(control.x + control.width * 0.3, control.y + control.height / 2);
    await page.mouse.down();
    await page.mouse.move(control.x + control.width * 0.8, control.y + control.height / 2, { steps: 4 });
    await poll(() => padding.getAttribute("aria-valuetext")).not.toBe("48 pt");
    await page.keyboard.press("Escape");
    await poll(() => padding.getAttribute("aria-valuetext")).toBe("48 pt");
    await page.mouse.move(control.x + control.width * 0.1, control.y + control.height / 2, { steps: 4 });
    await page.mouse.up();
    expect(await padding.getAttribute("aria-valuetext")).toBe("48 pt");
    expect(await page.getByRole("complementary", { name: "Background settings" }).count()).toBe(1);
    await padding.focus();
    await page.keyboard.press("ArrowRight");
    await poll(() => padding.getAttribute("aria-valuetext")).toBe("49 pt");
    await page.keyboard.press("PageUp");
    await poll(() => padding.getAttribute("aria-valuetext")).toBe("65 pt");
    const swatches = page.getByRole("radiogroup", { name: "Background color" });
    await swatches.getByRole("radio", { name: "Ocean" }).focus();
    await page.keyboard.press("ArrowLeft");
    await poll(() => swatches.getByRole("radio", { name: "Black" }).getAttribute("aria-checked")).toBe("true");
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Black");
    // 65 points at 2 pixels a point on each side
    await page.getByText("Copy and Export: 324 × 308 pixels").waitFor();
    expect(await page.getByText("324 × 308 px").count()).toBe(1);
  });
});

// The output's pixel at (x, y).
const pixel = (bytes: Buffer, width: number, x: number, y: number) => [
  ...bytes.subarray((y * width + x) * 4, (y * width + x) * 4 + 4),
];
const near = (actual: number[], expected: number[], tolerance: number) =>
  actual.every((v, i) => Math.abs(v - expected[i]!) <= tolerance);

describe("output pixels", () => {
  const green = { kind: "rect", id: "a1", color: "#00FF00", size: "m", rect: { x: 4, y: 4, width: 10, height: 8 } };
  const framed = (background: Record<string, unknown>) =>
    sessionFixture({
      project: JSON.stringify({
        version: 1,
        annotations: [green],
        background: { enabled: true, padding: 16, radius: 8, shadow: false, ...background },
      }),
    });
  async function copied(background: Record<string, unknown>): Promise<Buffer> {
    const page = await editing({ state: ready(framed(background)) });
    await page.keyboard.press("Control+c");
    await page.getByText("Copied image").waitFor();
    const { path, bytes } = await postedPixels(page, 0);
    // 64 × 48 pixels at 2 pixels a point, 16 points of padding: 32 pixels each side
    expect(path).toBe("/image-output/3/copy/128/112");
    expect(bytes.length).toBe(128 * 112 * 4);
    return bytes;
  }
  const source = (x: number, y: number) => [...patternAt(x, y), 255];

  it("frames the source on a solid fill with rounded corners, the marks drawn over it", async () => {
    const bytes = await copied({ preset: "white" });
    expect(near(pixel(bytes, 128, 32 + 40, 32 + 30), source(40, 30), 2)).toBe(true);
    expect(near(pixel(bytes, 128, 32 + 63, 32 + 20), source(63, 20), 2)).toBe(true);
    // the corner outside the 16-pixel radius shows the fill; the margin too
    expect(pixel(bytes, 128, 33, 33)).toEqual([255, 255, 255, 255]);
    expect(pixel(bytes, 128, 5, 100)).toEqual([255, 255, 255, 255]);
    // the rectangle's left edge at 4 points is 8 pixels into the image
    expect(near(pixel(bytes, 128, 32 + 8, 32 + 16), [0, 255, 0, 255], 40)).toBe(true);
  });

  it("casts the shadow below the image and never under it", async () => {
    const bytes = await copied({ preset: "white", shadow: true });
    const below = pixel(bytes, 128, 64, 32 + 48 + 8);
    const above = pixel(bytes, 128, 64, 32 - 8);
    expect(below[0]!).toBeLessThan(235);
    expect(below[0]!).toBeLessThan(above[0]! - 10);
    for (const [x, y] of [
      [30, 47],
      [1, 24],
      [56, 40],
      [40, 0],
    ] as const)
      expect(near(pixel(bytes, 128, 32 + x, 32 + y), source(x, y), 2)).toBe(true);
  });

  it("runs the gradient at 135° from the top-left corner to the bottom-right one", async () => {
    const bytes = await copied({ preset: "ocean", radius: 0 });
    expect(near(pixel(bytes, 128, 0, 0), [0x4f, 0x7c, 0xff, 255], 4)).toBe(true);
    expect(near(pixel(bytes, 128, 127, 111), [0x7f, 0xd8, 0xff, 255], 4)).toBe(true);
    // along the diagonal the colour moves steadily from the first to the second
    const middle = pixel(bytes, 128, 10, 100);
    const mirror = pixel(bytes, 128, 117, 11);
    expect(middle[1]!).toBeGreaterThan(0x7c + 10);
    expect(middle[1]!).toBeLessThan(0xd8 - 10);
    expect(near(middle, mirror, 12)).toBe(true);
    // with the radius 0 the image's corner is the source
    expect(near(pixel(bytes, 128, 32, 32), source(0, 0), 2)).toBe(true);
  });

  it("sends the image alone with the background off", async () => {
    const page = await editing({
      state: ready(
        sessionFixture({
          project: JSON.stringify({
            version: 1,
            annotations: [],
            background: { enabled: false, preset: "black", padding: 160, radius: 48, shadow: true },
          }),
        }),
      ),
    });
    await page.keyboard.press("Control+c");
    await page.getByText("Copied image").waitFor();
    const { path, bytes } = await postedPixels(page, 0);
    expect(path).toBe("/image-output/3/copy/64/48");
    expect(pixel(bytes, 64, 0, 0)).toEqual(source(0, 0));
    expect(pixel(bytes, 64, 63, 47)).toEqual(source(63, 47));
  });
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-image-editor-artefacts");
mkdirSync(artefacts, { recursive: true });

describe("pictures", () => {
  it.each(["light", "dark"] as const)("saves the editor's states as PNGs (%s)", async (scheme) => {
    const shot = async (page: Page, name: string) => {
      // dialogs fade in: the picture shows them settled
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
      await page.screenshot({ path: join(artefacts, `image-editor-${name}-${scheme}.png`), animations: "disabled" });
    };
    const framedProject = JSON.stringify({
      version: 1,
      annotations: [],
      background: { enabled: true, preset: "sunset", padding: 24, radius: 8, shadow: true },
    });
    const page = await editing({ state: ready(sessionFixture({ project: framedProject })) });
    await page.emulateMedia({ colorScheme: scheme });
    await shot(page, "background");
    await drawRectangle(page);
    await emit(page, "editor-leave-requested", { request: 1, reason: "switch" });
    await dialog(page).getByText("Save your changes?").waitFor();
    await shot(page, "unsaved");
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await dialog(page).getByText("Move this image project to Trash?").waitFor();
    await shot(page, "trash");
  });

  it.each(["light", "dark"] as const)("saves the editor's messages as PNGs (%s)", async (scheme) => {
    const shot = async (page: Page, name: string) =>
      page.screenshot({ path: join(artefacts, `image-editor-${name}-${scheme}.png`), animations: "disabled" });
    const unsupported = await editor({ state: ready(sessionFixture({ project: "{}" })) });
    await unsupported.emulateMedia({ colorScheme: scheme });
    await unsupported.getByText("This image edit isn't supported").waitFor();
    await shot(unsupported, "unsupported");
    const failed = await editor({ source: { width: 1, height: 1 } });
    await failed.emulateMedia({ colorScheme: scheme });
    await failed.getByText("Couldn't load the original image").waitFor();
    await shot(failed, "load-failure");
  });
});
