// The overlay page in headless Chromium with the fake backend and intercepted routes: sessions,
// the frame, selection across displays, annotation, outputs, sharing, keys and the pickers.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, type OpenedPage } from "./support/browser";
import {
  announce,
  answerCommand,
  answerExports,
  callsOf,
  displayA,
  displayB,
  drag,
  emitEvent,
  endSession,
  exportsOf,
  failCommand,
  logsOf,
  openOverlay,
  type OverlayOptions,
  patternAt,
  releaseFrames,
  sessionInfo,
} from "./support/overlayPage";
import { settingsView } from "./support/settingsFixtures";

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

async function overlay(options: OverlayOptions = {}): Promise<Page> {
  const o = await openOverlay(browser, options);
  opened.push(o);
  return o.page;
}

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-overlay-artefacts");
mkdirSync(artefacts, { recursive: true });

const tools = (page: Page) => page.getByRole("toolbar", { name: "Tools" });
const actions = (page: Page) => page.getByRole("toolbar", { name: "Actions" });
const copyButton = (page: Page) => actions(page).getByRole("button", { name: "Copy" });
// Under a native backdrop the page fetches its frame only once it is used: a pointer move.
const frameLoaded = async (page: Page) => {
  await page.mouse.move(0, 0);
  await page.locator("[data-screenshot-view][data-frame-loaded]").waitFor();
};
const frameRequests = (page: Page) =>
  page.evaluate(() => (window as unknown as { __frameRequests: string[] }).__frameRequests);
const selectionBox = (page: Page) =>
  page.locator("[data-selection]").evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
const exportCount = async (page: Page) => (await exportsOf(page)).length;

describe("sessions", () => {
  it("shows the running session, ignores older ones and empties on its end", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await page.getByText("Drag to select").waitFor();
    await expect.poll(() => callsOf(page, "overlay_rendered")).toEqual([{ session: 3 }]);
    // shown but not yet used: the window's backdrop is the frame, its bytes are not fetched
    await page.waitForTimeout(50);
    expect(await frameRequests(page)).toEqual([]);
    await frameLoaded(page);
    await announce(page, sessionInfo(2));
    await announce(page, sessionInfo(5));
    await expect.poll(() => callsOf(page, "overlay_rendered")).toEqual([{ session: 3 }, { session: 5 }]);
    await frameLoaded(page);
    await endSession(page, 4);
    await announce(page, sessionInfo(4));
    expect(await page.getByText("Drag to select").count()).toBe(1);
    await endSession(page, 5);
    await page.getByText("Drag to select").waitFor({ state: "detached" });
    // a session that does not cover this display leaves the page empty
    await announce(page, sessionInfo(6, [displayB]));
    await page.waitForTimeout(50);
    expect(await page.getByText("Drag to select").count()).toBe(0);
    expect(await frameRequests(page)).toEqual(["3/1", "5/1"]);
  });

  it("gives back a dismissed session's canvases and still draws the next session's frame", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await frameLoaded(page);
    await drag(page, [100, 100], [300, 250]);
    await page.locator("[data-annotation-canvas]").waitFor();
    const sizesOfKept = () =>
      page.evaluate(() => {
        const kept = window as unknown as { __kept?: HTMLCanvasElement[] };
        kept.__kept ??= [
          ...document.querySelectorAll<HTMLCanvasElement>("[data-frame-canvas], [data-annotation-canvas]"),
        ];
        return kept.__kept.map((c) => [c.width, c.height]);
      });
    // the marks canvas covers the selection only
    expect(await sizesOfKept()).toEqual([[200, 150]]);
    await endSession(page, 3);
    await page.getByText("Drag to select").waitFor({ state: "detached" });
    expect(await sizesOfKept()).toEqual([[0, 0]]);
    await announce(page, sessionInfo(5));
    await frameLoaded(page);
    await page.mouse.move(120, 130);
    await page.mouse.move(121, 130);
    const loupe = page.locator("[data-loupe] canvas");
    await loupe.waitFor();
    const centre = await loupe.evaluate((c) => {
      const canvas = c as HTMLCanvasElement;
      const middle = Math.floor(canvas.width / 2);
      return [...canvas.getContext("2d")!.getImageData(middle, middle, 1, 1).data];
    });
    expect(centre).toEqual([...patternAt(121, 130), 255]);
  });

  it("logs a missing frame and still copies without annotations, before any frame", async () => {
    const page = await overlay({ session: sessionInfo(3), frameStatus: 404 });
    await drag(page, [100, 100], [300, 250]);
    await expect.poll(() => logsOf(page)).toContain("overlay 1: Error: frame 3/1: HTTP 404");
    await copyButton(page).click();
    const [posted] = await exportsOf(page);
    expect(posted!.path).toBe("/export/3/1/copy/100,100,200,150");
    expect(posted!.pixels).toBeNull();
    expect(posted!.metadata).toEqual({
      sourceArea: { x: 100, y: 100, width: 200, height: 150 },
      logicalWidth: 200,
      logicalHeight: 150,
      edit: { version: 1, annotations: [] },
    });
  });
});

