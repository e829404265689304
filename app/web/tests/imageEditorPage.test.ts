// The image editor page in headless Chromium with the fake backend: the session by revision, the
// stored document and the original, saving, Copy and Export, the file actions, the leave
// protocol, zoom, panning and the keyboard.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, type OpenedPage } from "./support/browser";
import {
  answer, callsOf, emit, type EditorOptions, failCommand, holdCommand, logsOf, openImageEditor, postsOf, ready, requestClose,
  routeOutput, sessionFixture, settleHeld,
} from "./support/imageEditorPage";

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
    await o.context.close();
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
  await page.waitForFunction(() => document.querySelector<HTMLCanvasElement>("[data-original-canvas]")?.getContext("2d")?.getImageData(0, 0, 1, 1).data[3] === 255);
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
    const project = JSON.stringify({ version: 1, annotations: [], background: { enabled: true, preset: "forest", padding: 48, radius: 12, shadow: true } });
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
    await expect.poll(() => logsOf(page)).toContainEqual("Image source failed: Error: Image dimensions do not match its project");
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
    await expect.poll(() => saveButton(page).isDisabled()).toBe(true);
    await drawRectangle(page);
    await expect.poll(() => status(page).textContent()).toBe("Edited");
    await page.keyboard.press("Control+s");
    await expect.poll(() => callsOf(page, "save_image_project")).toHaveLength(1);
    const [first] = (await callsOf(page, "save_image_project")) as Array<{ session: number; revision: number; project: string }>;
    expect(first!.session).toBe(3);
    expect(first!.revision).toBe(1);
    const stored = JSON.parse(first!.project);
    expect(Object.keys(stored)).toEqual(["version", "annotations", "background"]);
    expect(stored.annotations).toHaveLength(1);
    expect(stored.annotations[0].kind).toBe("rect");
    await expect.poll(() => postsOf(page)).toEqual([{ path: "/image-output/3/preview/64/48", length: 64 * 48 * 4 }]);
    await expect.poll(() => status(page).textContent()).toBe("");
    // the background is part of the document: turning it on is an edit, saved as revision 2
    await page.getByRole("switch", { name: "Show background" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Edited");
    await saveButton(page).click();
    await expect.poll(() => callsOf(page, "save_image_project")).toHaveLength(2);
    const second = ((await callsOf(page, "save_image_project")) as Array<{ revision: number; project: string }>)[1]!;
    expect(second.revision).toBe(2);
    expect(JSON.parse(second.project).background).toEqual({ enabled: true, preset: "ocean", padding: 48, radius: 12, shadow: true });
    await expect.poll(async () => (await postsOf(page))[1]).toEqual({ path: "/image-output/3/preview/256/240", length: 256 * 240 * 4 });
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
    await expect.poll(() => status(page).textContent()).toBe("Couldn't save");
    expect(await status(page).getAttribute("data-failed")).toBe("");
    expect(JSON.parse(((await callsOf(page, "save_image_project"))[0] as { project: string }).project).annotations[0]).toMatchObject({ kind: "text", text: "Hi" });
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
    await expect.poll(() => callsOf(page, "choose_image_export_destination")).toEqual([{ session: 3 }]);
    await page.getByText("Copied image").waitFor();
    expect((await postsOf(page)).map((p) => p.path)).toEqual(["/image-output/3/copy/64/48"]);
    await answer(page, "choose_image_export_destination", "/home/me/Pictures/shot.png");
    await page.keyboard.press("Control+e");
    await page.getByText("PNG exported").waitFor();
    expect((await postsOf(page)).map((p) => p.path)).toEqual(["/image-output/3/copy/64/48", "/image-output/3/export/64/48"]);
    await routeOutput(page, 500);
    await page.keyboard.press("Control+c");
    await page.getByRole("alert").filter({ hasText: "Couldn't complete the action. Try again." }).waitFor();
    await failCommand(page, "image_file_action", "gone");
    await page.getByRole("button", { name: "Show in File Manager" }).click();
    await expect.poll(() => callsOf(page, "image_file_action")).toEqual([{ session: 3, action: "reveal" }]);
  });

  it("asks before moving to the Trash and returns with a line when that fails", async () => {
    const page = await editing();
    await page.getByRole("button", { name: "Move to Trash" }).click();
    await dialog(page).getByText("Move this image project to Trash?").waitFor();
    await dialog(page).getByText("This includes the original image and its edits. Exported PNGs stay in their folder.").waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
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
    await dialog(page).getByRole("alert").filter({ hasText: "Couldn't move the project to Trash. Try again." }).waitFor();
    expect(await callsOf(page, "image_file_action")).toEqual([{ session: 3, action: "trash" }]);
  });
});

describe("leaving", () => {
  it("answers a quit made before the page listened, with nothing to lose, and a called-off quit closes the dialog", async () => {
    const page = await editor({ earlyLeave: { request: 4, reason: "quit" } });
    await expect.poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 4, approved: true }]);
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
    await expect.poll(() => callsOf(page, "present_editor")).toHaveLength(1);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Save");
    await dialog(page).getByRole("button", { name: "Save", exact: true }).click();
    await dialog(page).getByRole("alert").filter({ hasText: "Couldn't save the project. Your changes are still here. Try Save again or cancel." }).waitFor();
    expect(await callsOf(page, "complete_editor_leave")).toEqual([]);
    // while saving, Escape does nothing and the buttons wait
    await holdCommand(page, "save_image_project");
    await dialog(page).getByRole("button", { name: "Save", exact: true }).click();
    await dialog(page).getByRole("button", { name: "Saving…" }).waitFor();
    await page.keyboard.press("Escape");
    expect(await dialog(page).getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
    await settleHeld(page, "save_image_project", null);
    await expect.poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 1, approved: true }]);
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
    await expect.poll(() => callsOf(page, "plugin:window|destroy")).toEqual([{ label: "image-editor" }]);
    expect(await callsOf(page, "complete_editor_leave")).toEqual([]);
  });

  it("lets a quit join an open close question: the quit is answered and the page destroys nothing", async () => {
    const page = await editing();
    await drawRectangle(page);
    await requestClose(page);
    await dialog(page).getByText("Save your changes?").waitFor();
    await emit(page, "editor-leave-requested", { request: 7, reason: "quit" });
    await dialog(page).getByRole("button", { name: "Don’t Save" }).click();
    await expect.poll(() => callsOf(page, "complete_editor_leave")).toEqual([{ request: 7, approved: true }]);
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
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Save");
  });
});
