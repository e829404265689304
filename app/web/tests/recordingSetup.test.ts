// The recording setup card in the built overlay page, in headless Chromium with the fake backend:
// the commands it sends, its alerts, its popovers by mouse and by keyboard, and pictures of it.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { RecordingOptions, SessionInfo } from "../src/ipc/bindings";
import { launch, type OpenedPage } from "./support/browser";
import {
  answerCommand,
  callsOf,
  displayA,
  displayB,
  drag,
  openOverlay,
  type OverlayOptions,
  sessionInfo,
} from "./support/overlayPage";
import { answerWith, settleCall } from "./support/planned";
import { settingsView } from "./support/settingsFixtures";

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
    await o.close();
  }
  opened = [];
});

const artefacts = process.env.PIMO_ARTEFACTS ?? join(tmpdir(), "pimo-overlay-artefacts");
mkdirSync(artefacts, { recursive: true });

const mics = (permission: string, devices = [{ id: "usb", name: "USB Mic", isDefault: true }]) => ({
  permission,
  devices,
});
const cams = (
  permission = "granted",
  inputs = [
    { id: "cam1", name: "Cam One" },
    { id: "cam2", name: "Cam Two" },
  ],
) => ({ permission, inputs });
const defaults = (change: Partial<RecordingOptions> = {}) =>
  settingsView({ recording: { ...settingsView().recording, ...change } });

type Mode = "region" | "fullScreen" | "activeWindow";
const session = (mode: Mode, windows: SessionInfo["windows"] = []) =>
  sessionInfo(8, [displayA, displayB], { recording: 3, recordingMode: { kind: mode }, windows });
const editor = { id: 5, bounds: { x: 100, y: 50, width: 300, height: 200 }, appName: "Editor", title: "notes.txt" };

async function card(
  mode: Mode,
  options: Omit<OverlayOptions, "session"> & { windows?: SessionInfo["windows"] } = {},
): Promise<Page> {
  const o = await openOverlay(browser, {
    ...options,
    session: session(mode, options.windows),
    answers: {
      get_settings: defaults(),
      recording_audio_inputs: mics("granted"),
      recording_camera_inputs: cams(),
      recording_camera_preview: null,
      input_monitoring_granted: true,
      start_recording: null,
      ...options.answers,
    },
  });
  opened.push(o);
  await o.page.getByRole("dialog", { name: "Record screen" }).waitFor();
  return o.page;
}

type Fake = { pimoFake: { callsOf(c: string): Array<{ settle(a: unknown): void; settled: boolean }> } };
// Settles the `index`th call of `command` with a value, or with a refusal when `error` is set.
const settle = (page: Page, command: string, index: number, value: unknown, error = false) =>
  page.evaluate(
    ([c, i, v, e]) =>
      (window as unknown as Fake).pimoFake
        .callsOf(c as string)
        .at(i as number)!
        .settle(e ? { kind: "error", error: v } : { kind: "value", value: v }),
    [command, index, value, error] as const,
  );
const focusWindow = (page: Page) => page.evaluate(() => window.dispatchEvent(new Event("focus")));

const recordCard = (page: Page) => page.getByRole("dialog", { name: "Record screen" });
const record = (page: Page) => recordCard(page).getByRole("button", { name: "Record", exact: true });
const inputsChip = (page: Page) => page.getByRole("button", { name: "Recording inputs" });
const optionsChip = (page: Page) => page.getByRole("button", { name: "Options" });
const inputsPanel = (page: Page) => page.getByRole("dialog", { name: "Recording inputs" });
const optionsPanel = (page: Page) => page.getByRole("dialog", { name: "Recording options" });
const alerts = (page: Page) => page.getByRole("alert").allInnerTexts();
const focused = (page: Page) =>
  page.evaluate(
    () =>
      document.activeElement?.getAttribute("aria-label") ||
      document.activeElement?.id ||
      document.activeElement?.tagName,
  );
const started = (page: Page) => callsOf(page, "start_recording");