describe("loupe", () => {
  it("magnifies the frame's bytes under a native backdrop, flips at the edges and shows black past the frame", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await frameLoaded(page);
    // the window shows the frame: the page keeps no canvas of it, only the loupe's lens
    expect(await page.locator(":not([data-loupe]) > canvas").count()).toBe(0);
    await page.mouse.move(100, 100);
    await page.mouse.move(120, 130);
    const loupe = page.locator("[data-loupe]");
    await loupe.waitFor();
    expect(await loupe.evaluate((e) => [e.getBoundingClientRect().left, e.getBoundingClientRect().top])).toEqual([
      140, 150,
    ]);
    expect(await loupe.getByText("120, 130").count()).toBe(1);
    // the centre cell shows the frame pixel under the pointer
    const cell = (x: number, y: number) =>
      loupe.locator("canvas").evaluate(
        (c, [cx, cy]) => {
          const canvas = c as HTMLCanvasElement;
          const size = canvas.width / 11;
          return [
            ...canvas
              .getContext("2d")!
              .getImageData(Math.floor((cx! + 0.5) * size), Math.floor((cy! + 0.5) * size), 1, 1).data,
          ];
        },
        [x, y],
      );
    expect(await cell(5, 5)).toEqual([...patternAt(120, 130), 255]);
    await page.mouse.move(795, 598);
    expect(await loupe.evaluate((e) => [e.getBoundingClientRect().left, e.getBoundingClientRect().top])).toEqual([
      795 - 108,
      598 - 134,
    ]);
    expect(await cell(10, 10)).toEqual([0, 0, 0, 255]);
    expect(await cell(4, 4)).toEqual([...patternAt(794, 597), 255]);
    // the pointer leaves the page (for another display): no loupe stays behind with its last place
    await page
      .locator("[data-screenshot-view]")
      .dispatchEvent("pointerout", { isPrimary: true, pointerId: 1, bubbles: true, relatedTarget: null });
    await loupe.waitFor({ state: "detached" });
    await page.mouse.move(400, 300);
    await loupe.waitFor();
  });

  it("reads four-digit frame pixels of a scaled display on one line", async () => {
    const page = await overlay({ display: displayB, session: sessionInfo(3) });
    await frameLoaded(page);
    await page.mouse.move(700, 550);
    const position = page.locator("[data-loupe]").getByText("1400, 1100");
    await position.waitFor();
    const lineHeight = await position.evaluate((e) => parseFloat(getComputedStyle(e).lineHeight) || 14);
    expect((await position.boundingBox())!.height).toBeLessThan(2 * lineHeight);
  });
});

