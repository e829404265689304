// The share window and the Account section in headless Chromium with the fake backend: the
// failure views by case, the newest result, Escape closing from every state, the account rows,
// the sign-in starter and the picture's fallback to initials.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { AccountSnapshot } from "../src/ipc/bindings";
import type { ShareResult } from "../src/shares/sharesTypes";
import { answerWith, callsOf, emit, logs, type Plan, plannedPages } from "./support/planned";
import { settingsAnswers, shareResult, signedIn, signedOut } from "./support/settingsFixtures";

const pages = plannedPages();

async function openShare(
  result: ShareResult | null | "hold",
  account: AccountSnapshot | "hold",
  pictures: "served" | "missing" = "served",
): Promise<Page> {
  const plan: Plan = { answers: { "plugin:window|close": null }, hold: [] };
  if (result === "hold") plan.hold!.push("share_result");
  else plan.answers!.share_result = result;
  if (account === "hold") plan.hold!.push("account_state");
  else plan.answers!.account_state = account;
  return pages.open("share.html", "share", plan, { width: 420, height: 420 }, pictures);
}

const failed = (problem: string, retryAfterSecs: number | null = null, job = 4, revision = 1) =>
  shareResult(job, { kind: "failed", problem, retryAfterSecs } as ShareResult["phase"], revision);
const text = (page: Page) =>
  page
    .locator("main")
    .innerText()
    .then((value) => value.replace(/\s+/g, " ").trim());
const buttons = (page: Page) => page.locator("footer button").allInnerTexts();

describe("the share window", () => {
  it.each<[string, ShareResult, AccountSnapshot | "hold", string, string[], string | null]>([
    [
      "signed out, account unknown",
      failed("signedOut"),
      "hold",
      "Sign in to share links Sign in with Google and the link is made right after. The image is kept until you close this window.",
      ["Copy Image", "Close", "Sign In…"],
      "Sign In…",
    ],
    [
      "signed out, signing in",
      failed("signedOut"),
      { phase: { kind: "signingIn" }, problem: null, revision: 3 },
      "Continue in your browser Choose your Google account there. The link is made as soon as you're back.",
      ["Copy Image", "Close", "Cancel Sign In"],
      null,
    ],
    [
      "signed out, signed in by now",
      failed("signedOut"),
      signedIn(),
      "You're signed in now Try again to make the link.",
      ["Copy Image", "Close", "Try Again"],
      "Try Again",
    ],
    [
      "unreachable",
      failed("unreachable"),
      signedIn(),
      "Couldn't reach the server Check your connection and try again.",
      ["Copy Image", "Close", "Try Again"],
      "Try Again",
    ],
    [
      "too large",
      failed("tooLarge"),
      signedIn(),
      "Too large to share Links take images up to 25 MB. Copy the image instead, or share a smaller area.",
      ["Copy Image", "Close", "Try Again"],
      "Try Again",
    ],
    [
      "rate limited",
      failed("rateLimited", 7_200),
      signedIn(),
      "You've shared a lot just now Try again in 2 hours.",
      ["Copy Image", "Close", "Try Again"],
      "Try Again",
    ],
    [
      "failed",
      failed("failed"),
      signedIn(),
      "Couldn't share the image Something went wrong on the way. Try again.",
      ["Copy Image", "Close", "Try Again"],
      "Try Again",
    ],
  ])("%s", async (_name, result, account, words, footer, focused) => {
    const page = await openShare(result, account);
    await expect.poll(() => text(page)).toBe(`${words} ${footer.join(" ")}`);
    expect(await buttons(page)).toEqual(footer);
    if (focused) await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe(focused);
  });

  it("the buttons send the job's commands", async () => {
    const page = await openShare(failed("unreachable", null, 9), signedIn());
    await answerWith(page, "retry_share", "answer", null);
    await answerWith(page, "copy_share_result_image", "answer", null);
    await page.getByRole("button", { name: "Try Again" }).click();
    await page.getByRole("button", { name: "Copy Image" }).click();
    await page.getByRole("button", { name: "Close" }).click();
    expect(await callsOf(page, "retry_share")).toEqual(['{"job":9}']);
    expect(await callsOf(page, "copy_share_result_image")).toEqual(['{"job":9}']);
    expect(await callsOf(page, "plugin:window|close")).toEqual(['{"label":"share"}']);
  });

  it("signs in from the share with its job, and says so when the browser cannot be opened", async () => {
    const page = await openShare(failed("signedOut", null, 5), signedOut());
    await answerWith(page, "sign_in", "fail", { kind: "platform", message: "no browser" });
    await page.getByRole("button", { name: "Sign In…" }).click();
    await expect.poll(() => page.getByText("Couldn't open the sign-in page in your browser.").count()).toBe(1);
    expect(await callsOf(page, "sign_in")).toEqual(['{"from":{"kind":"share","job":5}}']);
    expect(await logs(page)).toContain('sign_in failed: {"kind":"platform","message":"no browser"}');
  });

  it("follows the newest job and revision, and a late null answer leaves a result shown", async () => {
    const page = await openShare("hold", signedIn());
    await emit(page, "share-changed", { result: shareResult(4, { kind: "uploading", progress: 0 }, 2) });
    await expect.poll(() => text(page)).toBe("Uploading…");
    await emit(page, "share-changed", { result: shareResult(4, { kind: "uploading", progress: 0.42 }, 3) });
    await expect.poll(() => text(page)).toBe("Uploading… 42%");
    await emit(page, "share-changed", { result: failed("failed", null, 3, 9) });
    await emit(page, "share-changed", { result: failed("failed", null, 4, 1) });
    await page.waitForTimeout(50);
    expect(await text(page)).toBe("Uploading… 42%");
    await page.evaluate(() =>
      (window as unknown as { pimoFake: { callsOf(n: string): Array<{ settle(a: unknown): void }> } }).pimoFake
        .callsOf("share_result")[0]!
        .settle({ kind: "value", value: null }),
    );
    await page.waitForTimeout(50);
    expect(await text(page)).toBe("Uploading… 42%");
  });

  it.each<[string, ShareResult | null | "hold"]>([
    ["nothing known yet", "hold"],
    ["nothing to share", null],
    ["uploading", shareResult(1, { kind: "uploading", progress: 0.5 })],
    ["a failure", failed("tooLarge")],
  ])("Escape closes the window from %s", async (_name, result) => {
    const page = await openShare(result, signedIn());
    if (result === null) await expect.poll(() => text(page)).toBe("Nothing to share Close");
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "plugin:window|close")).toEqual(['{"label":"share"}']);
  });
});

