// Settings' Recording and Permissions sections, built, in headless Chromium with the fake backend:
// every recording control saves the whole options record, and the desktop access rows read, ask
// and open as their state says.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { RecordingOptions } from "../src/ipc/bindings";
import { distFolder } from "./support/browser";
import { answerWith, callsOf, logs, type Plan, plannedPages, settleCall, windowEvent } from "./support/planned";
import { settingsAnswers, settingsView } from "./support/settingsFixtures";

const pages = plannedPages();

const mics = (permission: string) => ({ permission, devices: [{ id: "usb", name: "USB Mic", isDefault: true }] });
const cams = { permission: "granted", inputs: [{ id: "cam1", name: "Cam One" }] };
const base = settingsView().recording;

async function openSection(section: "recording" | "permissions", change: Plan = {}): Promise<Page> {
  const answers = {
    ...settingsAnswers(),
    recording_audio_inputs: mics("granted"),
    recording_camera_inputs: cams,
    set_recording_options: null,
    ...change.answers,
  };
  return pages.open(`settings.html?section=${section}`, "settings", { ...change, answers });
}

const sentOptions = async (page: Page) =>
  (await callsOf(page, "set_recording_options")).map(
    (json) => (JSON.parse(json) as { options: RecordingOptions }).options,
  );

describe("Recording", () => {
  it("each control sends the whole options record, built on the last saved one", async () => {
    const page = await openSection("recording");
    await page.getByRole("combobox", { name: "Microphone input" }).and(page.locator(":enabled")).waitFor();
    const steps: Array<[(page: Page) => Promise<unknown>, Partial<RecordingOptions>]> = [
      [(p) => p.getByLabel("Default quality").selectOption("compact"), { quality: "compact" }],
      [(p) => p.getByLabel("Input history").selectOption("shortcuts"), { keystrokes: "shortcuts" }],
      [(p) => p.getByRole("combobox", { name: "Camera input" }).selectOption("cam1"), { camera: "cam1" }],
      [
        (p) => p.getByRole("switch", { name: "Record system audio" }).click(),
        { audio: { systemAudio: "stereo", microphone: { kind: "off" } } },
      ],
      [
        (p) => p.getByRole("combobox", { name: "Microphone input" }).selectOption("device:usb"),
        { audio: { systemAudio: "stereo", microphone: { kind: "device", id: "usb" } } },
      ],
    ];
    let expected = base;
    for (const [index, [act, patch]] of steps.entries()) {
      await act(page);
      expected = { ...expected, ...patch };
      await expect.poll(async () => (await sentOptions(page))[index]).toEqual(expected);
    }
    expect(await page.getByText("Smaller files to share · up to 1080p.").count()).toBe(1);
  });

  it("shows the channel select only while system audio is on, and saves mono", async () => {
    const page = await openSection("recording", {
      answers: {
        get_settings: settingsView({
          recording: { ...base, audio: { systemAudio: "stereo", microphone: { kind: "off" } } },
        }),
      },
    });
    const channels = page.getByRole("combobox", { name: "System audio channels" });
    await channels.selectOption("mono");
    await expect
      .poll(() => sentOptions(page))
      .toEqual([{ ...base, audio: { systemAudio: "mono", microphone: { kind: "off" } } }]);
    await page.getByRole("switch", { name: "Record system audio" }).click();
    await expect.poll(() => channels.count()).toBe(0);
    await page.getByRole("switch", { name: "Record system audio" }).click();
    await expect.poll(() => sentOptions(page)).toHaveLength(3);
    expect((await sentOptions(page))[2]!.audio.systemAudio).toBe("mono");
  });

  it("disables every control while the microphone asks, then saves the granted choice", async () => {
    const page = await openSection("recording", {
      answers: { recording_audio_inputs: mics("notDetermined") },
      hold: ["request_recording_microphone"],
    });
    const microphone = page.getByRole("combobox", { name: "Microphone input" });
    await microphone.and(page.locator(":enabled")).waitFor();
    await microphone.selectOption("default");
    await expect.poll(() => page.getByLabel("Countdown").isDisabled()).toBe(true);
    expect(await page.getByLabel("Default quality").isDisabled()).toBe(true);
    expect(await sentOptions(page)).toEqual([]);
    await settleCall(page, "request_recording_microphone", 0, mics("granted"));
    await expect
      .poll(() => sentOptions(page))
      .toEqual([{ ...base, audio: { systemAudio: "off", microphone: { kind: "default" } } }]);
    await expect.poll(() => page.getByLabel("Countdown").isEnabled()).toBe(true);
  });

  it("works by keyboard: a select changed with the arrows, the switch with Space", async () => {
    const page = await openSection("recording");
    await page.getByRole("combobox", { name: "Microphone input" }).and(page.locator(":enabled")).waitFor();
    await page.getByLabel("Default quality").focus();
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => sentOptions(page)).toEqual([{ ...base, quality: "high" }]);
    await page.getByRole("switch", { name: "Record system audio" }).focus();
    await page.keyboard.press("Space");
    await expect.poll(() => sentOptions(page)).toHaveLength(2);
    expect((await sentOptions(page))[1]).toEqual({
      ...base,
      quality: "high",
      audio: { systemAudio: "stereo", microphone: { kind: "off" } },
    });
  });

  it("offers Refresh only for a camera the desktop keeps closed", async () => {
    const page = await openSection("recording", {
      answers: { recording_camera_inputs: { permission: "denied", inputs: [] } },
    });
    await page
      .getByText("Pimo Capture may not open the camera. Add your user to the video group, then sign in again.")
      .waitFor();
    const camera = page.locator("section").filter({ has: page.getByRole("heading", { name: "Camera" }) });
    expect(await camera.getByRole("button").allInnerTexts()).toEqual(["Refresh"]);
    await camera.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => callsOf(page, "recording_camera_inputs")).toHaveLength(2);
  });
});