describe("outputs", () => {
  it("keeps Copy disabled with an annotation until the frame loads, then posts the composed area", async () => {
    const page = await overlay({ session: sessionInfo(3), hold: true });
    await drag(page, [100, 100], [300, 250]);
    await page.keyboard.press("r");
    await drag(page, [140, 140], [200, 200]);
    await expect.poll(() => copyButton(page).isDisabled()).toBe(true);
    await page.keyboard.press("Control+c");
    expect(await exportCount(page)).toBe(0);
    await releaseFrames(page);
    await frameLoaded(page);
    await expect.poll(() => copyButton(page).isEnabled()).toBe(true);
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Control+c");
    await expect.poll(() => exportCount(page)).toBe(1);
    await page.waitForTimeout(50);
    const [posted] = await exportsOf(page);
    expect(posted!.path).toBe("/export/3/1/copy/100,100,200,150");
    expect(posted!.pixels).toHaveLength(200 * 150 * 4);
    const edit = posted!.metadata.edit;
    expect(edit.annotations).toEqual([
      { kind: "rect", id: "a1", color: "#FF3B30", size: "m", rect: { x: 40, y: 40, width: 60, height: 60 } },
    ]);
  });

  it.each([
    [205, "idle", []],
    [410, "pending", []],
    [500, "idle", ["copy failed: Error: the program had a problem with it"]],
  ])("answers %i: the view is %s afterwards", async (status, after, logged) => {
    const page = await overlay({ session: sessionInfo(3) });
    await answerExports(page, status);
    await drag(page, [100, 100], [300, 250]);
    await copyButton(page).click();
    await expect.poll(() => exportCount(page)).toBe(1);
    if (after === "pending") await page.waitForTimeout(100);
    await expect.poll(() => copyButton(page).isEnabled()).toBe(after === "idle");
    await expect.poll(async () => (await logsOf(page)).filter((l) => l.includes("failed"))).toEqual(logged);
    await page.keyboard.press("Control+s");
    await expect.poll(() => exportCount(page)).toBe(after === "idle" ? 2 : 1);
  });

  it("composes marks over the frame at scale 2: exact pixel blocks, strokes in colour, the frame elsewhere", async () => {
    const page = await overlay({ display: displayB, session: sessionInfo(4), native: false });
    await frameLoaded(page);
    // without a native backdrop the page draws the frame itself
    const framePixel = await page
      .locator("[data-frame-canvas]")
      .evaluate((c) => [...(c as HTMLCanvasElement).getContext("2d")!.getImageData(500, 320, 1, 1).data]);
    expect(framePixel).toEqual([...patternAt(500, 320), 255]);
    await drag(page, [100, 100], [400, 300]);
    await page.keyboard.press("b");
    await drag(page, [110, 110], [170, 160]);
    await page.keyboard.press("r");
    await drag(page, [200, 120], [300, 200]);
    await page.keyboard.press("h");
    await drag(page, [120, 250], [380, 250]);
    await drag(page, [250, 200], [250, 290]);
    await page.keyboard.press("n");
    await page.mouse.click(350, 150);
    await page.screenshot({ path: `${artefacts}/marks-scale2.png` });
    await page.keyboard.press("Control+c");
    await expect.poll(() => exportCount(page)).toBe(1);
    const [posted] = await exportsOf(page);
    expect(posted!.path).toBe("/export/4/2/copy/100,100,300,200");
    const width = 600;
    const at = (x: number, y: number) => posted!.pixels!.slice((y * width + x) * 4, (y * width + x) * 4 + 4);
    // the pixelated area: frame pixels 220..340 x 220..320, blocks of 24 from its corner
    for (const [bx, by] of [
      [0, 0],
      [24, 24],
      [96, 72],
    ]) {
      let r = 0;
      let g = 0;
      let b = 0;
      const bw = Math.min(24, 120 - bx!);
      const bh = Math.min(24, 100 - by!);
      for (let y = 0; y < bh; y += 1) {
        for (let x = 0; x < bw; x += 1) {
          const [pr, pg, pb] = patternAt(220 + bx! + x, 220 + by! + y);
          r += pr;
          g += pg;
          b += pb;
        }
      }
      const n = bw * bh;
      expect(at(20 + bx! + 1, 20 + by! + 1), `block ${bx},${by}`).toEqual([
        Math.round(r / n),
        Math.round(g / n),
        Math.round(b / n),
        255,
      ]);
    }
    // the rectangle's stroke (logical x 200 → frame 400 → area 200), 4 points wide
    expect(at(200, 80)).toEqual([255, 59, 48, 255]);
    // untouched frame pixels pass through exactly
    expect(at(590, 390)).toEqual([...patternAt(790, 590), 255]);
    expect(at(300, 120)).toEqual([...patternAt(500, 320), 255]);
    // highlighter strokes at 35 % over the frame; where two cross, the colour is laid twice
    const red = [255, 59, 48];
    const layer = (under: number[]) => under.map((c, i) => 0.35 * red[i]! + 0.65 * c);
    const close = (got: number[], want: number[]) =>
      got.slice(0, 3).forEach((c, i) => expect(Math.abs(c - want[i]!)).toBeLessThan(4));
    close(at(100, 300), layer(patternAt(300, 500)));
    close(at(300, 300), layer(layer(patternAt(500, 500))));
    // the step's number is drawn in white on red
    let white = 0;
    for (let y = 80; y < 120; y += 1)
      for (let x = 480; x < 520; x += 1)
        if (
          at(x, y)
            .slice(0, 3)
            .every((c) => c > 230)
        )
          white += 1;
    expect(white).toBeGreaterThan(20);
  });
});