describe("defaults and the start", () => {
  it("blocks the card when the defaults fail, and Try again loads them", async () => {
    const page = await card("fullScreen", {
      display: displayB,
      fail: { get_settings: { kind: "internal", message: "x" } },
    });
    await expect.poll(() => alerts(page)).toEqual(["Couldn't load recording preferences. Try again.\nTry again"]);
    expect(await record(page).isDisabled()).toBe(true);
    expect(await inputsChip(page).isDisabled()).toBe(true);
    await page.keyboard.press("Enter");
    await answerCommand(page, "get_settings", defaults({ quality: "compact" }));
    await recordCard(page).getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => record(page).isEnabled()).toBe(true);
    expect(await alerts(page)).toEqual([]);
    expect(await recordCard(page).locator("[data-recording-size]").innerText()).toBe("1440 × 1080");
    expect(await callsOf(page, "get_settings")).toHaveLength(2);
    expect(await started(page)).toEqual([]);
  });

  it("has no target without a rectangle or a front window", async () => {
    const region = await card("region");
    await expect.poll(() => recordCard(region).getByText("Drag to select a region").count()).toBe(1);
    const noWindow = await card("activeWindow");
    await expect.poll(() => recordCard(noWindow).getByText("No window in front").count()).toBe(1);
    for (const page of [region, noWindow]) {
      await page.waitForTimeout(100);
      await page.keyboard.press("Enter");
      expect(await record(page).isDisabled()).toBe(true);
      expect(await started(page)).toEqual([]);
    }
  });

  it("sends start_recording once, shows a failure's message and works again", async () => {
    const page = await card("region", { display: displayB, held: ["start_recording"] });
    await drag(page, [100, 100], [300, 200]);
    await expect.poll(() => recordCard(page).getByText("Selected region").count()).toBe(1);
    expect(await recordCard(page).locator("[data-recording-size]").innerText()).toBe("400 × 200");
    await expect.poll(() => record(page).isEnabled()).toBe(true);
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    const target = { kind: "region", display: 2, rect: { x: 100, y: 100, width: 200, height: 100 } };
    await expect.poll(() => started(page)).toEqual([{ session: 8, target, options: settingsView().recording }]);
    expect(await inputsChip(page).isDisabled()).toBe(true);
    await settle(page, "start_recording", 0, { kind: "busy" }, true);
    await expect.poll(() => alerts(page)).toEqual(["Couldn't start recording"]);
    await record(page).click();
    await settle(page, "start_recording", 1, { kind: "platform", message: "The screen cannot be read." }, true);
    await expect.poll(() => alerts(page)).toEqual(["The screen cannot be read."]);
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await started(page)).length).toBe(3);
  });
});

