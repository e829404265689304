// The onboarding page, built, in headless Chromium with the fake backend: one command per press
// from a button that never disables, failures only logged, and pictures in light and dark.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";
import type { FakeBackend } from "./support/fakeBackend";

type WithFake = { pimoFake: FakeBackend };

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

async function onboarding(): Promise<Page> {
  opened = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "onboarding.html", "onboarding");
  await opened.page.setViewportSize({ width: 440, height: 410 });
  return opened.page;
}

const fake = (page: Page, body: (fake: FakeBackend) => unknown) =>
  page.evaluate(`(${body.toString()})(window.pimoFake)`);
const sent = (page: Page) =>
  page.evaluate(() => (window as unknown as WithFake).pimoFake.callsOf("open_screen_capture_settings").length);
const logged = (page: Page) =>
  page.evaluate(() => (window as unknown as WithFake).pimoFake.logs.map((log) => [log.level, log.message]));

describe("onboarding", () => {
  it("sends one command per press and never disables the button", async () => {
    const page = await onboarding();
    await fake(page, (backend) => backend.hold("open_screen_capture_settings"));
    const button = page.getByRole("button", { name: "Open Desktop Settings" });
    for (let press = 1; press <= 3; press += 1) {
      await button.click();
      expect(await sent(page)).toBe(press);
      expect(await button.isDisabled()).toBe(false);
    }
    expect(await page.getByRole("heading", { level: 1 }).textContent()).toBe("Allow screen recording");
    expect(await page.getByRole("listitem").allTextContents()).toEqual([
      "Open your desktop's settings.",
      "Turn on Pimo Capture.",
      "Reopen Pimo Capture if your desktop asks.",
    ]);
  });

  it("logs an error answer and a rejected call and leaves the page as it was", async () => {
    const page = await onboarding();
    const before = await page.locator("main").innerHTML();
    await fake(page, (backend) =>
      backend.fail("open_screen_capture_settings", { kind: "platform", message: "no settings program" }),
    );
    await page.getByRole("button", { name: "Open Desktop Settings" }).click();
    await fake(page, (backend) => backend.fault("open_screen_capture_settings", "channel closed"));
    await page.getByRole("button", { name: "Open Desktop Settings" }).click();
    await expect
      .poll(() => logged(page))
      .toEqual([
        [5, 'openScreenCaptureSettings failed: {"kind":"platform","message":"no settings program"}'],
        [5, "openScreenCaptureSettings threw: Error: channel closed"],
      ]);
    expect(await page.locator("main").innerHTML()).toBe(before);
  });

  it("pictures for people, in light and dark", async () => {
    const folder = join(dirname(distFolder("PIMO_PAGES_DIST", "dist")), "screenshots", "pages");
    mkdirSync(folder, { recursive: true });
    const page = await onboarding();
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(folder, `onboarding-${scheme}.png`) });
    }
  });
});