describe("Permissions", () => {
  const row = (page: Page, name: string) => page.getByRole("group", { name });
  const status = (page: Page, name: string) => row(page, name).getByRole("status").innerText();
  const buttons = (page: Page, name: string) => row(page, name).getByRole("button").allInnerTexts();

  it.each<[string, Plan, Array<[string, string, string[]]>]>([
    [
      "granted screen recording has no pane to open",
      {
        answers: {
          screen_capture_granted: true,
          input_monitoring_granted: false,
          recording_audio_inputs: mics("granted"),
        },
      },
      [
        ["Screen Recording", "Allowed", []],
        ["Input Monitoring", "Not allowed", ["Request access"]],
        ["Microphone", "Allowed", ["Open Settings"]],
      ],
    ],
    [
      "an unreadable access offers Try again",
      {
        answers: { recording_audio_inputs: mics("restricted") },
        fail: { screen_capture_granted: { kind: "platform", message: "no X" } },
      },
      [
        ["Screen Recording", "Unavailable", ["Try again"]],
        ["Microphone", "Restricted", ["Open Settings"]],
      ],
    ],
    [
      "a denied microphone may be asked",
      { answers: { recording_audio_inputs: mics("denied") } },
      [["Microphone", "Not allowed", ["Request access"]]],
    ],
    [
      "a microphone never asked",
      { answers: { recording_audio_inputs: mics("notDetermined") } },
      [["Microphone", "Not requested", ["Request access"]]],
    ],
  ])("%s", async (_name, plan, expected) => {
    const page = await openSection("permissions", plan);
    for (const [name, shown, labels] of expected) {
      await expect.poll(() => status(page, name)).toBe(shown);
      expect(await buttons(page, name)).toEqual(labels);
      const restricted = row(page, name).getByText("Access is restricted by your desktop or your administrator.");
      expect(await restricted.count()).toBe(shown === "Restricted" ? 1 : 0);
    }
  });

  it("says Checking… until the answer, and reads again on window focus", async () => {
    const page = await openSection("permissions", { hold: ["screen_capture_granted"] });
    expect(await status(page, "Screen Recording")).toBe("Checking…");
    expect(await row(page, "Screen Recording").getByRole("button", { name: "Request access" }).isDisabled()).toBe(true);
    await settleCall(page, "screen_capture_granted", 0, true);
    await expect.poll(() => status(page, "Screen Recording")).toBe("Allowed");
    await answerWith(page, "screen_capture_granted", "answer", false);
    await windowEvent(page, "focus");
    await expect.poll(() => status(page, "Screen Recording")).toBe("Not allowed");
    expect(await callsOf(page, "screen_capture_granted")).toHaveLength(2);
  });

  it("asks, opens the microphone's pane on a refusal, and says when the pane cannot open", async () => {
    const page = await openSection("permissions", {
      answers: { recording_audio_inputs: mics("notDetermined"), request_recording_microphone: mics("denied") },
      fail: { open_microphone_settings: { kind: "notSupported" } },
    });
    await row(page, "Microphone").getByRole("button", { name: "Request access" }).click();
    await expect.poll(() => callsOf(page, "open_microphone_settings")).toHaveLength(1);
    expect(await callsOf(page, "request_recording_microphone")).toHaveLength(1);
    await expect
      .poll(() => row(page, "Microphone").getByText("Couldn't open your desktop's settings. Try again.").count())
      .toBe(1);
    expect(await logs(page)).toContain("Opening microphone settings: notSupported");
    await answerWith(page, "recording_audio_inputs", "answer", mics("granted"));
    await row(page, "Microphone").getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => status(page, "Microphone")).toBe("Allowed");
  });

  it("asks for input monitoring by keyboard without opening a pane X11 does not have, and logs a failed read", async () => {
    const page = await openSection("permissions", {
      answers: { input_monitoring_granted: false, request_input_monitoring: false },
      fail: { screen_capture_granted: { kind: "platform", message: "no X" } },
    });
    await row(page, "Input Monitoring").getByRole("button", { name: "Request access" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => callsOf(page, "request_input_monitoring")).toHaveLength(1);
    await expect.poll(() => status(page, "Input Monitoring")).toBe("Not allowed");
    expect(await callsOf(page, "open_input_monitoring_settings")).toEqual([]);
    expect(await logs(page)).toContain("Checking screenRecording access: no X");
    expect(await row(page, "Screen Recording").getByText("Couldn't check access. Try again.").count()).toBe(1);
  });
});