describe("inputs", () => {
  it("asks for a microphone under notDetermined; a refusal keeps the old value", async () => {
    const page = await card("fullScreen", {
      answers: { recording_audio_inputs: mics("notDetermined") },
      held: ["request_recording_microphone"],
    });
    await inputsChip(page).click();
    const select = inputsPanel(page).getByRole("combobox", { name: "Microphone input" });
    await expect
      .poll(() => inputsPanel(page).getByText("Microphone access is requested only when you select an input.").count())
      .toBe(1);
    await select.selectOption("default");
    await expect.poll(() => callsOf(page, "request_recording_microphone")).toHaveLength(1);
    await settle(page, "request_recording_microphone", 0, mics("denied"));
    await expect
      .poll(() =>
        inputsPanel(page).getByText("Microphone access is off. Turn it on in your desktop's sound settings.").count(),
      )
      .toBe(1);
    expect(await select.inputValue()).toBe("off");
    expect(await inputsChip(page).innerText()).toBe("Inputs off");
    await select.selectOption("default");
    await settle(page, "request_recording_microphone", 1, mics("granted"));
    await expect.poll(() => select.inputValue()).toBe("default");
    expect(await inputsChip(page).innerText()).toBe("Microphone");
    expect(await inputsChip(page).getAttribute("title")).toBe("Mic: USB Mic · System: Off");
    await inputsPanel(page).getByRole("button", { name: "Close options" }).click();
    await record(page).click();
    await expect
      .poll(
        async () => ((await started(page))[0] as { options: RecordingOptions } | undefined)?.options.audio.microphone,
      )
      .toEqual({ kind: "default" });
  });

  it("marks a vanished microphone on the chip, in an alert while the popover is closed, and in the select", async () => {
    const page = await card("fullScreen", {
      answers: { get_settings: defaults({ audio: { systemAudio: "off", microphone: { kind: "device", id: "usb" } } }) },
    });
    await expect.poll(() => inputsChip(page).innerText()).toBe("Microphone");
    await answerCommand(
      page,
      "recording_audio_inputs",
      mics("granted", [{ id: "other", name: "Other", isDefault: true }]),
    );
    await focusWindow(page);
    await expect.poll(() => inputsChip(page).innerText()).toBe("Mic unavailable");
    expect(await alerts(page)).toEqual(["Microphone unavailable. Open Inputs to choose an input or allow access."]);
    expect(await record(page).isDisabled()).toBe(true);
    await inputsChip(page).click();
    expect(await alerts(page)).toEqual([]);
    const select = inputsPanel(page).getByRole("combobox", { name: "Microphone input" });
    expect(await select.locator("option:checked").innerText()).toBe("Disconnected microphone");
    expect(
      await inputsPanel(page).getByText("Choose another input; the selected microphone is disconnected.").count(),
    ).toBe(1);
    await select.selectOption("off");
    await expect.poll(() => record(page).isEnabled()).toBe(true);
  });

  it("shows an inputs answer that comes while a later read is still out, so quick focus changes cannot keep it stale", async () => {
    const page = await card("fullScreen", {
      answers: { get_settings: defaults({ audio: { systemAudio: "off", microphone: { kind: "device", id: "usb" } } }) },
    });
    await expect.poll(() => inputsChip(page).innerText()).toBe("Microphone");
    await answerWith(page, "recording_audio_inputs", "hold");
    await focusWindow(page);
    await focusWindow(page);
    await expect.poll(async () => (await callsOf(page, "recording_audio_inputs")).length).toBeGreaterThanOrEqual(3);
    const gone = mics("granted", [{ id: "other", name: "Other", isDefault: true }]);
    await settleCall(page, "recording_audio_inputs", -2, gone);
    await expect.poll(() => inputsChip(page).innerText()).toBe("Mic unavailable");
    // The later read's answer then shows in turn.
    await settleCall(page, "recording_audio_inputs", -1, mics("granted"));
    await expect.poll(() => inputsChip(page).innerText()).toBe("Microphone");
  });

  it("keeps mono across system audio off and on", async () => {
    const page = await card("fullScreen", {
      answers: { get_settings: defaults({ audio: { systemAudio: "mono", microphone: { kind: "off" } } }) },
    });
    await inputsChip(page).click();
    const toggle = inputsPanel(page).getByRole("switch", { name: "Record system audio" });
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await inputsChip(page).innerText()).toBe("Inputs off");
    await toggle.click();
    await record(page).click();
    await expect
      .poll(
        async () => ((await started(page))[0] as { options: RecordingOptions } | undefined)?.options.audio.systemAudio,
      )
      .toBe("mono");
  });

  it("previews the chosen camera, ignores a replaced camera's late answer and notes a bubble error", async () => {
    const page = await card("fullScreen", { held: ["recording_camera_preview"] });
    await expect.poll(() => callsOf(page, "recording_camera_preview")).toEqual([{ camera: null }]);
    await settle(page, "recording_camera_preview", 0, null);
    await inputsChip(page).click();
    const select = inputsPanel(page).getByRole("combobox", { name: "Camera input" });
    await select.selectOption("cam1");
    await select.selectOption("cam2");
    await expect
      .poll(() => callsOf(page, "recording_camera_preview"))
      .toEqual([{ camera: null }, { camera: "cam1" }, { camera: "cam2" }]);
    await settle(page, "recording_camera_preview", 2, null);
    await settle(page, "recording_camera_preview", 1, { kind: "platform", message: "Cam One is busy." }, true);
    await page.waitForTimeout(100);
    expect(await inputsPanel(page).getByText("Cam One is busy.").count()).toBe(0);
    await select.selectOption("cam1");
    await settle(page, "recording_camera_preview", 3, { kind: "internal" }, true);
    await expect.poll(() => inputsPanel(page).getByText("The camera bubble couldn't open.").count()).toBe(1);
    expect(await record(page).isEnabled()).toBe(true);
    await select.selectOption("");
    await expect.poll(() => callsOf(page, "recording_camera_preview")).toHaveLength(5);
    expect((await callsOf(page, "recording_camera_preview"))[4]).toEqual({ camera: null });
    expect(await inputsChip(page).innerText()).toBe("Inputs off");
  });

  it("applies only the newest list answer", async () => {
    const page = await card("fullScreen", { held: ["recording_audio_inputs"] });
    await expect.poll(() => callsOf(page, "recording_audio_inputs")).toHaveLength(1);
    await focusWindow(page);
    await expect.poll(() => callsOf(page, "recording_audio_inputs")).toHaveLength(2);
    await settle(page, "recording_audio_inputs", 1, mics("granted", [{ id: "new", name: "New Mic", isDefault: true }]));
    await settle(page, "recording_audio_inputs", 0, mics("granted", [{ id: "old", name: "Old Mic", isDefault: true }]));
    await inputsChip(page).click();
    const names = await inputsPanel(page)
      .getByRole("combobox", { name: "Microphone input" })
      .locator("option")
      .allInnerTexts();
    expect(names).toEqual(["Off", "System default", "New Mic (default)"]);
  });

  it("asks for input monitoring for All inputs and says what it records", async () => {
    const page = await card("fullScreen", {
      answers: {
        input_monitoring_granted: false,
        request_input_monitoring: false,
        open_input_monitoring_settings: null,
      },
    });
    await optionsChip(page).click();
    const history = optionsPanel(page).getByLabel("Input history");
    await history.selectOption("all");
    await expect.poll(() => callsOf(page, "request_input_monitoring")).toHaveLength(1);
    expect(
      await optionsPanel(page)
        .getByText("Typed keys too, passwords included; only system password prompts stay hidden.")
        .count(),
    ).toBe(1);
    await optionsPanel(page).getByRole("button", { name: "Open Desktop Settings" }).click();
    await expect.poll(() => callsOf(page, "open_input_monitoring_settings")).toHaveLength(1);
  });
});

