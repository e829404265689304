// The Recent section and the Shared Links list in headless Chromium with the fake backend: rows,
// their keys, questions and the focus after a deletion, the limits dialog, and the links' paging,
// account changes and lifetimes, with the exact commands they send.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerWith, callsOf, emit, logs, type Plan, plannedPages, settleCall, windowEvent } from "./support/planned";
import { recentItem, recentList, settingsAnswers, shareItem, signedIn, signedOut } from "./support/settingsFixtures";

const pages = plannedPages();

async function openSection(section: "recent" | "shared", change: Plan = {}, height = 700): Promise<Page> {
  const plan: Plan = { ...change, answers: { ...settingsAnswers(), ...change.answers } };
  return pages.open(`settings.html?section=${section}`, "settings", plan, { width: 900, height });
}

const focusedName = (page: Page) =>
  page.evaluate(
    () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? null,
  );

describe("Recent", () => {
  const captures = [
    recentItem(4, {
      title: "Firefox",
      unsaved: true,
      fileSize: null,
      actions: ["copy", "edit", "open", "save", "remove"],
    }),
    recentItem(3, { title: "Terminal", when: "Today at 10:00" }),
    recentItem(2, {
      title: "Recording",
      video: true,
      duration: "0:42",
      actions: ["copy", "edit", "open", "reveal", "remove", "trash"],
    }),
    recentItem(1, { title: "Screenshot", when: "Dec 2 at 18:00", missing: true, actions: ["remove"] }),
  ];

  it("opens on Screenshots with counts; the tabs move by arrow keys; a kind with nothing says so", async () => {
    const page = await openSection("recent", { answers: { list_recent: recentList([captures[2]!]) } });
    const tab = (name: string) => page.getByRole("tab", { name: new RegExp(`^${name}`) });
    await expect.poll(() => tab("Screenshots").innerText()).toBe("Screenshots 0");
    expect(await page.getByText("No screenshots yet").count()).toBe(1);
    await tab("Screenshots").focus();
    await page.keyboard.press("ArrowRight");
    expect(await tab("Recordings").getAttribute("aria-selected")).toBe("true");
    expect(await focusedName(page)).toBe("Recordings 1");
    expect(await page.getByRole("list", { name: "Recent recordings" }).getByRole("listitem").count()).toBe(1);
    await page.keyboard.press("ArrowLeft");
    expect(await tab("Screenshots").getAttribute("aria-selected")).toBe("true");
  });

  it("a missing capture offers only what the core lists; row keys act only on the row itself", async () => {
    const page = await openSection("recent", { answers: { list_recent: recentList(captures), recent_action: null } });
    const missing = page.getByRole("listitem", { name: "Screenshot, Dec 2 at 18:00" });
    await expect.poll(() => missing.getByText("File missing").count()).toBe(1);
    expect(
      await missing.getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label"))),
    ).toEqual(["More"]);
    const terminal = page.getByRole("listitem", { name: "Terminal, Today at 10:00" });
    await terminal.focus();
    await page.keyboard.press("Control+KeyC");
    await expect.poll(() => terminal.getByRole("button", { name: "Copied" }).count()).toBe(1);
    await page.keyboard.press("Enter");
    await terminal.getByRole("button", { name: "Open" }).focus();
    await page.keyboard.press("Control+KeyC");
    expect(await callsOf(page, "recent_action")).toEqual(['{"id":3,"action":"copy"}', '{"id":3,"action":"open"}']);
    await expect
      .poll(() => terminal.getByRole("button", { name: "Copy", exact: true }).count(), { timeout: 30_000 })
      .toBe(1);
    await terminal.focus();
    await page.keyboard.press("ArrowDown");
    expect(await focusedName(page)).toBe("Screenshot, Dec 2 at 18:00");
    await page.keyboard.press("ArrowDown");
    expect(await focusedName(page)).toBe("Screenshot, Dec 2 at 18:00");
  });

  it("the More menu works by keyboard and closes by Escape back on its button", async () => {
    const page = await openSection("recent", { answers: { list_recent: recentList(captures), recent_action: null } });
    const more = page
      .getByRole("listitem", { name: "Recording, Today at 14:25" })
      .getByRole("button", { name: "More" });
    await page.getByRole("tab", { name: /^Recordings/ }).click();
    await more.focus();
    await page.keyboard.press("Enter");
    await expect
      .poll(() => page.getByRole("menuitem").allInnerTexts())
      .toEqual(["Remove from Recent", "Move to Trash"]);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("menu").count()).toBe(0);
    expect(await focusedName(page)).toBe("More");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("menuitem").count()).toBe(2);
    // Opened by keyboard, the first entry is highlighted.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect.poll(() => callsOf(page, "recent_action")).toEqual(['{"id":2,"action":"trash"}']);
    // Removed from its menu, a row hands the focus to the next one.
    await page.getByRole("tab", { name: /^Screenshots/ }).click();
    await page
      .getByRole("listitem", { name: "Terminal, Today at 10:00" })
      .getByRole("button", { name: "More" })
      .focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("menuitem").allInnerTexts()).toEqual(["Remove from Recent"]);
    await page.keyboard.press("Enter");
    await expect.poll(() => focusedName(page)).toBe("Screenshot, Dec 2 at 18:00");
  });

  it("asks before deleting an unsaved screenshot, shows Deleting…, then focuses the next row; an IME Escape closes nothing", async () => {
    const page = await openSection("recent", {
      answers: { list_recent: recentList(captures) },
      hold: ["recent_action"],
    });
    const firefox = page.getByRole("listitem", { name: "Firefox, Today at 14:25" });
    await firefox.focus();
    await page.keyboard.press("Delete");
    const question = page.getByRole("alertdialog", { name: "Delete this screenshot?" });
    await expect.poll(() => question.count()).toBe(1);
    expect(await focusedName(page)).toBe("Delete");
    await page.evaluate(() =>
      document.activeElement!.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Escape", bubbles: true, isComposing: true }),
      ),
    );
    await page.waitForTimeout(100);
    expect(await question.count()).toBe(1);
    await question.getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => question.getByRole("button", { name: "Deleting…" }).isDisabled()).toBe(true);
    expect(await callsOf(page, "recent_action")).toEqual(['{"id":4,"action":"remove"}']);
    await settleCall(page, "recent_action", 0, null);
    await expect.poll(() => question.count()).toBe(0);
    await expect.poll(() => focusedName(page)).toBe("Terminal, Today at 10:00");
  });

  it("a failed action says so in the row; the last row's removal focuses the row above", async () => {
    const page = await openSection("recent", {
      answers: { list_recent: recentList(captures) },
      fail: { recent_action: { kind: "internal", message: "x" } },
    });
    const terminal = page.getByRole("listitem", { name: "Terminal, Today at 10:00" });
    await terminal.getByRole("button", { name: "Show in File Manager" }).click();
    await expect.poll(() => terminal.getByRole("alert").innerText()).toBe("Couldn't show the file.");
    expect(await logs(page)).toContain(
      'recent_action reveal failed: {"status":"error","error":{"kind":"internal","message":"x"}}',
    );
    await answerWith(page, "recent_action", "answer", null);
    const missing = page.getByRole("listitem", { name: "Screenshot, Dec 2 at 18:00" });
    await missing.focus();
    await page.keyboard.press("Backspace");
    await expect.poll(() => focusedName(page)).toBe("Terminal, Today at 10:00");
  });

  it("a shorter limit that would drop unsaved screenshots asks; Cancel keeps the limit; Remove sends removeUnsaved", async () => {
    const page = await openSection("recent", {
      answers: {
        list_recent: recentList(captures, { images: 21, videos: 30 }),
        set_recent_limits: { kind: "confirm", unsaved: 2 },
      },
    });
    await page.getByRole("button", { name: "Screenshot Settings" }).click();
    const select = page.getByRole("combobox", { name: "Keep screenshots for" });
    expect(await select.locator("option").allInnerTexts()).toEqual([
      "1 day",
      "3 days",
      "1 week",
      "2 weeks",
      "3 weeks",
      "1 month",
    ]);
    await select.selectOption("3");
    const question = page.getByRole("alertdialog", { name: "Remove 2 unsaved screenshots?" });
    await expect.poll(() => question.count()).toBe(1);
    expect(await select.inputValue()).toBe("3");
    await question.getByRole("button", { name: "Cancel" }).click();
    expect(await select.inputValue()).toBe("21");
    await select.selectOption("1");
    await answerWith(page, "set_recent_limits", "answer", { kind: "saved" });
    await question
      .or(page.getByRole("alertdialog", { name: "Remove 2 unsaved screenshots?" }))
      .getByRole("button", { name: "Remove" })
      .click();
    await expect.poll(() => select.inputValue()).toBe("1");
    expect(await callsOf(page, "set_recent_limits")).toEqual([
      '{"limits":{"images":3,"videos":30},"removeUnsaved":false}',
      '{"limits":{"images":1,"videos":30},"removeUnsaved":false}',
      '{"limits":{"images":1,"videos":30},"removeUnsaved":true}',
    ]);
  });

  it("follows recent-changed; a failed reload keeps the list; a failed first load offers Try Again", async () => {
    const page = await openSection("recent", { fail: { list_recent: { kind: "internal", message: "x" } } });
    await expect.poll(() => page.getByText("Couldn't load your recent captures").count()).toBe(1);
    await answerWith(page, "list_recent", "answer", recentList(captures.slice(0, 1)));
    await page.getByRole("button", { name: "Try Again" }).click();
    await expect.poll(() => page.getByRole("listitem").count()).toBe(1);
    await answerWith(page, "list_recent", "answer", recentList(captures.slice(0, 2)));
    await emit(page, "recent-changed", {});
    await expect.poll(() => page.getByRole("listitem").count()).toBe(2);
    await answerWith(page, "list_recent", "fail", { kind: "internal", message: "x" });
    await emit(page, "recent-changed", {});
    await page.waitForTimeout(100);
    expect(await page.getByRole("listitem").count()).toBe(2);
  });
});