describe("pictures for people (light and dark)", () => {
  it("the Recording section with every note, and Permissions in mixed states", { timeout: 300_000 }, async () => {
    const folder = join(dirname(distFolder("PIMO_PAGES_DIST", "dist")), "screenshots", "pages");
    mkdirSync(folder, { recursive: true });
    const noted: Plan = {
      answers: {
        get_settings: settingsView({
          recording: {
            ...base,
            keystrokes: "all",
            camera: "gone",
            audio: { systemAudio: "stereo", microphone: { kind: "device", id: "gone" } },
          },
        }),
        recording_camera_inputs: { permission: "granted", inputs: [{ id: "cam1", name: "Cam One" }] },
        input_monitoring_granted: false,
      },
    };
    const mixed: Plan = {
      answers: { input_monitoring_granted: false, recording_audio_inputs: mics("restricted") },
      fail: { screen_capture_granted: { kind: "platform", message: "no X" } },
    };
    const shots = [
      [
        "settings-recording-notes",
        "recording",
        noted,
        "Choose another input; the selected microphone is disconnected.",
      ],
      ["settings-permissions-mixed", "permissions", mixed, "Unavailable"],
    ] as const;
    // One page per section for both schemes: the colours follow the scheme without a reload.
    for (const [name, section, plan, shown] of shots) {
      const page = await openSection(section, plan);
      await page.getByText(shown).waitFor();
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(folder, `${name}-${scheme}.png`), fullPage: true });
      }
      expect(pages.errors()).toEqual([]);
      await pages.close();
    }
  });
});
