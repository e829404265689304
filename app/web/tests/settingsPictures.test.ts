// Pictures of the Settings sections and the share window's views, light and dark, for people to
// look at; nothing compares them.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { distFolder, launch } from "./support/browser";
import { openPlanned, type Plan } from "./support/planned";
import {
  hotkey,
  recentItem,
  recentList,
  settingsAnswers,
  settingsView,
  shareItem,
  shareResult,
  signedIn,
  signedOut,
  updateSnapshot,
} from "./support/settingsFixtures";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

const folder = () => join(dirname(distFolder("PIMO_PAGES_DIST", "dist")), "screenshots", "pages");

const full: Plan = {
  answers: {
    ...settingsAnswers(
      settingsView({
        shortcuts: [
          { action: "captureRegion", hotkey: hotkey("Digit1", { command: true, shift: true }), problem: null },
          {
            action: "captureActiveWindow",
            hotkey: hotkey("Digit3", { command: true, shift: true }),
            problem: "reserved",
          },
          { action: "captureFullScreen", hotkey: null, problem: null },
          { action: "openMainWindow", hotkey: hotkey("KeyK", { control: true, option: true }), problem: "unavailable" },
          { action: "toggleRecording", hotkey: hotkey("Digit2", { command: true, shift: true }), problem: null },
          { action: "toggleCamera", hotkey: null, problem: null },
        ],
      }),
    ),
    update_state: updateSnapshot({ kind: "downloading", version: "0.2.0", percent: 42 }, "unreachable"),
    login_item_status: "requiresApproval",
    account_state: signedIn(2, { avatarUrl: "https://x/avatar.png" }),
    list_recent: recentList([
      recentItem(3, {
        title: "Firefox",
        unsaved: true,
        fileSize: null,
        actions: ["copy", "edit", "open", "save", "remove"],
      }),
      recentItem(2, { title: "Terminal", when: "Yesterday at 09:03" }),
      recentItem(1, { title: "Screenshot", missing: true, actions: ["remove"], when: "Dec 2 at 18:00" }),
    ]),
    list_shares: {
      shares: [
        shareItem("a"),
        shareItem("b", { expiresAt: null, expiry: "never", width: null, height: null, size: 2_400_000 }),
      ],
      next: null,
    },
  },
};

describe("pictures for people", () => {
  it("every Settings section and the share window's views, light and dark", { timeout: 600_000 }, async () => {
    mkdirSync(folder(), { recursive: true });
    const shots: Array<[string, string, string, Plan]> = [
      ["settings-general", "settings.html?section=general", "settings", full],
      ["settings-shortcuts", "settings.html?section=shortcuts", "settings", full],
      ["settings-saving", "settings.html?section=saving", "settings", full],
      ["settings-recording", "settings.html?section=recording", "settings", full],
      ["settings-recent", "settings.html?section=recent", "settings", full],
      ["settings-shared", "settings.html?section=shared", "settings", full],
      [
        "settings-shared-signed-out",
        "settings.html?section=shared",
        "settings",
        { answers: { ...full.answers, account_state: signedOut() } },
      ],
      ["settings-permissions", "settings.html?section=permissions", "settings", full],
      ["settings-account", "settings.html?section=account", "settings", full],
      [
        "settings-account-signed-out",
        "settings.html?section=account",
        "settings",
        { answers: { ...full.answers, account_state: { ...signedOut(), problem: "expired" } } },
      ],
      [
        "settings-failed",
        "settings.html?section=general",
        "settings",
        { answers: { ...full.answers }, fail: { get_settings: { kind: "internal", message: "x" } } },
      ],
      [
        "share-uploading",
        "share.html",
        "share",
        { answers: { share_result: shareResult(1, { kind: "uploading", progress: 0.42 }), account_state: signedIn() } },
      ],
      [
        "share-signed-out",
        "share.html",
        "share",
        {
          answers: {
            share_result: shareResult(1, { kind: "failed", problem: "signedOut", retryAfterSecs: null }),
            account_state: signedOut(),
          },
        },
      ],
      [
        "share-rate-limited",
        "share.html",
        "share",
        {
          answers: {
            share_result: shareResult(1, { kind: "failed", problem: "rateLimited", retryAfterSecs: 600 }),
            account_state: signedIn(),
          },
        },
      ],
      ["share-nothing", "share.html", "share", { answers: { share_result: null, account_state: signedIn() } }],
    ];
    // One page per view for both schemes: the colours follow the scheme without a reload.
    for (const [name, file, label, plan] of shots) {
      const size = label === "share" ? { width: 420, height: 420 } : { width: 900, height: 700 };
      const { page, close, errors } = await openPlanned(browser, file, label, plan, size);
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForTimeout(500);
        await page.screenshot({ path: join(folder(), `${name}-${scheme}.png`) });
      }
      expect(errors).toEqual([]);
      await close();
    }
  });
});
