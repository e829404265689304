// Every built page in headless Chromium under the pages' policy, with the fake backend answering
// its calls: the page renders into #root without any error or policy violation.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { distFolder, launch, openPage } from "./support/browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

describe("built pages", () => {
  const pages: Array<[string, string]> = [
    ["main.html", "main"],
    ["overlay.html?backdrop=native", "overlay-1"],
    ["settings.html?section=general", "settings"],
    ["share.html", "share"],
    ["editor.html", "video-editor"],
    ["image-editor.html", "image-editor"],
    ["onboarding.html", "onboarding"],
  ];
  it.each(pages)("%s renders without errors", async (file, label) => {
    const folder = distFolder("PIMO_PAGES_DIST", "dist");
    const { close, page, errors } = await openPage(browser, folder, file, label);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const inline = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.append(script);
      await new Promise((r) => setTimeout(r, 50));
      return (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(inline).toBe(false);
    expect(errors.filter((e) => !e.includes("script-src"))).toEqual([]);
    expect(errors.some((e) => e.startsWith("console: violation: script-src"))).toBe(true);
    await close();
  });
});

// The tests of a file take one page in turn: what a test left in it must not reach the next.
describe("a page given back", () => {
  it("comes to the next test without the last one's storage, scripts, media, size or keys", async () => {
    const folder = distFolder("PIMO_PAGES_DIST", "dist");
    const first = await openPage(browser, folder, "onboarding.html", "onboarding", {
      init: 'localStorage.setItem("left", "behind"); window.leftBehind = true;',
      size: { width: 400, height: 300 },
    });
    await first.page.emulateMedia({ colorScheme: "dark" });
    await first.page.keyboard.down("Shift");
    await first.close();

    const { page, close } = await openPage(browser, folder, "onboarding.html", "onboarding");
    expect(page).toBe(first.page);
    await page.evaluate(() =>
      addEventListener("keydown", (event) => ((window as unknown as { shift?: boolean }).shift = event.shiftKey)),
    );
    await page.keyboard.press("a");
    expect(
      await page.evaluate(() => ({
        stored: localStorage.getItem("left"),
        script: "leftBehind" in window,
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
        width: innerWidth,
        shift: (window as unknown as { shift?: boolean }).shift,
      })),
    ).toEqual({ stored: null, script: false, dark: false, width: 900, shift: false });
    await close();
  });
});
