// The inspector slider's adjustment state, event by event, and its large step; the image
// editor's key table.
import { describe, expect, it } from "vitest";
import { type Adjustment, type AdjustmentEvent, adjust, largeStepOf } from "../src/editorChrome/sliderAdjustment";
import { imageEditorCommand } from "../src/imageEditor/keys";

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {}): AdjustmentEvent => ({
  type: "key",
  key: k,
  ctrlOrMeta: mods.ctrl ?? false,
  shift: mods.shift ?? false,
  alt: mods.alt ?? false,
});

describe("inspector slider adjustment", () => {
  it.each<[string, Adjustment, AdjustmentEvent, Adjustment, string | undefined, boolean]>([
    ["a press starts afresh after a cancel", "cancelled", { type: "press" }, "idle", undefined, false],
    ["a change is reported and makes it active", "idle", { type: "change" }, "active", "change", false],
    ["a change after a cancel is ignored", "cancelled", { type: "change" }, "cancelled", undefined, false],
    ["a release commits an active adjustment", "active", { type: "commit" }, "idle", "commit", false],
    ["a release after a cancel commits nothing", "cancelled", { type: "commit" }, "idle", undefined, false],
    ["Escape while active cancels and is consumed", "active", key("Escape"), "cancelled", "cancel", true],
    ["Escape while idle is left to the page", "idle", key("Escape"), "idle", undefined, false],
    [
      "Ctrl+Z while active commits and passes the key on",
      "active",
      key("z", { ctrl: true }),
      "cancelled",
      "commit",
      false,
    ],
    ["Ctrl+Z while idle does nothing here", "idle", key("z", { ctrl: true }), "idle", undefined, false],
    ["an arrow after a cancel makes it idle", "cancelled", key("ArrowRight"), "idle", undefined, false],
    ["Page Down after a cancel makes it idle", "cancelled", key("PageDown"), "idle", undefined, false],
    ["a letter after a cancel leaves it cancelled", "cancelled", key("a"), "cancelled", undefined, false],
    ["losing focus while active cancels", "active", { type: "lost" }, "cancelled", "cancel", false],
    ["losing focus while idle changes nothing", "idle", { type: "lost" }, "idle", undefined, false],
  ])("%s", (_, from, event, to, report, consume) => {
    const step = adjust(from, event);
    expect([step.state, step.report, step.consume ?? false]).toEqual([to, report, consume]);
  });

  it("drags, is cancelled by Escape, and moves again only after an arrow key", () => {
    let state: Adjustment = "idle";
    const reports: string[] = [];
    for (const event of [
      { type: "press" },
      { type: "change" },
      key("Escape"),
      { type: "change" },
      { type: "commit" },
      key("ArrowUp"),
      { type: "change" },
      { type: "commit" },
    ] as AdjustmentEvent[]) {
      const step = adjust(state, event);
      state = step.state;
      if (step.report) reports.push(step.report);
    }
    expect(reports).toEqual(["change", "cancel", "change", "commit"]);
  });

  it.each([
    [0, 5, 1],
    [0, 100, 10],
    [0, 160, 16],
    [0, 48, 5],
    [0, 1, 1],
  ])("over %s–%s the large step is %s", (min, max, step) => expect(largeStepOf(min, max)).toBe(step));
});

describe("image editor keys", () => {
  const press = (
    k: string,
    code: string,
    mods: { ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean } = {},
  ) => ({
    key: k,
    code,
    ctrlKey: mods.ctrl ?? false,
    metaKey: mods.meta ?? false,
    altKey: mods.alt ?? false,
    shiftKey: mods.shift ?? false,
  });
  it.each([
    ["Ctrl+S", press("s", "KeyS", { ctrl: true }), false, "save"],
    ["Ctrl+S in a text field", press("s", "KeyS", { ctrl: true }), true, "save"],
    ["Ctrl+S on another layout", press("ы", "KeyS", { ctrl: true }), false, "save"],
    ["Ctrl+= ", press("=", "Equal", { ctrl: true }), false, "zoomIn"],
    ["Ctrl+keypad +", press("+", "NumpadAdd", { ctrl: true }), false, "zoomIn"],
    ["Ctrl+−", press("-", "Minus", { ctrl: true }), false, "zoomOut"],
    ["Ctrl+0", press("0", "Digit0", { ctrl: true }), false, "fit"],
    ["Ctrl+1", press("1", "Digit1", { ctrl: true }), false, "actualSize"],
    ["Ctrl+Alt+1", press("1", "Digit1", { ctrl: true, alt: true }), false, null],
    ["Ctrl+Z", press("z", "KeyZ", { ctrl: true }), false, "undo"],
    ["Ctrl+Shift+Z", press("Z", "KeyZ", { ctrl: true, shift: true }), false, "redo"],
    ["Meta+Z", press("z", "KeyZ", { meta: true }), false, "undo"],
    ["Ctrl+E", press("e", "KeyE", { ctrl: true }), false, "export"],
    ["Ctrl+C", press("c", "KeyC", { ctrl: true }), false, "copy"],
    ["Ctrl+C in a text field", press("c", "KeyC", { ctrl: true }), true, null],
    ["Delete", press("Delete", "Delete"), false, "deleteSelected"],
    ["Backspace", press("Backspace", "Backspace"), false, "deleteSelected"],
    ["Backspace in a text field", press("Backspace", "Backspace"), true, null],
    ["Escape", press("Escape", "Escape"), false, "escape"],
    ["R", press("r", "KeyR"), false, "setTool"],
    ["Alt+R", press("r", "KeyR", { alt: true }), false, null],
    ["R in a text field", press("r", "KeyR"), true, null],
    ["Q", press("q", "KeyQ"), false, null],
  ])("%s", (_, event, inField, name) => {
    expect(imageEditorCommand(event, inField)?.[0] ?? null).toBe(name);
  });
});
