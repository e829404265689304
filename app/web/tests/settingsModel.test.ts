// The Settings page's pure rules: routing by address, the refresh that keeps edits, the update
// texts, the pattern caption, token insertion, the chords and the hotkey a key press makes, the
// words for the core's refusals, and the Recent limit choices.
import { describe, expect, it } from "vitest";
import type { Hotkey, IpcError, RecentItem, RecentListView, SettingsView, UpdatePhase } from "../src/ipc/bindings";
import { initialSection } from "../src/settings/sections";
import {
  afterLoad,
  afterLoadFailure,
  insertToken,
  patternErrorText,
  updatePhaseText,
  updateProblemTexts,
  type ViewState,
} from "../src/settings/settingsModel";
import { newerSnapshot } from "../src/shares/snapshots";
import { bindingProblem, chordText, recorderKey, shortcutErrorOf, withBinding } from "../src/settings/shortcutsModel";
import {
  actionLook,
  limitChoices,
  type RecentLimitsEvent,
  recentLimitsReducer,
  type RecentLimitsState,
  type RecentListEvent,
  recentListReducer,
  type RecentListState,
  type RecentRowEvent,
  recentRowReducer,
  type RecentRowState,
  removeUnsavedQuestion,
} from "../src/settings/recentModel";

const hotkey = (key: string, mods: Partial<Omit<Hotkey, "key">> = {}): Hotkey => ({
  command: false,
  control: false,
  option: false,
  shift: false,
  key,
  ...mods,
});

const view = (change: Partial<SettingsView> = {}): SettingsView => ({
  shortcuts: [{ action: "captureRegion", hotkey: hotkey("Digit1", { command: true, shift: true }), problem: null }],
  showInDock: null,
  saveFolder: "~/Pictures",
  fileNamePattern: "Shot {date}",
  fileNameExample: "Shot 2026-12-14.movo",
  fileNamePatternProblem: null,
  recording: {
    quality: "balanced",
    countdownSeconds: 3,
    keystrokes: "off",
    audio: { system: false, microphone: null },
    camera: null,
  } as unknown as SettingsView["recording"],
  checkForUpdates: true,
  unreadSettingsFile: null,
  ...change,
});

describe("the section an address opens", () => {
  it.each([
    ["?section=shared", "shared"],
    ["?section=permissions", "permissions"],
    ["?section=sharedLinks", "general"],
    ["?section=Recent", "general"],
    ["", "general"],
  ])("%s opens %s", (search, section) => {
    expect(initialSection(search)).toBe(section);
  });
});

describe("loading the settings view", () => {
  it("a refresh of a shown view takes only the shortcuts; a first load or a refresh after a failure takes everything", () => {
    const shown: ViewState = {
      kind: "ready",
      view: view({ fileNamePattern: "typed {app}", fileNameExample: "typed Safari.movo" }),
    };
    const answer = view({
      shortcuts: [
        { action: "captureRegion", hotkey: hotkey("Digit1", { command: true, shift: true }), problem: "reserved" },
      ],
    });
    const refreshed = afterLoad(shown, answer, true);
    expect(refreshed).toEqual({ kind: "ready", view: { ...shown.view, shortcuts: answer.shortcuts } });
    expect(afterLoad(shown, answer, false)).toEqual({ kind: "ready", view: answer });
    expect(afterLoad({ kind: "failed" }, answer, true)).toEqual({ kind: "ready", view: answer });
  });

  it("a failure keeps a shown view and fails otherwise", () => {
    const shown: ViewState = { kind: "ready", view: view() };
    expect(afterLoadFailure(shown)).toBe(shown);
    expect(afterLoadFailure({ kind: "loading" })).toEqual({ kind: "failed" });
  });

  it("an update snapshot replaces an equal or older revision only", () => {
    const at = (revision: number) => ({ revision });
    expect(newerSnapshot(at(4), at(3))).toEqual(at(4));
    const equal = at(4);
    expect(newerSnapshot(at(4), equal)).toBe(equal);
    expect(newerSnapshot(null, at(1))).toEqual(at(1));
  });
});

