// The overlay page in headless Chromium with the fake backend: sessions, selection, outputs,
// sharing, keys and the toolbar.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { OpenedPage } from "./support/browser";
import { announce, callsOf, drag, exportsOf, logsOf, openOverlay, type OverlayOptions, releaseFrames, sessionInfo } from "./support/overlayPage";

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
    await o.context.close();
  }
  opened = [];
});

import { launch } from "./support/browser";

async function overlay(options: OverlayOptions = {}): Promise<Page> {
  const o = await openOverlay(browser, options);
  opened.push(o);
  return o.page;
}

const artefacts = process.env.PIMO_ARTEFACTS ?? "/tmp/overlay-artefacts";

describe("smoke", () => {
  it("shows a session and selects", async () => {
    const page = await overlay({ session: sessionInfo(3) });
    await page.getByText("Drag to select").waitFor();
    await drag(page, [100, 100], [300, 250]);
    await page.getByRole("toolbar", { name: "Tools" }).waitFor();
    await page.screenshot({ path: `${artefacts}/smoke.png` });
    expect(await callsOf(page, "overlay_rendered")).toEqual([{ session: 3 }]);
    void exportsOf;
    void logsOf;
    void releaseFrames;
    void announce;
  });
});