describe("the account section", () => {
  async function openAccount(
    account: AccountSnapshot | "hold",
    pictures: "served" | "missing" = "served",
    failAccount = false,
  ): Promise<Page> {
    const answers = { ...settingsAnswers(), sign_out: null, cancel_sign_in: signedOut(9) } as Record<string, unknown>;
    const plan: Plan = { answers, hold: [] };
    if (account === "hold") plan.hold!.push("account_state");
    else answers.account_state = account;
    if (failAccount) plan.fault = { account_state: "bridge gone" };
    return pages.open("settings.html?section=account", "settings", plan, { width: 900, height: 700 }, pictures);
  }
  const row = (page: Page) =>
    page
      .locator("section")
      .first()
      .innerText()
      .then((value) => value.replace(/\s+/g, " ").trim());

  it("shows each phase's row and its commands", async () => {
    const page = await openAccount("hold");
    await expect.poll(() => row(page)).toBe("Your account Checking your account…");
    expect(await page.getByRole("status").filter({ hasText: "Checking your account…" }).count()).toBe(1);
    await emit(page, "account-changed", { snapshot: { ...signedOut(2), problem: "expired" } });
    await expect
      .poll(() => row(page))
      .toBe(
        "Your account Not signed in Only needed to share links. Sign in with Google You were signed out. Sign in again to share links.",
      );
    await answerWith(page, "sign_in", "answer", null);
    await page.getByRole("button", { name: "Sign in with Google" }).click();
    expect(await callsOf(page, "sign_in")).toEqual(['{"from":{"kind":"settings"}}']);
    await emit(page, "account-changed", { snapshot: { phase: { kind: "signingIn" }, problem: null, revision: 3 } });
    await expect
      .poll(() => row(page))
      .toBe("Your account Continue in your browser Choose your Google account there, then come back here. Cancel");
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await callsOf(page, "cancel_sign_in")).toHaveLength(1);
    await emit(page, "account-changed", { snapshot: signedIn(4, { offline: true }) });
    await expect.poll(() => row(page)).toBe("Your account JL Jo Ann Lee jo.ann-lee@example.com · Offline Sign Out");
    await emit(page, "account-changed", { snapshot: signedOut(3) });
    await page.waitForTimeout(50);
    expect(await row(page)).toContain("Jo Ann Lee");
    await page.getByRole("button", { name: "Sign Out" }).click();
    expect(await callsOf(page, "sign_out")).toHaveLength(1);
  });

  it("a failed account read shows Not signed in with the problem, and a real snapshot replaces it", async () => {
    const page = await openAccount("hold", "served", true);
    await expect
      .poll(() => row(page))
      .toBe(
        "Your account Not signed in Only needed to share links. Sign in with Google Something went wrong while signing in. Try again.",
      );
    expect(await logs(page)).toContain("account_state failed: Error: bridge gone");
    await emit(page, "account-changed", { snapshot: signedIn(1, { name: null }) });
    await expect.poll(() => row(page)).toBe("Your account JL jo.ann-lee@example.com jo.ann-lee@example.com Sign Out");
  });

  it("falls back to initials when the picture fails, and tries again for a new revision", async () => {
    const page = await openAccount(signedIn(5, { avatarUrl: "https://x/a.png" }), "missing");
    await expect.poll(() => page.locator("section").first().getByText("JL", { exact: true }).count()).toBe(1);
    const pictureAsks = () =>
      page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .filter((entry) => entry.name.includes("account-picture"))
          .map((entry) => entry.name.split("/").at(-1)),
      );
    expect(await pictureAsks()).toEqual(["5"]);
    await emit(page, "account-changed", { snapshot: signedIn(6, { avatarUrl: "https://x/a.png" }) });
    await expect.poll(pictureAsks).toEqual(["5", "6"]);
    // The two missing pictures, which this test asks for.
    const errors = pages.errors();
    expect(errors.filter((error) => error.includes("404"))).toHaveLength(2);
    errors.splice(0, errors.length, ...errors.filter((error) => !error.includes("404")));
  });
});
