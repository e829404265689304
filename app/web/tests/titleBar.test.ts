// @vitest-environment jsdom
// The title-bar step against the fake backend: an answer sets the two properties, a null answer
// and every kind of failure keep the style sheets' fallbacks, and only failures are logged.
import { beforeEach, describe, expect, it } from "vitest";
import { applyTitleBarInsets } from "../src/titleBar/titleBar";
import { type FakeBackend, installFakeBackend } from "./support/fakeBackend";

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend(window, "main");
  document.documentElement.removeAttribute("style");
});

const properties = () => {
  const style = document.documentElement.style;
  return [style.getPropertyValue("--title-bar-height"), style.getPropertyValue("--window-buttons-end")];
};

describe("applyTitleBarInsets", () => {
  const cases: Array<[string, (b: FakeBackend) => void, string[], string[]]> = [
    ["insets", (b) => b.answer("window_title_bar", { height: 52, buttonsEnd: 78.5 }), ["52px", "78.5px"], []],
    ["null", (b) => b.answer("window_title_bar", null), ["", ""], []],
    [
      "a command error",
      (b) => b.fail("window_title_bar", { kind: "internal", message: "no window" }),
      ["", ""],
      ["Couldn't read the window's title bar"],
    ],
    [
      "a refusal",
      (b) => b.fail("window_title_bar", "Command window_title_bar not found"),
      ["", ""],
      ["Couldn't read the window's title bar"],
    ],
    [
      "a transport fault",
      (b) => b.fault("window_title_bar", "channel closed"),
      ["", ""],
      ["Couldn't read the window's title bar"],
    ],
  ];
  it.each(cases)("on %s", async (_, plan, expected, logged) => {
    plan(backend);
    await applyTitleBarInsets();
    expect(properties()).toEqual(expected);
    expect(backend.logs.filter((log) => log.level === 5).map((log) => log.message)).toEqual(logged);
    expect(backend.callsOf("window_title_bar")).toHaveLength(1);
  });

  it("never throws, even without a page runtime", async () => {
    Object.defineProperty(window, "pimoFramework", { value: undefined, configurable: true });
    await expect(applyTitleBarInsets()).resolves.toBeUndefined();
    expect(properties()).toEqual(["", ""]);
  });
});