describe("update texts", () => {
  it.each<[UpdatePhase, string | null, string | null, boolean]>([
    [{ kind: "unavailable" }, "Development builds don't update themselves.", null, false],
    [{ kind: "idle" }, null, "Check Now", false],
    [{ kind: "upToDate" }, "You have the latest version.", "Check Now", false],
    [{ kind: "checking" }, "Checking for updates…", "Check Now", true],
    [{ kind: "downloading", version: "1.4.0", percent: null }, "Downloading version 1.4.0…", "Check Now", true],
    [{ kind: "downloading", version: "1.4.0", percent: 0 }, "Downloading version 1.4.0… 0%", "Check Now", true],
    [
      { kind: "ready", version: "1.4.0" },
      "Version 1.4.0 is ready. It's installed when you quit Pimo Capture.",
      "Restart to Update",
      false,
    ],
    [
      { kind: "installed", version: "1.4.0" },
      "Version 1.4.0 is installed. It opens the next time Pimo Capture starts.",
      "Restart to Update",
      false,
    ],
  ])("%j", (phase, description, button, disabled) => {
    const text = updatePhaseText(phase);
    expect(text.description).toBe(description);
    expect(text.button?.label ?? null).toBe(button);
    expect(text.button?.disabled ?? false).toBe(disabled);
  });

  it("name no folder of another system", () => {
    for (const text of Object.values(updateProblemTexts)) expect(text).not.toMatch(/Finder|Applications/);
    expect(updateProblemTexts.readOnlyVolume).toContain("Use the file manager to copy it to a folder you can write to");
  });
});

describe("file-name pattern", () => {
  const kept = { example: "Shot.movo", isDefault: false };
  const fallback = { example: "Pimo Capture 2026-01-02 at 10.11.12.movo", isDefault: true };
  it.each([
    ["a { is not closed", kept, "A { is not closed. The last valid name is kept: “Shot.movo”."],
    [
      "unknown placeholder {when}; use {date}, {time} or {app}",
      kept,
      "Unknown placeholder {when}; use {date}, {time} or {app}. The last valid name is kept: “Shot.movo”.",
    ],
    [
      "the file name would be empty",
      fallback,
      "The file name would be empty. Captures take the default name, like “Pimo Capture 2026-01-02 at 10.11.12.movo”.",
    ],
  ])("%s", (message, name, caption) => {
    expect(patternErrorText(message, name)).toBe(caption);
  });

  it.each<[string, number | null, number | null, string, number]>([
    ["Shot date", 5, 9, "Shot {time}", 11],
    ["Shot ", 5, 5, "Shot {time}", 11],
    ["Shot", null, null, "Shot{time}", 10],
    ["Shot", 0, 0, "{time}Shot", 6],
    ["ab", 9, 12, "ab{time}", 8],
  ])("%s [%s,%s] becomes %s with the caret at %d", (text, start, end, next, caret) => {
    expect(insertToken(text, "{time}", start, end)).toEqual({ text: next, caret });
  });
});

describe("chordText", () => {
  it.each<[Hotkey, string]>([
    [hotkey("Digit4", { command: true, shift: true }), "Shift+Super+4"],
    [hotkey("KeyK", { control: true, option: true }), "Ctrl+Alt+K"],
    [hotkey("F5"), "F5"],
    [hotkey("KeyJ", { command: true, control: true, option: true, shift: true }), "Ctrl+Alt+Shift+Super+J"],
    [hotkey("Backspace", { command: true }), "Super+Backspace"],
  ])("%j reads %s", (key, text) => {
    expect(chordText(key)).toBe(text);
  });
});

