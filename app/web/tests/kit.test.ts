// The kit on the gallery in headless Chromium: dialogs and their Escapes, the HUD select's text,
// flyouts beside a rail and at the edges, outside dismissal, lists, pending messages, tooltips,
// reduced motion and HUD buttons that keep focus.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";

let browser: Browser;
let opened: OpenedPage | undefined;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  expect(opened?.errors ?? []).toEqual([]);
  await opened?.close();
  opened = undefined;
});

async function gallery(options: { reducedMotion?: boolean; clock?: boolean } = {}): Promise<Page> {
  opened = await openPage(
    browser,
    distFolder("PIMO_GALLERY_DIST", "dist-gallery"),
    "gallery.html",
    "settings",
    options,
  );
  return opened.page;
}

const activeId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? document.activeElement?.tagName);
const rect = (page: Page, selector: string) =>
  page.locator(selector).evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
// An Escape that belongs to an input-method composition, as the system sends it.
const composingEscape = (page: Page) =>
  page.evaluate(() =>
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key: "Escape", isComposing: true, bubbles: true, cancelable: true }),
    ),
  );

describe("dialogs", () => {
  it("ignore a composing Escape and every close while busy; the action has focus", async () => {
    const page = await gallery();
    await page.click("#open-confirm");
    const dialog = page.getByRole("alertdialog", { name: "Delete this screenshot?" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Delete");
    await composingEscape(page);
    await page.waitForTimeout(100);
    expect(await dialog.isVisible()).toBe(true);
    await page.evaluate(() => window.gallery.confirmBusy(true));
    await page.keyboard.press("Escape");
    await page.waitForTimeout(100);
    expect(await dialog.isVisible()).toBe(true);
    expect(
      await dialog
        .getByRole("button")
        .evaluateAll((buttons) => buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])),
    ).toEqual([
      ["Cancel", true],
      ["Deleting…", true],
    ]);
    await page.evaluate(() => window.gallery.confirmBusy(false));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    expect(await activeId(page)).toBe("open-confirm");
  });
});

describe("HUD controls", () => {
  it("show the selected option's text, also when the page sets the value, dimmed when disabled", async () => {
    const page = await gallery();
    const value = page.locator("#hud-select ~ span[aria-hidden]");
    expect(await value.textContent()).toBe("A rather long option text that does not fit");
    expect(await value.evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow)).toBe(
      "ellipsis",
    );
    await page.evaluate(() => window.gallery.setHudValue("c"));
    await expect.poll(() => value.textContent()).toBe("Gamma");
    await page.selectOption("#hud-select", "a");
    await expect.poll(() => value.textContent()).toBe("Alpha");
    await page.evaluate(() => window.gallery.setHudDisabled(true));
    await expect.poll(() => value.evaluate((e) => getComputedStyle(e).opacity)).toBe("0.5");
  });

  it("keep keyboard focus where it was when clicked", async () => {
    const page = await gallery();
    await page.focus("#probe-field");
    for (const button of ["#hud-copy", "#hud-tool", "#hud-plain", "#hud-primary"]) {
      await page.click(button);
      expect(await activeId(page), button).toBe("probe-field");
    }
  });

  it("keep the chip colours of a pressed button under the pointer", async () => {
    const page = await gallery();
    await page.hover("#hud-tool");
    expect(await page.locator("#hud-tool").evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(
      "rgb(69, 73, 80)",
    );
  });
});

describe("flyouts", () => {
  it("open beside the rail's outer edge, above an obstacle, and flip at the window's edges", async () => {
    const page = await gallery();
    await page.click("#rail-button");
    const rail = await rect(page, "#rail");
    const panel = await rect(page, "#rail-panel");
    const obstacle = await rect(page, "#obstacle");
    expect(panel.left).toBe(rail.right + 14);
    expect(panel.bottom).toBe(obstacle.top - 8);
    await page.click("#edge-button");
    const edge = await rect(page, "#edge-button");
    expect((await rect(page, "#edge-panel")).right).toBeCloseTo(edge.left - 14, 5);
    await page.click("#below-button");
    const below = await rect(page, "#below-button");
    const belowPanel = await rect(page, "#below-panel");
    expect(belowPanel.bottom).toBeCloseTo(below.top - 14, 5);
    expect(belowPanel.right).toBeLessThanOrEqual(900 - 8);
  });

  it("let a nested popover take the first Escape; the second closes the flyout and focuses its button", async () => {
    const page = await gallery();
    await page.click("#rail-button");
    await page.focus("#rail-panel-field");
    await page.click("#rail-panel [aria-label='About Shapes']");
    await page.getByText("Got it").waitFor();
    await page.focus("#rail-panel-field");
    await page.keyboard.press("Escape");
    await page.getByText("Got it").waitFor({ state: "hidden" });
    expect(await page.locator("#rail-panel").count()).toBe(1);
    await page.keyboard.press("Escape");
    await page.locator("#rail-panel").waitFor({ state: "detached" });
    expect(await activeId(page)).toBe("rail-button");
  });
});