describe("popovers and the keyboard", () => {
  it("runs a whole recording by keyboard: chips, popover focus, keys kept inside, Escape and Close back to the chip", async () => {
    const page = await card("fullScreen");
    await expect.poll(() => record(page).isEnabled()).toBe(true);
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Recording inputs");
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("Recording inputs");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("recording-inputs-panel");
    expect(await inputsChip(page).getAttribute("aria-expanded")).toBe("true");
    // Keys inside stay there: Enter and Space on the panel neither record nor select the display.
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Close options");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Camera input");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => callsOf(page, "recording_camera_preview")).toEqual([{ camera: null }, { camera: "cam1" }]);
    expect(await started(page)).toEqual([]);
    expect(await inputsPanel(page).count()).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => inputsPanel(page).count()).toBe(0);
    expect(await focused(page)).toBe("Recording inputs");
    expect(await callsOf(page, "cancel_capture")).toEqual([]);
    // Space opens Options; Close from the keyboard returns the focus to its chip.
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Options");
    await page.keyboard.press("Space");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("recording-options-panel");
    await optionsPanel(page).getByRole("button", { name: "Close options" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => optionsPanel(page).count()).toBe(0);
    expect(await focused(page)).toBe("Options");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Record");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => started(page))
      .toEqual([
        {
          session: 8,
          target: { kind: "display", display: 1 },
          options: { ...settingsView().recording, camera: "cam1" },
        },
      ]);
  });

  it("a second Escape cancels the capture", async () => {
    const page = await card("fullScreen");
    await inputsChip(page).focus();
    await page.keyboard.press("Enter");
    await inputsPanel(page).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => inputsPanel(page).count()).toBe(0);
    expect(await callsOf(page, "cancel_capture")).toEqual([]);
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "cancel_capture")).toEqual([{ session: 8 }]);
  });

  it("closes on an outside press without moving the focus, on another key with it, and on Close by mouse without it", async () => {
    const page = await card("fullScreen");
    await inputsChip(page).click();
    await inputsPanel(page).waitFor();
    await page.mouse.click(100, 100);
    await expect.poll(() => inputsPanel(page).count()).toBe(0);
    expect(await focused(page)).toBe("BODY");
    await optionsChip(page).click();
    await optionsPanel(page).waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("a");
    await expect.poll(() => optionsPanel(page).count()).toBe(0);
    expect(await focused(page)).toBe("Options");
    await optionsChip(page).click();
    await optionsPanel(page).getByRole("button", { name: "Close options" }).click();
    await expect.poll(() => optionsPanel(page).count()).toBe(0);
    expect(await focused(page)).not.toBe("Options");
    expect(await callsOf(page, "cancel_capture")).toEqual([]);
  });

  it("wraps the row on a 440-px viewport: the source on its own line, Record stretched", async () => {
    const page = await card("activeWindow", { windows: [editor] });
    await page.setViewportSize({ width: 420, height: 600 });
    await expect.poll(() => recordCard(page).getByText("Editor · notes.txt").count()).toBe(1);
    const box = (name: string) =>
      recordCard(page)
        .getByRole("button", { name, exact: true })
        .evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
    const source = await recordCard(page)
      .getByText("Editor · notes.txt")
      .evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
    const chip = await box("Recording inputs");
    const rec = await box("Record");
    const cardBox = await recordCard(page).evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
    expect(cardBox.width).toBe(400);
    expect(chip.top).toBeGreaterThanOrEqual(source.bottom);
    expect(rec.width).toBeGreaterThan(96);
  });
});