describe("the hotkey a key press makes", () => {
  const press = (
    key: string,
    code: string,
    mods: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean } = {},
  ) => ({
    key,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    ["Escape alone cancels", press("Escape", "Escape"), false, { kind: "cancel" }],
    ["Backspace alone removes", press("Backspace", "Backspace"), false, { kind: "remove" }],
    ["Delete alone removes", press("Delete", "Delete"), false, { kind: "remove" }],
    ["a modifier waits", press("Shift", "ShiftLeft", { shiftKey: true }), false, { kind: "wait" }],
    ["Super seen by its key waits", press("Super", "Unidentified"), false, { kind: "wait" }],
    ["CapsLock waits", press("CapsLock", "CapsLock"), false, { kind: "wait" }],
    [
      "Super held, reported by key only",
      press("&", "Digit7", { shiftKey: true }),
      true,
      { kind: "save", hotkey: hotkey("Digit7", { command: true, shift: true }) },
    ],
    [
      "metaKey without Alt is Super",
      press("k", "KeyK", { metaKey: true }),
      false,
      { kind: "save", hotkey: hotkey("KeyK", { command: true }) },
    ],
    [
      "Alt that also sets metaKey is Alt only",
      press("j", "KeyJ", { ctrlKey: true, altKey: true, metaKey: true }),
      false,
      { kind: "save", hotkey: hotkey("KeyJ", { control: true, option: true }) },
    ],
    [
      "Super with Backspace is sent",
      press("Backspace", "Backspace"),
      true,
      { kind: "save", hotkey: hotkey("Backspace", { command: true }) },
    ],
    [
      "Shift with Escape is sent",
      press("Escape", "Escape", { shiftKey: true }),
      false,
      { kind: "save", hotkey: hotkey("Escape", { shift: true }) },
    ],
    [
      "the key is the physical one",
      press("q", "KeyA", { ctrlKey: true }),
      false,
      { kind: "save", hotkey: hotkey("KeyA", { control: true }) },
    ],
  ])("%s", (_name, event, superHeld, outcome) => {
    expect(recorderKey(event, superHeld)).toEqual(outcome);
  });
});

describe("refusals of set_shortcut", () => {
  const tried = hotkey("Digit4", { command: true, shift: true });
  it.each<[string, Hotkey | null, IpcError | string, string, boolean]>([
    [
      "invalid",
      hotkey("Backspace", { command: true }),
      { kind: "invalidHotkey", message: "only letters, digits and function keys can be used" },
      "Super+Backspace: only letters, digits and function keys can be used.",
      false,
    ],
    [
      "reserved",
      tried,
      { kind: "hotkeyReserved" },
      "Your desktop already uses Shift+Super+4. Pick another, or turn it off in",
      true,
    ],
    [
      "unavailable",
      tried,
      { kind: "hotkeyUnavailable", message: "BadAccess" },
      "Shift+Super+4 is not available; another app may be using it.",
      false,
    ],
    [
      "in use",
      tried,
      { kind: "shortcutInUse", message: "captureRegion" },
      "Shift+Super+4 is already used for “Capture region”.",
      false,
    ],
    [
      "in use by an unknown action",
      tried,
      { kind: "shortcutInUse", message: "somethingElse" as never },
      "Shift+Super+4 is already used for “somethingElse”.",
      false,
    ],
    ["another kind", tried, { kind: "internal", message: "boom" }, "Could not change the shortcut.", false],
    ["a framework refusal", tried, "Command set_shortcut not allowed by ACL", "Could not change the shortcut.", false],
    ["a removal refused", null, { kind: "invalidHotkey", message: "x" }, ": x.", false],
  ])("%s", (_name, attempted, error, message, reserved) => {
    expect(shortcutErrorOf("captureFullScreen", attempted, error)).toEqual({
      action: "captureFullScreen",
      message,
      reserved,
    });
  });

  it("a saved hotkey's problem shows only with a hotkey", () => {
    const key = hotkey("Digit3", { command: true, shift: true });
    expect(bindingProblem({ action: "captureRegion", hotkey: key, problem: "reserved" })).toEqual({
      message: "Your desktop uses Shift+Super+3, so it does nothing here. Pick another, or turn it off in",
      reserved: true,
    });
    expect(bindingProblem({ action: "captureRegion", hotkey: key, problem: "unavailable" })?.message).toBe(
      "Shift+Super+3 does nothing: another app holds it. Pick another.",
    );
    expect(bindingProblem({ action: "captureRegion", hotkey: null, problem: "reserved" })).toBeNull();
    expect(bindingProblem(undefined)).toBeNull();
  });

  it("a saved binding replaces its action's and clears the problem", () => {
    const saved = withBinding(
      [{ action: "captureRegion", hotkey: hotkey("Digit1"), problem: "reserved" }],
      "captureRegion",
      null,
    );
    expect(saved).toEqual([{ action: "captureRegion", hotkey: null, problem: null }]);
    expect(withBinding([], "toggleCamera", hotkey("F5"))).toEqual([
      { action: "toggleCamera", hotkey: hotkey("F5"), problem: null },
    ]);
  });
});

