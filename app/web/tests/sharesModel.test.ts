// The share window's and the account's pure rules, and how a shared link reads: initials, the
// wait text of a rate limit, which result the window shows, and the link's date, expiry and size
// texts in a time zone that changes its clock.
const zone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
import { afterAll, describe, expect, it } from "vitest";
import { displayName, initials } from "../src/shares/accountModel";
import { appendNew, bareUrl, expiryText, linkDateText, linkSizeText } from "../src/shares/linksModel";
import {
  failureView,
  shareWaitText,
  takeNone,
  takeResult,
  type ShareValue,
  uploadPercent,
} from "../src/shares/shareModel";
import type { ShareResult } from "../src/shares/sharesTypes";

// The files after this one run in the same worker.
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe("initials", () => {
  it.each<[string | null, string, string | undefined, string]>([
    [null, "jo.ann-lee@example.com", undefined, "JL"],
    ["  ", "jo.ann-lee@example.com", undefined, "JL"],
    ["cher", "c@example.com", undefined, "C"],
    ["Ada  King Lovelace", "a@example.com", undefined, "AL"],
    ["mary_ann o-neil", "m@example.com", undefined, "MN"],
    [null, "@example.com", undefined, "?"],
    ["._-", "", undefined, "?"],
    ["ılkay işık", "i@example.com", "tr-TR", "Iİ"],
    ["ilkay", "i@example.com", "en-US", "I"],
    ["ilkay", "i@example.com", "tr-TR", "İ"],
    ["😀 smile", "s@example.com", undefined, "😀S"],
  ])("name %j, e-mail %s (%s) gives %s", (name, email, locale, text) => {
    expect(initials({ name, email }, locale)).toBe(text);
  });

  it("the display name is the trimmed name, else the address", () => {
    expect(displayName({ name: "  Ada  ", email: "a@x" })).toBe("Ada");
    expect(displayName({ name: " ", email: "a@x" })).toBe("a@x");
    expect(displayName({ name: null, email: "a@x" })).toBe("a@x");
  });
});

describe("shareWaitText", () => {
  it.each<[number | null, string]>([
    [null, "Try again in a moment."],
    [0, "Try again in a moment."],
    [1, "Try again in 1 seconds."],
    [45, "Try again in 45 seconds."],
    [89, "Try again in 89 seconds."],
    [90, "Try again in 2 minutes."],
    [600, "Try again in 10 minutes."],
    [5_369, "Try again in 89 minutes."],
    [5_370, "Try again in 2 hours."],
    [7_200, "Try again in 2 hours."],
  ])("%s seconds", (seconds, text) => {
    expect(shareWaitText(seconds)).toBe(text);
  });
});

describe("the share window's result", () => {
  const result = (job: number, revision: number): ShareResult => ({
    job,
    revision,
    width: 10,
    height: 10,
    size: 100,
    phase: { kind: "uploading", progress: 0 },
  });
  const shown = (job: number, revision: number): ShareValue => ({ kind: "result", result: result(job, revision) });
  it.each<[string, ShareValue, ShareResult, ShareValue]>([
    ["the first result", { kind: "unknown" }, result(4, 1), shown(4, 1)],
    ["a result after nothing to share", { kind: "none" }, result(4, 1), shown(4, 1)],
    ["an older job is ignored", shown(4, 2), result(3, 9), shown(4, 2)],
    ["a newer job replaces", shown(4, 2), result(5, 1), shown(5, 1)],
    ["a lower revision is ignored", shown(4, 2), result(4, 1), shown(4, 2)],
    ["an equal revision replaces", shown(4, 2), result(4, 2), shown(4, 2)],
  ])("%s", (_name, before, next, after) => {
    expect(takeResult(before, next)).toEqual(after);
  });

  it("null means nothing to share only while nothing is shown", () => {
    expect(takeNone({ kind: "unknown" })).toEqual({ kind: "none" });
    expect(takeNone(shown(1, 1))).toEqual(shown(1, 1));
  });

  it("a signed-out failure reads by the account; unknown counts as signed out", () => {
    expect(failureView("signedOut", null, null).title).toBe("Sign in to share links");
    expect(failureView("signedOut", null, { phase: { kind: "signingIn" }, problem: null, revision: 1 }).action).toBe(
      "cancelSignIn",
    );
    const signedIn = {
      phase: {
        kind: "signedIn" as const,
        profile: { id: "1", email: "a@x", name: null, avatarUrl: null },
        offline: false,
      },
      problem: null,
      revision: 2,
    };
    expect(failureView("signedOut", null, signedIn)).toEqual({
      title: "You're signed in now",
      text: "Try again to make the link.",
      action: "retry",
    });
    expect(failureView("rateLimited", 45, signedIn).text).toBe("Try again in 45 seconds.");
  });

  it.each([
    [0, null],
    [0.004, "0%"],
    [0.42, "42%"],
    [1, "100%"],
  ])("progress %d shows %s", (progress, text) => {
    expect(uploadPercent(progress)).toBe(text);
  });
});