describe("outside dismissal", () => {
  it("ignores modifiers, Tab, compositions and typing inside; dismisses on other keys, presses outside and Escape", async () => {
    const page = await gallery();
    const dismissals = () => page.evaluate(() => [...window.gallery.dismissals]);
    await page.click("#probe-open");
    await page.focus("#probe-field");
    for (const key of ["Shift", "Control", "Alt", "Meta", "CapsLock", "Tab"]) await page.keyboard.press(key);
    await page.focus("#probe-field");
    await page.keyboard.type("ab");
    await composingEscape(page);
    expect(await dismissals()).toEqual([]);
    await page.mouse.click(600, 10);
    await page.click("#probe-open");
    await page.focus("input[aria-label='Text']");
    await page.keyboard.press("x");
    await page.click("#probe-open");
    await page.keyboard.press("Escape");
    expect(await dismissals()).toEqual(["pointer", "key:x", "key:Escape"]);
  });
});

describe("lists", () => {
  it("move between rows with the arrows, stop at the ends and leave a select's arrows alone", async () => {
    const page = await gallery();
    await page.focus("#row-0");
    await page.keyboard.press("ArrowUp");
    expect(await activeId(page)).toBe("row-0");
    await page.keyboard.press("ArrowDown");
    expect(await activeId(page)).toBe("row-1");
    await page.keyboard.press("ArrowDown");
    const scroll = await page.evaluate(() => window.scrollY);
    await page.keyboard.press("ArrowDown");
    expect(await activeId(page)).toBe("row-2");
    expect(await page.evaluate(() => window.scrollY)).toBe(scroll);
    await page.focus("#row-select");
    await page.keyboard.press("ArrowDown");
    expect(await activeId(page)).toBe("row-select");
    expect(await page.locator("#row-select").inputValue()).toBe("c");
  });

  it("cancel an inline question on Escape without passing the key on", async () => {
    const page = await gallery();
    await page.focus("#question-cancel");
    await page.evaluate(() =>
      window.addEventListener("keydown", (e) => window.gallery.dismissals.push(`page saw ${e.key}`)),
    );
    await page.keyboard.press("Escape");
    await page.getByRole("alertdialog").waitFor({ state: "detached" });
    expect(await page.evaluate(() => [...window.gallery.dismissals])).toEqual([]);
  });

  it("never show a pending message that is replaced within 0.4 s", async () => {
    const page = await gallery();
    const opacity = () => page.locator("#message-slot [role=status]").evaluate((e) => getComputedStyle(e).opacity);
    const set = await page.evaluate(() => {
      window.gallery.setLoading(true);
      return performance.now();
    });
    await page.waitForTimeout(250);
    // A loaded machine may come back after the 0.4 s: the message is judged only within them.
    const [read, shown] = await page
      .locator("#message-slot [role=status]")
      .evaluate((e) => [performance.now(), getComputedStyle(e).opacity] as const);
    if (read - set < 350) expect(shown).toBe("0");
    await page.evaluate(() => window.gallery.setLoading(false));
    expect(await page.locator("#message-slot").textContent()).not.toContain("Loading");
    await page.evaluate(() => window.gallery.setLoading(true));
    await expect.poll(opacity, { timeout: 30_000 }).toBe("1");
  });
});

describe("tooltips", () => {
  it("open after 400 ms of rest, then at once for a neighbour in the same group", async () => {
    const page = await gallery({ clock: true });
    // Polled from the test's side: the page's own timers and frames are the fake clock's.
    const shown = () => page.getByRole("tooltip").allTextContents();
    await page.hover("#hud-copy");
    await page.clock.runFor(350);
    await page.waitForTimeout(50);
    expect(await shown()).toEqual([]);
    await page.clock.runFor(100);
    await expect.poll(shown).toEqual(["Copy⌘C"]);
    await page.hover("#hud-tool");
    await page.clock.runFor(20);
    await expect.poll(shown).toEqual(["Pen"]);
  });
});

describe("reduced motion", () => {
  it("makes every transition take no time while the delay stays", async () => {
    const page = await gallery({ reducedMotion: true });
    const root = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return ["--duration-fast", "--duration-normal", "--delay-noticeable"].map((name) =>
        style.getPropertyValue(name).trim(),
      );
    });
    expect(root).toEqual(["0s", "0s", "0.4s"]);
    const knob = await page
      .locator("[role=switch]")
      .first()
      .evaluate((e) => getComputedStyle(e, "::after").transitionDuration);
    expect(knob).toBe("0s");
  });
});

describe("information dialog", () => {
  it("focuses its surface when opened by pointer and its first control from the keyboard", async () => {
    const page = await gallery();
    await page.click("#open-info");
    const dialog = page.getByRole("dialog", { name: "Recent limits" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await page.focus("#open-info");
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Done");
  });
});

describe("row menus", () => {
  it("choose with the keyboard, mark the current choice and give focus back to the button", async () => {
    const page = await gallery();
    const more = page.locator("#row-0 [aria-label='More']");
    await more.focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu");
    await menu.waitFor();
    const checked = () => menu.getByRole("menuitemradio", { checked: true }).textContent();
    expect(await checked()).toBe("7 days");
    await menu.getByRole("menuitemradio", { name: "1 day" }).click();
    await menu.waitFor({ state: "hidden" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("More");
    expect(await page.evaluate(() => document.activeElement?.closest("[data-list-row]")?.id)).toBe("row-0");
    await page.keyboard.press("Enter");
    await menu.waitFor();
    expect(await checked()).toBe("1 day");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "hidden" });
  });
});