describe("sharing", () => {
  it("shows progress, the link, copies it and finishes after half a second", async () => {
    const page = await overlay({ session: sessionInfo(3), clock: true });
    await drag(page, [100, 100], [300, 250]);
    await page.keyboard.press("Control+d");
    const ring = page.getByRole("status", { name: "Uploading" });
    await ring.waitFor();
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Enter");
    await emitEvent(page, "share-progress", { session: 3, progress: 0.5 });
    await emitEvent(page, "share-progress", { session: 9, progress: 0.9 });
    await page.getByRole("status", { name: "Uploading, 50%" }).waitFor();
    await emitEvent(page, "share-link-ready", { session: 3, url: "https://share.example/abc" });
    const bar = page.getByRole("group", { name: "Share link" });
    await bar.waitFor();
    expect(await bar.getByText("share.example/abc").count()).toBe(1);
    expect(await actions(page).getByRole("button", { name: "Close" }).count()).toBe(1);
    await page.screenshot({ path: `${artefacts}/link-bar.png` });
    await page.keyboard.press("Enter");
    await bar.getByRole("button", { name: "Copied" }).waitFor();
    await page.clock.runFor(400);
    expect(await callsOf(page, "finish_share")).toEqual([]);
    await page.clock.runFor(200);
    expect(await callsOf(page, "finish_share")).toEqual([{ session: 3, outcome: "copy" }]);
    expect(await exportCount(page)).toBe(1);
  });

  it("cancels the capture on Escape while uploading, and keeps the link on Escape once shown", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await drag(page, [100, 100], [300, 250]);
    await actions(page).getByRole("button", { name: "Share link" }).click();
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "cancel_capture")).toEqual([{ session: 3 }]);
    await emitEvent(page, "share-link-ready", { session: 3, url: "http://share.example/x" });
    await page.getByRole("group", { name: "Share link" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "finish_share")).toEqual([{ session: 3, outcome: "keep" }]);
  });
});

describe("selection across displays", () => {
  it("clears one display's selection when the other starts one, by drag and by Space", async () => {
    const first = await overlay({ display: displayA, session: sessionInfo(3) });
    const second = await overlay({ display: displayB, session: sessionInfo(3) });
    const relay = async (from: Page, to: Page) => {
      for (const call of await callsOf(from, "plugin:event|emit")) {
        const { event, payload } = call as { event: string; payload: unknown };
        if (event === "selection-started") await emitEvent(to, event, payload);
      }
    };
    await drag(first, [100, 100], [300, 250]);
    await tools(first).waitFor();
    await drag(second, [50, 50], [200, 200]);
    await tools(second).waitFor();
    await relay(second, first);
    await first.locator("[data-selection]").waitFor({ state: "detached" });
    expect(await callsOf(second, "plugin:event|emit")).toEqual([
      { event: "selection-started", payload: { session: 3, display: 2 } },
    ]);
    // Space selects the whole display and also announces it
    await first.keyboard.press("Space");
    expect(await selectionBox(first)).toMatchObject({ x: 0, y: 0, width: 800, height: 600 });
    await relay(first, second);
    await second.locator("[data-selection]").waitFor({ state: "detached" });
    // another session's announcement is ignored
    await emitEvent(first, "selection-started", { session: 2, display: 2 });
    expect(await first.locator("[data-selection]").count()).toBe(1);
  });
});