describe("Shared Links", () => {
  const page1 = { shares: [shareItem("a"), shareItem("b", { expiry: "never", expiresAt: null })], next: "c1" };

  it("asks to sign in while signed out, with the sign-in from sharedLinks; signing in loads the first page", async () => {
    const page = await openSection("shared", {
      answers: { account_state: signedOut(), sign_in: null, list_shares: { shares: [], next: null } },
    });
    await expect.poll(() => page.getByText("Sign in to see your shared links").count()).toBe(1);
    expect(await page.getByText("Links you share with Ctrl+D on a screenshot are listed here.").count()).toBe(1);
    await page.getByRole("button", { name: "Sign In…" }).click();
    expect(await callsOf(page, "sign_in")).toEqual(['{"from":{"kind":"sharedLinks"}}']);
    expect(await callsOf(page, "list_shares")).toEqual([]);
    await emit(page, "account-changed", { snapshot: { phase: { kind: "signingIn" }, problem: null, revision: 2 } });
    await expect.poll(() => page.getByText("Continue in your browser").count()).toBe(1);
    await emit(page, "account-changed", { snapshot: signedIn(3) });
    await expect.poll(() => page.getByText("No shared links yet").count()).toBe(1);
    expect(await callsOf(page, "list_shares")).toEqual(['{"before":null}']);
  });

  it("reloads for another account, drops an answer for the previous one, and signing out replaces the list", async () => {
    const page = await openSection("shared", {
      answers: { account_state: signedIn(2, { id: "u1" }) },
      hold: ["list_shares"],
    });
    await expect.poll(() => callsOf(page, "list_shares")).toHaveLength(1);
    await emit(page, "account-changed", { snapshot: signedIn(3, { id: "u2" }) });
    await expect.poll(() => callsOf(page, "list_shares")).toHaveLength(2);
    await settleCall(page, "list_shares", 1, { shares: [shareItem("mine")], next: null });
    await settleCall(page, "list_shares", 0, { shares: [shareItem("theirs")], next: null });
    await expect.poll(() => page.getByText("share.pimo.example/s/mine").count()).toBe(1);
    expect(await page.getByText("share.pimo.example/s/theirs").count()).toBe(0);
    await emit(page, "account-changed", { snapshot: signedIn(4, { id: "u2", name: "Renamed" }) });
    await page.waitForTimeout(50);
    expect(await callsOf(page, "list_shares")).toHaveLength(2);
    await emit(page, "account-changed", { snapshot: signedOut(5) });
    await expect.poll(() => page.getByText("Sign in to see your shared links").count()).toBe(1);
  });

  it("pages in while the footer stays in reach, never showing a link twice, and retries a failed page from its cursor", async () => {
    const page = await openSection("shared", { answers: { account_state: signedIn() }, hold: ["list_shares"] });
    await expect.poll(() => callsOf(page, "list_shares")).toHaveLength(1);
    await settleCall(page, "list_shares", 0, page1);
    await expect.poll(() => callsOf(page, "list_shares")).toHaveLength(2);
    expect(await page.locator("[data-paging-footer]").innerText()).toBe("Loading…");
    await settleCall(page, "list_shares", 1, { shares: [shareItem("b"), shareItem("c")], next: "c2" });
    await expect.poll(() => callsOf(page, "list_shares")).toHaveLength(3);
    await settleCall(page, "list_shares", 2, { kind: "unreachable" }, true);
    await expect.poll(() => page.getByRole("button", { name: "Couldn't load more. Try again" }).count()).toBe(1);
    await page.getByRole("button", { name: "Couldn't load more. Try again" }).click();
    await settleCall(page, "list_shares", 3, { shares: [shareItem("d")], next: null });
    await expect.poll(() => page.getByRole("listitem").count()).toBe(4);
    expect(await callsOf(page, "list_shares")).toEqual([
      '{"before":null}',
      '{"before":"c1"}',
      '{"before":"c2"}',
      '{"before":"c2"}',
    ]);
    expect(
      await page
        .getByRole("listitem")
        .evaluateAll((rows) => rows.map((row) => row.querySelector("[title^=https]")?.textContent)),
    ).toEqual(["share.pimo.example/s/a", "share.pimo.example/s/b", "share.pimo.example/s/c", "share.pimo.example/s/d"]);
    expect(await page.locator("[data-paging-footer]").count()).toBe(0);
  });

  it("waits with the next page until the footer comes within reach", async () => {
    const many = { shares: Array.from({ length: 12 }, (_, at) => shareItem(`s${at}`)), next: "more" };
    const page = await openSection("shared", { answers: { account_state: signedIn(), list_shares: many } }, 500);
    await expect.poll(() => page.getByRole("listitem").count()).toBe(12);
    await page.waitForTimeout(200);
    expect(await callsOf(page, "list_shares")).toEqual(['{"before":null}']);
    await answerWith(page, "list_shares", "answer", { shares: [shareItem("last")], next: null });
    await page.getByRole("listitem").last().scrollIntoViewIfNeeded();
    await expect.poll(() => callsOf(page, "list_shares")).toEqual(['{"before":null}', '{"before":"more"}']);
  });

  it("ignores the lifetime a link already has; a changed one replaces the link; a never-expiring link checks none", async () => {
    const page = await openSection("shared", {
      answers: { account_state: signedIn(), list_shares: { shares: page1.shares, next: null } },
    });
    const first = page.getByRole("listitem").first();
    await first.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitemradio", { name: "7 days" }).click();
    await page.waitForTimeout(50);
    expect(await callsOf(page, "set_share_expiry")).toEqual([]);
    await answerWith(page, "set_share_expiry", "answer", shareItem("a", { expiry: "never", expiresAt: null }));
    await first.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitemradio", { name: "30 days" }).click();
    await expect.poll(() => first.getByText("Never expires", { exact: false }).count()).toBe(1);
    expect(await callsOf(page, "set_share_expiry")).toEqual(['{"id":"a","expiry":"30d"}']);
    await page.getByRole("listitem").nth(1).getByRole("button", { name: "More" }).click();
    expect(await page.getByRole("menuitemradio", { checked: true }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await answerWith(page, "set_share_expiry", "fail", { kind: "unreachable" });
    await first.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitemradio", { name: "1 day" }).click();
    await expect.poll(() => first.getByRole("alert").innerText()).toBe("Couldn't reach the server. Try again.");
  });

  it("row keys copy, open and ask; deleting the last link focuses the one above", async () => {
    const page = await openSection("shared", {
      answers: {
        account_state: signedIn(),
        list_shares: { shares: page1.shares, next: null },
        copy_share_link: null,
        open_share: null,
        delete_share: null,
      },
    });
    const last = page.getByRole("listitem").last();
    await last.focus();
    await page.keyboard.press("Control+KeyC");
    await expect.poll(() => last.getByRole("button", { name: "Copied" }).count()).toBe(1);
    await page.keyboard.press("Enter");
    expect(await callsOf(page, "copy_share_link")).toEqual(['{"id":"b"}']);
    expect(await callsOf(page, "open_share")).toEqual(['{"id":"b"}']);
    await page.keyboard.press("Backspace");
    const question = page.getByRole("alertdialog", { name: "Delete this link?" });
    await expect.poll(() => question.count()).toBe(1);
    await question.getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => page.getByRole("listitem").count()).toBe(1);
    expect(await callsOf(page, "delete_share")).toEqual(['{"id":"b"}']);
    await expect.poll(() => focusedName(page)).toMatch(/^Shared /);
  });

  it("refreshes when shown again, keeping the list when the refresh fails", async () => {
    const page = await openSection("shared", {
      answers: { account_state: signedIn(), list_shares: { shares: page1.shares, next: null } },
    });
    await expect.poll(() => page.getByRole("listitem").count()).toBe(2);
    await page.getByRole("button", { name: "General" }).click();
    await answerWith(page, "list_shares", "fail", { kind: "unreachable" });
    await page.getByRole("button", { name: "Shared Links" }).click();
    await expect.poll(() => callsOf(page, "list_shares")).toHaveLength(2);
    await windowEvent(page, "focus");
    expect(await page.getByRole("listitem").count()).toBe(2);
  });
});