describe("link texts (Europe/Berlin)", () => {
  const at = (text: string) => new Date(text);
  it.each([
    ["same day", "2026-10-25T14:05:00+01:00", "2026-10-25T20:00:00+01:00", "Today at 14:05"],
    [
      "yesterday across the clock change",
      "2026-10-24T23:30:00+02:00",
      "2026-10-25T00:30:00+02:00",
      "Yesterday at 23:30",
    ],
    [
      "yesterday across the spring change",
      "2026-03-28T08:00:00+01:00",
      "2026-03-29T22:00:00+02:00",
      "Yesterday at 08:00",
    ],
    ["tomorrow", "2026-03-30T00:00:00+02:00", "2026-03-29T23:59:00+02:00", "Tomorrow at 00:00"],
    ["earlier this year", "2026-10-05T09:03:00+02:00", "2026-12-14T12:00:00+01:00", "Oct 5 at 09:03"],
    ["last year, a day apart", "2025-12-31T18:00:00+01:00", "2026-01-01T10:00:00+01:00", "Yesterday at 18:00"],
    ["another year", "2025-12-30T18:00:00+01:00", "2026-01-01T10:00:00+01:00", "Dec 30, 2025 at 18:00"],
  ])("%s", (_name, time, now, text) => {
    expect(linkDateText(at(time), at(now))).toBe(text);
  });

  it.each<[string | null, string, string]>([
    [null, "2026-12-14T12:00:00+01:00", "Never expires"],
    ["2026-12-14T18:30:00+01:00", "2026-12-14T12:00:00+01:00", "Expires Today at 18:30"],
    ["2026-12-15T09:00:00+01:00", "2026-12-14T23:00:00+01:00", "Expires Tomorrow at 09:00"],
    ["2026-12-13T09:00:00+01:00", "2026-12-14T12:00:00+01:00", "Expires Yesterday"],
    ["2026-10-12T09:00:00+02:00", "2026-10-01T12:00:00+02:00", "Expires Oct 12"],
    ["2028-01-03T09:00:00+01:00", "2026-12-14T12:00:00+01:00", "Expires Jan 3, 2028"],
    ["2026-10-25T23:30:00Z", "2026-10-25T12:00:00+01:00", "Expires Tomorrow at 00:30"],
  ])("expiry %s at %s", (expiresAt, now, text) => {
    expect(expiryText(expiresAt, at(now))).toBe(text);
  });

  it.each<[number, number | null, number | null, string]>([
    [400, null, null, "1 KB"],
    [0, 0, 10, "1 KB"],
    [999_499, 1280, 800, "1280 × 800 · 999 KB"],
    [999_500, 1280, null, "1000 KB"],
    [1_000_000, 1, 1, "1 × 1 · 1.0 MB"],
    [1_049_999, null, null, "1.0 MB"],
    [1_050_000, null, null, "1.1 MB"],
  ])("%d bytes, %s × %s", (size, width, height, text) => {
    expect(linkSizeText(size, width, height)).toBe(text);
  });

  it("the link reads without its web scheme", () => {
    expect(bareUrl("https://pimo.example/s/abc")).toBe("pimo.example/s/abc");
    expect(bareUrl("http://pimo.example/s/http://x")).toBe("pimo.example/s/http://x");
  });

  it("a next page adds only links not shown yet, in order", () => {
    const items = (...ids: string[]) => ids.map((id) => ({ id }));
    expect(appendNew(items("a", "b"), items("b", "c", "c", "d"))).toEqual(items("a", "b", "c", "d"));
  });
});
