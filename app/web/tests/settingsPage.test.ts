// The Settings page, built, in headless Chromium with the fake backend: routing, sections kept
// while hidden, the view's load and focus refresh, General, Saving, Recording and the shortcut
// recorder, with the exact commands they send.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { answerWith, callsOf, emit, logs, type Plan, plannedPages, settleCall, windowEvent } from "./support/planned";
import { hotkey, settingsAnswers, settingsView, updateSnapshot } from "./support/settingsFixtures";

const pages = plannedPages();

async function openSettings(section: string | null, change: Plan = {}): Promise<Page> {
  const plan: Plan = { ...change, answers: { ...settingsAnswers(), ...change.answers } };
  return pages.open(section === null ? "settings.html" : `settings.html?section=${section}`, "settings", plan);
}

const heading = (page: Page) => page.locator("h1").innerText();
const shownSection = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-section]")]
      .filter((each) => !(each as HTMLElement).hidden)
      .map((each) => each.getAttribute("data-section")),
  );

describe("routing", () => {
  it.each([
    ["shared", "Shared Links"],
    ["nonsense", "General"],
    [null, "General"],
  ])("the address ?section=%s opens %s", async (section, title) => {
    const page = await openSettings(section);
    expect(await heading(page)).toBe(title);
    expect(
      await page
        .getByRole("navigation", { name: "Settings" })
        .getByRole("button", { name: title })
        .getAttribute("aria-current"),
    ).toBe("page");
  });

  it("the core's request switches sections; the shown one asked again keeps its scroll; a new one starts at the top", async () => {
    const page = await openSettings("general");
    await page.setViewportSize({ width: 900, height: 260 });
    await emit(page, "settings-section-requested", { section: "shortcuts" });
    await expect.poll(() => heading(page)).toBe("Shortcuts");
    const body = page.locator("form > div").nth(1);
    await body.evaluate((element) => element.scrollTo({ top: 120 }));
    await emit(page, "settings-section-requested", { section: "shortcuts" });
    await page.waitForTimeout(50);
    expect(await body.evaluate((element) => element.scrollTop)).toBe(120);
    await emit(page, "settings-section-requested", { section: "saving" });
    await expect.poll(() => heading(page)).toBe("Saving");
    expect(await body.evaluate((element) => element.scrollTop)).toBe(0);
    expect(await shownSection(page)).toEqual(["saving"]);
  });

  it("the sidebar works by keyboard; a section never shown fetches nothing", async () => {
    const page = await openSettings("general");
    expect(await callsOf(page, "list_recent")).toEqual([]);
    expect(await callsOf(page, "account_state")).toEqual([]);
    await page.getByRole("button", { name: "Recent" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => heading(page)).toBe("Recent");
    await page.getByRole("button", { name: "Account" }).focus();
    await page.keyboard.press("Space");
    await expect.poll(() => heading(page)).toBe("Account");
    expect(await callsOf(page, "list_recent")).toHaveLength(1);
    expect(await callsOf(page, "account_state")).toHaveLength(1);
  });

  it("Enter in a field submits nothing", async () => {
    const page = await openSettings("saving");
    await page.getByLabel("File name").press("Enter");
    expect(await heading(page)).toBe("Saving");
    expect(page.url()).toContain("section=saving");
  });
});

describe("the settings view", () => {
  it("shows nothing for a quick load, the loading line after 0.4 s, and Try Again after a failure", async () => {
    const page = await openSettings("general", { hold: ["get_settings"] });
    const status = page.getByRole("status").filter({ hasText: "Loading preferences…" });
    // A loaded machine may reach the page after its first 0.4 s: the quiet start is judged only
    // when the page was read within them.
    const [since, opacity] = await status.evaluate((element) => [
      performance.now(),
      Number(getComputedStyle(element).opacity),
    ]);
    if (since < 350) expect(opacity).toBe(0);
    await expect
      .poll(() => status.evaluate((element) => Number(getComputedStyle(element).opacity)), { timeout: 30_000 })
      .toBe(1);
    await settleCall(page, "get_settings", 0, { kind: "internal", message: "disk" }, true);
    await expect.poll(() => page.getByRole("alert").innerText()).toContain("Couldn't load your preferences.");
    expect(await logs(page)).toContainEqual(expect.stringMatching(/^Couldn't load settings/));
    // The sections that need no view are there meanwhile.
    await page.getByRole("button", { name: "Account" }).click();
    await expect.poll(() => page.getByText("Your plan").count()).toBe(1);
    await page.getByRole("button", { name: "General" }).click();
    await answerWith(page, "get_settings", "answer", settingsView());
    await page.getByRole("button", { name: "Try Again" }).click();
    await expect.poll(() => page.getByRole("switch", { name: "Open Pimo Capture at login" }).count()).toBe(1);
    // The retried load listens to focus again, once.
    const before = (await callsOf(page, "get_settings")).length;
    await windowEvent(page, "focus");
    await expect.poll(async () => (await callsOf(page, "get_settings")).length).toBe(before + 1);
  });

  it("a focus refresh keeps a typed pattern and shows a hotkey problem found meanwhile; a failed refresh keeps the view", async () => {
    const page = await openSettings("saving");
    await answerWith(page, "set_file_name_pattern", "answer", "Typed 2026.movo");
    await page.getByLabel("File name").fill("Typed {date}");
    await expect.poll(() => page.getByText("Typed 2026.movo").count()).toBe(1);
    const reserved = settingsView({ fileNamePattern: "Old", fileNameExample: "Old.movo" });
    reserved.shortcuts[0] = {
      action: "captureRegion",
      hotkey: hotkey("Digit1", { command: true, shift: true }),
      problem: "reserved",
    };
    await answerWith(page, "get_settings", "answer", reserved);
    await windowEvent(page, "focus");
    await expect.poll(async () => (await callsOf(page, "get_settings")).length).toBe(2);
    await page.getByRole("button", { name: "Shortcuts" }).click();
    await expect
      .poll(() => page.getByText("Your desktop uses Shift+Super+1, so it does nothing here.", { exact: false }).count())
      .toBe(1);
    await page.getByRole("button", { name: "Saving" }).click();
    expect(await page.getByLabel("File name").inputValue()).toBe("Typed {date}");
    await answerWith(page, "get_settings", "fail", { kind: "internal", message: "x" });
    await windowEvent(page, "focus");
    await expect.poll(async () => (await callsOf(page, "get_settings")).length).toBe(3);
    expect(await page.getByLabel("File name").inputValue()).toBe("Typed {date}");
  });

  it("only the newest load's answer counts", async () => {
    const page = await openSettings("general", { hold: ["get_settings"] });
    await windowEvent(page, "focus");
    await expect.poll(async () => (await callsOf(page, "get_settings")).length).toBe(2);
    await settleCall(page, "get_settings", 1, settingsView({ showInDock: true }));
    await settleCall(page, "get_settings", 0, settingsView({ showInDock: null }));
    await expect.poll(() => page.getByRole("switch", { name: "Show Pimo Capture in Dock" }).count()).toBe(1);
  });
});

describe("General", () => {
  it("says where settings that could not be read at start were kept", async () => {
    const page = await openSettings("general", {
      answers: settingsAnswers(
        settingsView({ unreadSettingsFile: "~/.config/app.pimo.capture/settings.invalid-2.json" }),
      ),
    });
    await expect
      .poll(() => page.getByRole("alert").innerText())
      .toBe(
        "Your settings couldn't be read, so Pimo Capture started with the defaults. The old file is kept as ~/.config/app.pimo.capture/settings.invalid-2.json.",
      );
  });

  it("reads the login item on show and focus; requiresApproval is on with the hint; a refusal shows its message", async () => {
    const page = await openSettings("general", { answers: { login_item_status: "requiresApproval" } });
    const login = page.getByRole("switch", { name: "Open Pimo Capture at login" });
    await expect.poll(() => login.getAttribute("aria-checked")).toBe("true");
    await page.getByRole("button", { name: "Open Login Items" }).click();
    await expect.poll(() => callsOf(page, "open_login_items_settings")).toHaveLength(1);
    await windowEvent(page, "focus");
    await expect.poll(async () => (await callsOf(page, "login_item_status")).length).toBe(2);
    await answerWith(page, "set_launch_at_login", "fail", {
      kind: "platform",
      message: "The autostart folder is read-only",
    });
    await login.click();
    expect(await callsOf(page, "set_launch_at_login")).toEqual(['{"enabled":false}']);
    await expect.poll(() => page.getByText("The autostart folder is read-only").count()).toBe(1);
    await answerWith(page, "set_launch_at_login", "fault", "gone");
    await login.click();
    await expect.poll(() => page.getByText("Couldn't change the login item. Try again.").count()).toBe(1);
    expect(await logs(page)).toContain("set_launch_at_login threw: Error: gone");
  });

  it("has no Dock row without a Dock; a development build shows no update button and no automatic row", async () => {
    const page = await openSettings("general", { answers: { update_state: updateSnapshot({ kind: "unavailable" }) } });
    await expect.poll(() => page.getByText("Development builds don't update themselves.").count()).toBe(1);
    expect(await page.getByRole("switch").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Check Now" }).count()).toBe(0);
  });

  it("takes a newer update snapshot by event, ignores an older one, and saves the automatic checks", async () => {
    const page = await openSettings("general", {
      answers: { update_state: updateSnapshot({ kind: "idle" }, null, 5) },
    });
    await expect.poll(() => page.getByRole("button", { name: "Check Now" }).count()).toBe(1);
    await emit(page, "update-changed", { snapshot: updateSnapshot({ kind: "ready", version: "0.2.0" }, null, 4) });
    await emit(page, "update-changed", { snapshot: updateSnapshot({ kind: "checking" }, "failed", 6) });
    await expect.poll(() => page.getByText("Checking for updates…").count()).toBe(1);
    expect(await page.getByText("Couldn't get the update. Try again later.").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Check Now" }).isDisabled()).toBe(true);
    await answerWith(page, "set_check_for_updates", "fail", { kind: "internal", message: "disk full" });
    await page.getByRole("switch", { name: "Check for updates automatically" }).click();
    await expect.poll(() => page.getByText("Couldn't save this setting. Try again.").count()).toBe(1);
    expect(
      await page.getByRole("switch", { name: "Check for updates automatically" }).getAttribute("aria-checked"),
    ).toBe("true");
  });
});

describe("Saving", () => {
  it("shows only the newest pattern answer, and a rejected pattern's capitalised error until a valid one", async () => {
    const page = await openSettings("saving", { hold: ["set_file_name_pattern"] });
    const field = page.getByLabel("File name");
    await field.fill("A {when}");
    await field.fill("A {date}");
    expect(await callsOf(page, "set_file_name_pattern")).toEqual(['{"pattern":"A {when}"}', '{"pattern":"A {date}"}']);
    await settleCall(page, "set_file_name_pattern", 1, "A 2026.movo");
    await settleCall(
      page,
      "set_file_name_pattern",
      0,
      { kind: "invalidFileNamePattern", message: "unknown placeholder {when}; use {date}, {time} or {app}" },
      true,
    );
    await expect.poll(() => page.getByText("A 2026.movo").count()).toBe(1);
    expect(await field.getAttribute("aria-invalid")).toBe(null);

    await field.fill("A {");
    await settleCall(
      page,
      "set_file_name_pattern",
      2,
      { kind: "invalidFileNamePattern", message: "a { is not closed" },
      true,
    );
    await expect
      .poll(() => page.getByText("A { is not closed. The last valid name is kept: “A 2026.movo”.").count())
      .toBe(1);
    expect(await field.getAttribute("aria-invalid")).toBe("true");

    // A pattern saved after all, its answer behind the newer refusal's, is the one named as kept.
    await field.fill("B {date}");
    await field.fill("B {");
    await settleCall(
      page,
      "set_file_name_pattern",
      4,
      { kind: "invalidFileNamePattern", message: "a { is not closed" },
      true,
    );
    await settleCall(page, "set_file_name_pattern", 3, "B 2026.movo");
    await expect
      .poll(() => page.getByText("A { is not closed. The last valid name is kept: “B 2026.movo”.").count())
      .toBe(1);
  });

  it("a saved pattern that gives no name shows why and the default name captures take, until one is accepted", async () => {
    const broken = settingsView({
      fileNamePattern: "Shot {",
      fileNameExample: "Pimo Capture 2026.movo",
      fileNamePatternProblem: "a { is not closed",
    });
    const page = await openSettings("saving", {
      answers: { ...settingsAnswers(broken), set_file_name_pattern: "Shot.movo" },
    });
    const field = page.getByLabel("File name");
    await expect
      .poll(() =>
        page.getByText("A { is not closed. Captures take the default name, like “Pimo Capture 2026.movo”.").count(),
      )
      .toBe(1);
    expect(await field.getAttribute("aria-invalid")).toBe("true");
    await field.fill("Shot");
    await expect.poll(() => page.getByText("Shot.movo").count()).toBe(1);
    expect(await field.getAttribute("aria-invalid")).toBe(null);
  });

  it("a token replaces the selection and leaves the caret after it", async () => {
    const page = await openSettings("saving", { answers: { set_file_name_pattern: "x.movo" } });
    const field = page.getByLabel("File name");
    await field.fill("Shot date");
    await field.evaluate((input: HTMLInputElement) => input.setSelectionRange(5, 9));
    await page.getByRole("button", { name: "Insert {time}" }).click();
    expect(await field.inputValue()).toBe("Shot {time}");
    expect(
      await field.evaluate((input: HTMLInputElement) => [
        document.activeElement === input,
        input.selectionStart,
        input.selectionEnd,
      ]),
    ).toEqual([true, 11, 11]);
    expect((await callsOf(page, "set_file_name_pattern")).at(-1)).toBe('{"pattern":"Shot {time}"}');
  });

  it("a chosen folder shows; a cancelled choice changes nothing", async () => {
    const page = await openSettings("saving", { answers: { choose_save_folder: "~/Captures" } });
    await page.getByRole("button", { name: "Choose…" }).click();
    await expect.poll(() => page.getByText("~/Captures", { exact: true }).count()).toBe(1);
    await answerWith(page, "choose_save_folder", "answer", null);
    await page.getByRole("button", { name: "Choose…" }).click();
    await page.waitForTimeout(50);
    expect(await page.getByText("~/Captures", { exact: true }).count()).toBe(1);
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await expect.poll(() => callsOf(page, "open_save_folder")).toHaveLength(1);
  });
});

describe("Recording", () => {
  it("sends the whole options with the new countdown, and says why a save failed", async () => {
    const page = await openSettings("recording", { answers: { set_recording_options: null } });
    await page.getByLabel("Countdown").selectOption("10");
    const sent = JSON.parse((await callsOf(page, "set_recording_options"))[0]!);
    expect(sent).toEqual({ options: { ...settingsView().recording, countdownSeconds: 10 } });
    await answerWith(page, "set_recording_options", "fail", { kind: "internal", message: "x" });
    await page.getByLabel("Countdown").selectOption("0");
    await expect.poll(() => page.getByText("Couldn't save recording preferences").count()).toBe(1);
    // The failed value is not kept; the merged 10 is.
    expect(await page.getByLabel("Countdown").inputValue()).toBe("10");
  });

  it("reads the microphone and camera lists at window open, whatever the section, and on focus", async () => {
    const page = await openSettings("account");
    await expect.poll(() => callsOf(page, "recording_audio_inputs")).toHaveLength(1);
    expect(await callsOf(page, "recording_camera_inputs")).toHaveLength(1);
    await windowEvent(page, "focus");
    await expect.poll(() => callsOf(page, "recording_camera_inputs")).toHaveLength(2);
  });
});

describe("the shortcut recorder", () => {
  const key = (page: Page, action: string) =>
    page
      .locator("[data-shortcut-control]")
      .nth(
        [
          "captureRegion",
          "captureActiveWindow",
          "captureFullScreen",
          "openMainWindow",
          "toggleRecording",
          "toggleCamera",
        ].indexOf(action),
      )
      .getByRole("button")
      .first();
  const paused = (page: Page) => callsOf(page, "set_hotkeys_paused");

  it("saves a held chord, pausing the hotkeys for the recording and its save", async () => {
    const page = await openSettings("shortcuts", { hold: ["set_shortcut"], answers: { set_hotkeys_paused: null } });
    await key(page, "captureActiveWindow").click();
    expect(await key(page, "captureActiveWindow").innerText()).toBe("Type a shortcut…");
    await page.keyboard.down("Meta");
    await page.keyboard.down("Shift");
    expect(await callsOf(page, "set_shortcut")).toEqual([]);
    await page.keyboard.press("Digit4");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Meta");
    expect(await callsOf(page, "set_shortcut")).toEqual([
      JSON.stringify({ action: "captureActiveWindow", hotkey: hotkey("Digit4", { command: true, shift: true }) }),
    ]);
    expect(await paused(page)).toEqual(['{"paused":true}']);
    await settleCall(page, "set_shortcut", 0, null);
    await expect.poll(() => key(page, "captureActiveWindow").innerText()).toBe("Shift+Super+4");
    expect(await paused(page)).toEqual(['{"paused":true}', '{"paused":false}']);
  });

  it.each([
    ["Backspace alone removes", "Backspace", JSON.stringify({ action: "captureRegion", hotkey: null })],
    [
      "Control with Backspace is sent",
      "Control+Backspace",
      JSON.stringify({ action: "captureRegion", hotkey: hotkey("Backspace", { control: true }) }),
    ],
    [
      "Alt with Escape is sent",
      "Alt+Escape",
      JSON.stringify({ action: "captureRegion", hotkey: hotkey("Escape", { option: true }) }),
    ],
  ])("%s", async (_name, press, sent) => {
    const page = await openSettings("shortcuts", { answers: { set_shortcut: null, set_hotkeys_paused: null } });
    await key(page, "captureRegion").click();
    await page.keyboard.press(press);
    expect(await callsOf(page, "set_shortcut")).toEqual([sent]);
  });

  it("a removal reads Record Shortcut; the core's refusal shows under the row with the old hotkey kept", async () => {
    const page = await openSettings("shortcuts", { answers: { set_shortcut: null, set_hotkeys_paused: null } });
    await key(page, "captureRegion").click();
    await page.keyboard.press("Backspace");
    await expect.poll(() => key(page, "captureRegion").innerText()).toBe("Record Shortcut");
    expect(await page.getByRole("button", { name: "Record shortcut" }).count()).toBe(4);
    await answerWith(page, "set_shortcut", "fail", { kind: "shortcutInUse", message: "toggleRecording" });
    await key(page, "captureFullScreen").click();
    await page.keyboard.press("Meta+Shift+Digit2");
    await expect
      .poll(() => page.getByText("Shift+Super+2 is already used for “Start / stop recording”.").count())
      .toBe(1);
    expect(await key(page, "captureFullScreen").innerText()).toBe("Shift+Super+3");
    await answerWith(page, "set_shortcut", "fail", { kind: "hotkeyReserved" });
    await key(page, "captureFullScreen").click();
    expect(await page.getByText("is already used for").count()).toBe(0);
    await page.keyboard.press("Control+Alt+KeyT");
    await expect
      .poll(() =>
        page
          .getByText("Your desktop already uses Ctrl+Alt+T. Pick another, or turn it off in", { exact: false })
          .count(),
      )
      .toBe(1);
    await page
      .locator("[data-section=shortcuts] p", { hasText: "Your desktop already uses" })
      .getByRole("button", { name: "Keyboard Shortcuts" })
      .click();
    await expect.poll(() => callsOf(page, "open_keyboard_settings")).toHaveLength(1);
    await answerWith(page, "set_shortcut", "fault", "bridge gone");
    await key(page, "captureFullScreen").click();
    await page.keyboard.press("F7");
    await expect.poll(() => page.getByText("Could not change the shortcut.").count()).toBe(1);
    expect(await logs(page)).toContain("set_shortcut failed: Error: bridge gone");
  });

  it.each([
    ["Escape", async (page: Page) => page.keyboard.press("Escape")],
    ["a click on the control", async (page: Page) => key(page, "captureRegion").click()],
    ["the stop button", async (page: Page) => page.getByRole("button", { name: "Stop recording" }).click()],
    ["a press outside", async (page: Page) => page.getByRole("heading", { name: "Shortcuts" }).click()],
    ["leaving the window", async (page: Page) => windowEvent(page, "blur")],
  ])("%s cancels without a change and resumes the hotkeys", async (_name, act) => {
    const page = await openSettings("shortcuts", { answers: { set_shortcut: null, set_hotkeys_paused: null } });
    await key(page, "captureRegion").click();
    await act(page);
    await expect.poll(() => key(page, "captureRegion").innerText()).toBe("Shift+Super+1");
    await page.keyboard.press("KeyA");
    expect(await callsOf(page, "set_shortcut")).toEqual([]);
    expect(await paused(page)).toEqual(['{"paused":true}', '{"paused":false}']);
  });

  it("moving to another row keeps the hotkeys paused; an Escape while recording reaches nothing else", async () => {
    const page = await openSettings("shortcuts", { answers: { set_shortcut: null, set_hotkeys_paused: null } });
    await key(page, "captureRegion").click();
    await key(page, "toggleCamera").click();
    expect(await key(page, "captureRegion").innerText()).toBe("Shift+Super+1");
    expect(await key(page, "toggleCamera").innerText()).toBe("Type a shortcut…");
    expect(await paused(page)).toEqual(['{"paused":true}']);
    await page.keyboard.press("Control+Alt+KeyJ");
    expect(await callsOf(page, "set_shortcut")).toEqual([
      JSON.stringify({ action: "toggleCamera", hotkey: hotkey("KeyJ", { control: true, option: true }) }),
    ]);
    await expect.poll(() => paused(page)).toEqual(['{"paused":true}', '{"paused":false}']);
  });

  it("leaving the page mid-recording resumes the hotkeys", async () => {
    const page = await openSettings("shortcuts", { answers: { set_hotkeys_paused: null } });
    await key(page, "captureRegion").click();
    await windowEvent(page, "pagehide");
    await expect.poll(() => paused(page)).toEqual(['{"paused":true}', '{"paused":false}']);
  });
});