describe("annotating", () => {
  it("deletes with a right click inside, not outside, and ignores presses outside once marked", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await drag(page, [100, 100], [400, 300]);
    await page.keyboard.press("n");
    await page.mouse.click(200, 200);
    await page.mouse.click(300, 200);
    await page.keyboard.press("v");
    await drag(page, [20, 20], [60, 60]);
    expect(await selectionBox(page)).toMatchObject({ x: 100, y: 100, width: 300, height: 200 });
    await page.mouse.click(200, 200, { button: "right" });
    await page.keyboard.press("Control+c");
    await expect.poll(() => exportCount(page)).toBe(1);
    const edit = (await exportsOf(page))[0]!.metadata.edit;
    expect(edit.annotations).toMatchObject([{ kind: "step", number: 1, at: { x: 200, y: 100 } }]);
  });

  it("runs the keyboard: tools, undo, redo, delete, nudge and the text editor", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await page.getByText("Drag to select").waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "cancel_capture")).toEqual([{ session: 3 }]);
    await drag(page, [100, 100], [400, 300]);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowDown");
    expect(await selectionBox(page)).toMatchObject({ x: 101, y: 110 });
    await page.keyboard.press("a");
    expect(await tools(page).getByRole("button", { name: "Arrow", exact: true }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    await drag(page, [150, 150], [250, 200]);
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+Shift+z");
    await page.keyboard.press("t");
    await page.mouse.click(200, 250);
    const editor = page.getByRole("textbox", { name: "Annotation text" });
    await editor.waitFor();
    await page.keyboard.type("Hi");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("there");
    await page.keyboard.press("Control+s");
    await expect.poll(() => exportCount(page)).toBe(1);
    const edit = (await exportsOf(page))[0]!.metadata.edit;
    expect(edit.annotations.map((a: { kind: string; text?: string }) => a.text ?? a.kind)).toEqual([
      "arrow",
      "Hi\nthere",
    ]);
    // a save in flight silences the keys
    await page.keyboard.press("Escape");
    await page.waitForTimeout(50);
    expect(await callsOf(page, "cancel_capture")).toHaveLength(1);
  });

  it("types, commits with Enter, restores with Escape and deletes the selected mark", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await drag(page, [100, 100], [400, 300]);
    await page.keyboard.press("t");
    await page.mouse.click(200, 200);
    await page.keyboard.type("One");
    await page.keyboard.press("Enter");
    const editor = page.getByRole("textbox", { name: "Annotation text" });
    await editor.waitFor({ state: "detached" });
    await page.mouse.dblclick(205, 200);
    await editor.waitFor();
    await page.keyboard.type("Two");
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
    expect(await tools(page).getByRole("button", { name: "Undo" }).isEnabled()).toBe(true);
    await page.keyboard.press("Delete");
    expect(await tools(page).getByRole("button", { name: "Redo" }).isEnabled()).toBe(false);
    await page.keyboard.press("Control+c");
    await expect.poll(() => exportCount(page)).toBe(1);
    expect((await exportsOf(page))[0]!.metadata.edit.annotations).toEqual([]);
  });
});