describe("Recent", () => {
  it.each([
    [7, ["1 day", "3 days", "1 week", "2 weeks", "1 month"]],
    [21, ["1 day", "3 days", "1 week", "2 weeks", "3 weeks", "1 month"]],
    [2, ["1 day", "2 days", "3 days", "1 week", "2 weeks", "1 month"]],
    [28, ["1 day", "3 days", "1 week", "2 weeks", "4 weeks", "1 month"]],
  ])("a current limit of %d offers %j", (current, labels) => {
    expect(limitChoices(current).map((choice) => choice.label)).toEqual(labels);
  });

  it("asks about one or several unsaved screenshots", () => {
    expect(removeUnsavedQuestion(1)).toBe("Remove 1 unsaved screenshot?");
    expect(removeUnsavedQuestion(2)).toBe("Remove 2 unsaved screenshots?");
  });

  it("removing an unsaved screenshot deletes it; a recording is only removed", () => {
    const item = (video: boolean, unsaved: boolean): RecentItem => ({
      id: 1,
      video,
      title: "t",
      when: "w",
      duration: null,
      dimensions: "",
      fileSize: null,
      unsaved,
      missing: false,
      actions: [],
    });
    expect(actionLook("remove", item(false, true), false)).toEqual({ label: "Delete…", glyph: "trash", danger: true });
    expect(actionLook("remove", item(true, true), false)).toEqual({
      label: "Remove from Recent",
      glyph: "circleMinus",
      danger: false,
    });
    expect(actionLook("copy", item(true, false), false).label).toBe("Copy File");
    expect(actionLook("reveal", item(false, false), false).label).toBe("Show in File Manager");
  });

  const view: RecentListView = { captures: [], limits: { images: 7, videos: 30 } };
  const limits = { images: 1, videos: 30 };
  it.each<[string, RecentListState, RecentListEvent[], RecentListState]>([
    [
      "a failed first load fails",
      { list: { kind: "loading" }, round: 0 },
      [{ kind: "failed" }],
      { list: { kind: "failed" }, round: 0 },
    ],
    [
      "a failed reload keeps the list",
      { list: { kind: "loading" }, round: 0 },
      [{ kind: "ready", view }, { kind: "failed" }],
      { list: { kind: "ready", view }, round: 0 },
    ],
    [
      "Try Again loads anew",
      { list: { kind: "failed" }, round: 2 },
      [{ kind: "retry" }],
      { list: { kind: "loading" }, round: 3 },
    ],
    [
      "saved limits show in the list",
      { list: { kind: "ready", view }, round: 0 },
      [{ kind: "limitsSaved", limits }],
      { list: { kind: "ready", view: { ...view, limits } }, round: 0 },
    ],
    [
      "saved limits without a list change nothing",
      { list: { kind: "failed" }, round: 0 },
      [{ kind: "limitsSaved", limits }],
      { list: { kind: "failed" }, round: 0 },
    ],
  ])("list: %s", (_, start, events, expected) => expect(events.reduce(recentListReducer, start)).toEqual(expected));

  it.each<[string, RecentRowEvent[], RecentRowState]>([
    ["a copy shows it is done for a moment", [{ kind: "copied" }, { kind: "copiedShown" }], { kind: "idle" }],
    [
      "the end of a copy's moment leaves a later action alone",
      [{ kind: "copied" }, { kind: "running", action: "open" }, { kind: "copiedShown" }],
      { kind: "running", action: "open" },
    ],
    ["or a failure", [{ kind: "failed", action: "copy" }, { kind: "copiedShown" }], { kind: "failed", action: "copy" }],
  ])("row: %s", (_, events, expected) => expect(events.reduce(recentRowReducer, { kind: "idle" })).toEqual(expected));

  it.each<[string, RecentLimitsEvent[], RecentLimitsState]>([
    [
      "the question can be cancelled",
      [{ kind: "confirming", limits, unsaved: 2 }, { kind: "cancel" }],
      { kind: "idle" },
    ],
    ["so can a failure", [{ kind: "failed" }, { kind: "cancel" }], { kind: "idle" }],
    ["a save under way is not cancelled", [{ kind: "saving" }, { kind: "cancel" }], { kind: "saving" }],
  ])("limits: %s", (_, events, expected) =>
    expect(events.reduce(recentLimitsReducer, { kind: "idle" })).toEqual(expected),
  );
});