describe("pictures (light and dark)", () => {
  it("the card per mode, both popovers and the alerts", { timeout: 300_000 }, async () => {
    const shoot = async (page: Page, name: string) => {
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForTimeout(200);
        await page.screenshot({ path: `${artefacts}/${scheme}-recording-${name}.png` });
      }
    };
    const region = await card("region");
    await drag(region, [200, 150], [600, 400]);
    await shoot(region, "region");
    await shoot(await card("fullScreen"), "display");
    await shoot(await card("activeWindow", { windows: [editor] }), "window");
    const inputs = await card("fullScreen", {
      answers: {
        get_settings: defaults({ camera: "cam1", audio: { systemAudio: "stereo", microphone: { kind: "default" } } }),
      },
    });
    await inputsChip(inputs).click();
    await shoot(inputs, "inputs");
    const options = await card("fullScreen", {
      answers: { get_settings: defaults({ keystrokes: "all" }), input_monitoring_granted: false },
    });
    await optionsChip(options).click();
    await optionsPanel(options).getByText("Open Desktop Settings").waitFor();
    await shoot(options, "options");
    const alerting = await card("fullScreen", {
      answers: {
        get_settings: defaults({
          camera: "gone",
          audio: { systemAudio: "off", microphone: { kind: "device", id: "gone" } },
        }),
      },
    });
    await expect.poll(() => alerts(alerting)).toHaveLength(2);
    await shoot(alerting, "alerts");
    const failing = await card("fullScreen", { fail: { get_settings: { kind: "internal", message: "x" } } });
    await failing.getByRole("alert").waitFor();
    await shoot(failing, "defaults-failed");
  });
});