describe("rail pickers", () => {
  it("moves through the arrow menu with the keys and chooses a variant", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await drag(page, [100, 100], [400, 300]);
    const arrow = tools(page).getByRole("button", { name: "Arrow", exact: true });
    await arrow.focus();
    await page.keyboard.press("ArrowDown");
    const menu = page.getByRole("menu", { name: "Arrow style" });
    await menu.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Arrow");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.screenshot({ path: `${artefacts}/arrow-menu.png` });
    await page.keyboard.press("Enter");
    await menu.waitFor({ state: "detached" });
    expect(await tools(page).getByRole("button", { name: "Open arrow" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("mixes a colour by hex and hue keys, adds it, and keeps the list when loading fails", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await answerCommand(page, "custom_colors", ["#123456"]);
    await answerCommand(page, "add_custom_color", ["#AABBCC", "#123456"]);
    await drag(page, [100, 100], [400, 300]);
    await tools(page).getByRole("button", { name: "Color" }).click();
    const dialog = page.getByRole("dialog", { name: "Color" });
    await dialog.getByRole("radio", { name: "#123456" }).waitFor();
    await dialog.getByRole("button", { name: "Custom color" }).click();
    await dialog.getByRole("textbox", { name: "Hex" }).fill("abc");
    await page.screenshot({ path: `${artefacts}/color-mixer.png` });
    const hue = dialog.getByRole("slider", { name: "Hue" });
    const hueBefore = await hue.getAttribute("aria-valuenow");
    await dialog.getByRole("textbox", { name: "Hex" }).fill("#808080");
    expect(await hue.getAttribute("aria-valuenow")).toBe(hueBefore);
    await hue.focus();
    await page.keyboard.press("Shift+ArrowRight");
    expect(Number(await hue.getAttribute("aria-valuenow"))).toBe((Number(hueBefore) + 20) % 360);
    await dialog.getByRole("textbox", { name: "Hex" }).fill("abc");
    await page.keyboard.press("Enter");
    await expect.poll(() => callsOf(page, "add_custom_color")).toEqual([{ color: "#AABBCC" }]);
    await dialog.getByRole("radio", { name: "#AABBCC" }).waitFor();
    expect(await dialog.getByRole("radio", { name: "#AABBCC" }).getAttribute("aria-checked")).toBe("true");
    // close and reopen with a failing load: the shown list stays
    await page.keyboard.press("Escape");
    await failCommand(page, "custom_colors", "no settings");
    await tools(page).getByRole("button", { name: "Color" }).click();
    await expect.poll(() => logsOf(page)).toContain("custom_colors failed: no settings");
    expect(await page.getByRole("radiogroup", { name: "Custom colors" }).getByRole("radio").count()).toBe(2);
    // a palette colour typed in lower case applies without storing it
    await page.getByRole("dialog", { name: "Color" }).getByRole("button", { name: "Custom color" }).click();
    await page.getByRole("textbox", { name: "Hex" }).fill("ff3b30");
    await page.getByRole("button", { name: "Add" }).click();
    expect(await callsOf(page, "add_custom_color")).toHaveLength(1);
    expect(await page.getByRole("radio", { name: "Red" }).getAttribute("aria-checked")).toBe("true");
    // Delete on a focused custom swatch removes it; the answer replaces the row
    await answerCommand(page, "remove_custom_color", ["#123456"]);
    await page.getByRole("radio", { name: "#AABBCC" }).focus();
    await page.keyboard.press("Delete");
    await expect.poll(() => callsOf(page, "remove_custom_color")).toEqual([{ color: "#AABBCC" }]);
    await page.getByRole("radio", { name: "#AABBCC" }).waitFor({ state: "detached" });
    expect(
      await page.getByRole("button", { name: "Remove #123456", includeHidden: true }).getAttribute("tabindex"),
    ).toBe("-1");
  });

  it("picks a size with the arrow keys", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await drag(page, [100, 100], [400, 300]);
    const size = tools(page).getByRole("button", { name: "Size" });
    await size.focus();
    await page.keyboard.press("Enter");
    const group = page.getByRole("radiogroup", { name: "Size" });
    await group.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Medium");
    await page.keyboard.press("ArrowDown");
    expect(await group.getByRole("radio", { name: "Thick", exact: true }).getAttribute("aria-checked")).toBe("true");
    await page.screenshot({ path: `${artefacts}/size-picker.png` });
  });
});

// Pictures for a person to look at, in both system appearances; nothing is compared.
describe.each(["light", "dark"] as const)("artefacts (%s)", (scheme) => {
  it("shows the selection, every kind of mark, the toolbar's placements, menus, pickers and the link bar", async () => {
    const page = await overlay({ session: sessionInfo(3), native: false });
    await page.emulateMedia({ colorScheme: scheme });
    await frameLoaded(page);
    const shot = (name: string) => page.screenshot({ path: `${artefacts}/${scheme}-${name}.png` });
    await page.mouse.move(150, 150);
    await shot("idle-loupe");
    await page.mouse.down();
    await page.mouse.move(450, 350, { steps: 3 });
    await shot("drawing");
    await page.mouse.up();
    const marks: Array<[string, [number, number], [number, number]]> = [
      ["r", [170, 170], [230, 220]],
      ["a", [250, 170], [320, 200]],
      ["b", [340, 170], [420, 230]],
      ["h", [170, 260], [300, 260]],
      ["p", [170, 300], [300, 330]],
    ];
    for (const [letter, from, to] of marks) {
      await page.keyboard.press(letter);
      await drag(page, from, to);
    }
    await page.keyboard.press("n");
    await page.mouse.click(350, 300);
    await page.keyboard.press("t");
    await page.mouse.click(380, 280);
    await page.keyboard.type("Note");
    await page.keyboard.press("Enter");
    await shot("marks");
    await tools(page).getByRole("button", { name: "Rectangle" }).click();
    await page.getByRole("menu", { name: "Shape" }).waitFor();
    await shot("shape-menu");
    await page.keyboard.press("Escape");
    await tools(page).getByRole("button", { name: "Size" }).click();
    await shot("size-picker");
    await page.keyboard.press("Escape");
    await tools(page).getByRole("button", { name: "Color" }).click();
    await page.getByRole("button", { name: "Custom color" }).click();
    await shot("color-mixer");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Space");
    await shot("toolbar-full-screen");
    await drag(page, [400, 300], [-200, 300]);
    await shot("toolbar-left-edge");
    await page.keyboard.press("Control+d");
    await emitEvent(page, "share-link-ready", {
      session: 3,
      url: "https://share.example/a-rather-long-link-that-is-cut",
    });
    await page.getByRole("group", { name: "Share link" }).waitFor();
    await shot("link-bar");
  });
});

describe("recording view", () => {
  const recording = (
    mode: "region" | "fullScreen" | "activeWindow",
    windows: Array<{ x: number; appName: string }> = [],
  ) =>
    sessionInfo(8, [displayA, displayB], {
      recording: 3,
      recordingMode: { kind: mode },
      windows: windows.map((w, i) => ({
        id: i + 1,
        bounds: { x: w.x, y: 50, width: 300, height: 200 },
        appName: w.appName,
        title: "",
      })),
    });
  const source = (page: Page) => page.locator("[data-source]");

  it.each([
    ["fullScreen", [], { x: 0, y: 0, width: 800, height: 600 }, "Entire display"],
    ["activeWindow", [{ x: 700, appName: "Editor" }], { x: 700, y: 50, width: 100, height: 200 }, "Editor"],
    ["activeWindow", [{ x: 100, appName: "" }], { x: 100, y: 50, width: 300, height: 200 }, "Window"],
  ] as const)("highlights %s: %j", async (mode, windows, box, label) => {
    const page = await overlay({ session: recording(mode, [...windows]) });
    await source(page).waitFor();
    expect(await source(page).evaluate((e) => e.getBoundingClientRect().toJSON())).toMatchObject(box);
    expect(await page.locator("[data-recording-view] > div").first().getByText(label, { exact: true }).count()).toBe(1);
    await page.keyboard.press("Space");
    await page.keyboard.press("Enter");
    expect(await page.locator("[data-selection]").count()).toBe(0);
    expect(await callsOf(page, "cancel_capture")).toEqual([]);
  });

  it("dims the whole display for a window on another one, and selects a region by drag and Space", async () => {
    const page = await overlay({ session: recording("activeWindow", [{ x: 900, appName: "Far" }]) });
    await page.locator("[data-recording-view]").waitFor();
    expect(await source(page).count()).toBe(0);
    const region = await overlay({
      session: recording("region"),
      answers: { get_settings: settingsView(), recording_camera_preview: null },
    });
    await region.locator("[data-recording-view]").waitFor();
    await drag(region, [100, 100], [300, 200]);
    expect(await selectionBox(region)).toMatchObject({ x: 100, y: 100, width: 200, height: 100 });
    expect(await region.getByRole("toolbar").count()).toBe(0);
    await region.keyboard.press("Space");
    expect(await selectionBox(region)).toMatchObject({ width: 800, height: 600 });
    await region.keyboard.press("Escape");
    await expect.poll(() => callsOf(region, "cancel_capture")).toEqual([{ session: 8 }]);
    expect(await region.evaluate(() => (window as unknown as { __frameRequests: string[] }).__frameRequests)).toEqual(
      [],
    );
  });
});
