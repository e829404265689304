// The launcher page, built, in headless Chromium at the window's 420 × 440 with the fake backend:
// loading, the footer for each state fed, the commands its controls send, the optimistic tool
// switch, late answers, refreshes, the keyboard, the title-bar insets, and pictures for people.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { CaptureLauncherState, RecordingPhase } from "../src/ipc/bindings";
import { distFolder, launch, type OpenedPage, openPage } from "./support/browser";
import type { FakeBackend } from "./support/fakeBackend";
import { planScript } from "./support/planned";

type WithFake = { pimoFake: FakeBackend };

let browser: Browser;
let opened: OpenedPage | undefined;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  expect(opened?.errors ?? []).toEqual([]);
  await opened?.close();
  opened = undefined;
});

function launcherState(
  change: Partial<CaptureLauncherState> = {},
  phase: RecordingPhase = "idle",
  elapsedMs = 0,
): CaptureLauncherState {
  return {
    tool: "screenshot",
    recording: { revision: 3, id: 7, phase, elapsedMs, path: null, error: null },
    selectionOpen: false,
    screenCaptureGranted: true,
    shortcuts: [
      { source: "region", label: "Ctrl+Shift+A" },
      { source: "activeWindow", label: "" },
    ],
    ...change,
  };
}

interface Setup {
  answers?: Record<string, unknown>;
  hold?: string[];
  fail?: Record<string, unknown>;
}

// Opens main.html with the backend answering as `setup` says from the page's first call on.
async function openLauncher(setup: Setup, size = { width: 420, height: 440 }): Promise<Page> {
  opened = await openPage(browser, distFolder("PIMO_PAGES_DIST", "dist"), "main.html", "main", {
    init: planScript(setup),
    size,
  });
  return opened.page;
}

const ready = (state = launcherState()): Setup => ({
  answers: { capture_launcher_state: state, window_title_bar: null },
});

const callsOf = (page: Page, command: string) =>
  page.evaluate((name) => (window as unknown as WithFake).pimoFake.callsOf(name).map((call) => call.json), command);
const stateCalls = async (page: Page) => (await callsOf(page, "capture_launcher_state")).length;

// Makes the core's state `state` and announces a change, as the core does.
const feed = (page: Page, state: CaptureLauncherState, event = "recording-changed") =>
  page.evaluate(
    ([next, name]) => {
      const fake = (window as unknown as WithFake).pimoFake;
      fake.answer("capture_launcher_state", next);
      fake.emit(name as string, {});
    },
    [state, event] as const,
  );

// Settles the `index`th call of `command` (negative: from the end).
const settle = (page: Page, command: string, index: number, value: unknown) =>
  page.evaluate(
    ([name, at, answer]) => {
      const calls = (window as unknown as WithFake).pimoFake.callsOf(name as string);
      calls.at(at as number)!.settle({ kind: "value", value: answer });
    },
    [command, index, value] as const,
  );

const answerWith = (page: Page, command: string, how: "answer" | "fail" | "hold" | "fault", value: unknown = null) =>
  page.evaluate(
    ([name, kind, answer]) => {
      const fake = (window as unknown as WithFake).pimoFake;
      if (kind === "answer") fake.answer(name as string, answer);
      else if (kind === "fail") fake.fail(name as string, answer);
      else if (kind === "fault") fake.fault(name as string, String(answer));
      else fake.hold(name as string);
    },
    [command, how, value] as const,
  );

const footerText = (page: Page) =>
  page.evaluate(
    () => (document.querySelector("footer") as HTMLElement | null)?.innerText.replace(/\s+/g, " ").trim() ?? null,
  );
const footerButtons = (page: Page) =>
  page
    .locator("footer button")
    .evaluateAll((buttons) => buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled]));
const cards = (page: Page) => page.getByRole("group", { name: /sources$/ }).getByRole("button");
const cardStates = (page: Page) =>
  cards(page).evaluateAll((buttons) =>
    buttons.map((b) => [b.getAttribute("aria-label"), (b as HTMLButtonElement).disabled]),
  );

describe("loading", () => {
  it("shows the loading line with everything disabled until the first answer, which follows the four subscriptions", async () => {
    const page = await openLauncher({ hold: ["capture_launcher_state"], answers: { window_title_bar: null } });
    await expect.poll(() => footerText(page)).toBe("Getting capture ready…");
    expect(await page.getByRole("radio", { name: "Screenshot" }).isChecked()).toBe(true);
    expect(await page.getByRole("radio", { name: "Screenshot" }).isDisabled()).toBe(true);
    expect(await page.getByRole("radio", { name: "Recorder" }).isDisabled()).toBe(true);
    expect(await cardStates(page)).toEqual([
      ["Capture Region", true],
      ["Capture Active Window", true],
      ["Capture Screen", true],
    ]);
    const order = await page.evaluate(() =>
      (window as unknown as WithFake).pimoFake.calls
        .filter((c) => c.command !== "plugin:log|log" && c.command !== "window_title_bar")
        .map((c) => (c.command === "plugin:event|listen" ? String(c.args?.event) : c.command)),
    );
    expect(order.slice(0, 4).sort()).toEqual([
      "capture-ended",
      "capture-ready",
      "capture-tool-changed",
      "recording-changed",
    ]);
    expect(order.slice(4)).toEqual(["capture_launcher_state"]);

    await settle(page, "capture_launcher_state", 0, launcherState());
    await expect.poll(() => footerText(page)).toBe(null);
    expect(await cardStates(page)).toEqual([
      ["Capture Region", false],
      ["Capture Active Window", false],
      ["Capture Screen", false],
    ]);
  });

  it("offers Try Again when the state cannot be fetched, and recovers", async () => {
    const page = await openLauncher({
      fail: { capture_launcher_state: { kind: "internal", message: "state lost" } },
      answers: { window_title_bar: null },
    });
    await expect.poll(() => footerText(page)).toBe("Couldn't load capture controls. Try Again");
    expect(await page.getByRole("alert").textContent()).toBe("Couldn't load capture controls.");
    expect(await page.getByRole("radio", { name: "Recorder" }).isDisabled()).toBe(true);
    expect((await cardStates(page)).every(([, disabled]) => disabled)).toBe(true);
    await answerWith(page, "capture_launcher_state", "answer", launcherState());
    await page.getByRole("button", { name: "Try Again" }).click();
    await expect.poll(() => footerText(page)).toBe(null);
    expect(await page.getByRole("radio", { name: "Recorder" }).isDisabled()).toBe(false);
  });
});

describe("footer", () => {
  const none = null;
  const cases: Array<[string, CaptureLauncherState, string | null, Array<[string, boolean]>]> = [
    ["idle", launcherState(), none, []],
    ["completed", launcherState({}, "completed"), none, []],
    ["failed", launcherState({}, "failed"), none, []],
    [
      "selecting",
      launcherState({}, "selecting"),
      "Choose your recording source Finish setup in the capture controls. Cancel Recording",
      [["Cancel Recording", false]],
    ],
    [
      "countdown",
      launcherState({}, "countdown"),
      "Recording starts shortly Please wait a moment. Cancel Recording",
      [["Cancel Recording", false]],
    ],
    ["starting", launcherState({}, "starting"), "Starting recording… Please wait a moment.", []],
    [
      "recording",
      launcherState({}, "recording", 3_725_000),
      "Recording in progress 1:02:05 Stop Recording",
      [["Stop Recording", false]],
    ],
    ["pausing", launcherState({}, "pausing"), "Pausing recording… Please wait a moment.", []],
    [
      "paused",
      launcherState({}, "paused", 65_000),
      "Recording paused 01:05 Stop Recording",
      [["Stop Recording", false]],
    ],
    ["resuming", launcherState({}, "resuming"), "Resuming recording… Please wait a moment.", []],
    [
      "finalizing",
      launcherState({}, "finalizing"),
      "Saving your recording… Your video is being saved. Please wait.",
      [],
    ],
    [
      "selection open",
      launcherState({ selectionOpen: true }),
      "Capture is open. Finish your selection or press Esc to cancel.",
      [],
    ],
    [
      "selection open while selecting",
      launcherState({ selectionOpen: true }, "selecting"),
      "Choose your recording source Finish setup in the capture controls. Cancel Recording",
      [["Cancel Recording", false]],
    ],
    [
      "not granted",
      launcherState({ screenCaptureGranted: false }),
      "Allow screen access Screen Recording access is needed for screenshots and videos. Open Permissions",
      [["Open Permissions", false]],
    ],
  ];

  it("reads as each state says, with the cards disabled whenever something is in the way", async () => {
    const page = await openLauncher(ready());
    await expect.poll(() => footerText(page)).toBe(null);
    for (const [name, state, text, buttons] of cases) {
      await feed(page, state);
      await expect.poll(() => footerText(page), { message: name }).toBe(text);
      expect(await footerButtons(page), name).toEqual(buttons);
      const disabled = (await cardStates(page)).map(([, off]) => off);
      expect(disabled, name).toEqual(Array(3).fill(text !== null));
    }
  });
});

describe("commands", () => {
  it("a card sends exactly launch_capture with the tool and its source, then refreshes", async () => {
    const page = await openLauncher({ ...ready(), hold: ["launch_capture"] });
    await expect.poll(() => stateCalls(page)).toBe(1);
    await page.getByRole("button", { name: "Capture Active Window" }).click();
    expect(await callsOf(page, "launch_capture")).toEqual(['{"tool":"screenshot","source":"activeWindow"}']);
    // Sending: the cards, the switch and Open Project wait for the answer.
    await expect.poll(() => page.getByRole("button", { name: "Capture Region" }).isDisabled()).toBe(true);
    expect(await page.getByRole("radio", { name: "Recorder" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Open Project" }).isDisabled()).toBe(true);
    await settle(page, "launch_capture", 0, null);
    await expect.poll(() => stateCalls(page)).toBe(2);
    await expect.poll(() => page.getByRole("button", { name: "Capture Region" }).isDisabled()).toBe(false);
    expect(await footerText(page)).toBe(null);
  });

  it("shows the text of each failure and clears it with the next success", async () => {
    const page = await openLauncher(ready());
    const cases: Array<[string, "fail" | "fault", unknown, string]> = [
      ["busy", "fail", { kind: "busy" }, "A capture is already in progress. Finish it before starting another."],
      ["a refusal", "fail", "Command launch_capture not allowed by ACL", "Couldn't start the capture. Try again."],
      ["the channel", "fault", "channel closed", "Couldn't reach the app. Try again."],
    ];
    for (const [name, how, error, text] of cases) {
      await answerWith(page, "launch_capture", how, error);
      const before = await stateCalls(page);
      await page.getByRole("button", { name: "Capture Screen" }).click();
      await expect.poll(() => page.getByRole("alert").textContent(), { message: name }).toBe(text);
      await expect.poll(() => stateCalls(page), { message: name }).toBe(before + 1);
    }
    await answerWith(page, "launch_capture", "answer", null);
    await page.getByRole("button", { name: "Capture Screen" }).click();
    await expect.poll(() => footerText(page)).toBe(null);
  });

  it("the activity button ends the recording shown by its id", async () => {
    const page = await openLauncher(ready(launcherState({}, "recording", 1_000)));
    await answerWith(page, "finish_recording", "fail", { kind: "sessionEnded" });
    await page.getByRole("button", { name: "Stop Recording" }).click();
    expect(await callsOf(page, "finish_recording")).toEqual(['{"id":7}']);
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("That recording has already ended.");
  });

  it("navigation opens Settings at its sections and asks for a project", async () => {
    const page = await openLauncher({
      answers: {
        capture_launcher_state: launcherState({ screenCaptureGranted: false }),
        window_title_bar: null,
        open_settings_section: null,
      },
    });
    const nav = page.getByRole("navigation", { name: "App navigation" });
    // The application menu's key, shown in the tooltip below the button.
    await nav.getByRole("button", { name: "Open Project" }).hover();
    await expect.poll(() => page.getByRole("tooltip").textContent()).toBe("Open ProjectCtrl+O");
    await nav.getByRole("button", { name: "Recent Captures" }).click();
    await nav.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Open Permissions" }).click();
    expect(await callsOf(page, "open_settings_section")).toEqual([
      '{"section":"recent"}',
      '{"section":"general"}',
      '{"section":"permissions"}',
    ]);
    // The project dialog is not served yet: the refusal shows the fallback text.
    await answerWith(page, "choose_recording_project", "fail", "Command choose_recording_project not found");
    await nav.getByRole("button", { name: "Open Project" }).click();
    expect(await callsOf(page, "choose_recording_project")).toEqual(["{}"]);
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Couldn't start the capture. Try again.");
    await answerWith(page, "open_settings_section", "fail", { kind: "internal", message: "no window" });
    await nav.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Couldn't open Settings. Try again.");
  });
});

describe("the tool switch", () => {
  it("shows the recorder before the answer, and a refused switch shows its error and then the core's tool", async () => {
    const page = await openLauncher({ ...ready(), hold: ["set_capture_tool"] });
    await expect.poll(() => page.getByRole("radio", { name: "Screenshot" }).isDisabled()).toBe(false);
    expect(await page.locator("kbd").allTextContents()).toEqual(["Ctrl+Shift+A"]);
    await page.getByRole("radio", { name: "Recorder" }).click();
    expect(await callsOf(page, "set_capture_tool")).toEqual(['{"tool":"recorder"}']);
    expect(await page.getByRole("radio", { name: "Recorder" }).isChecked()).toBe(true);
    const workspace = page.getByRole("region", { name: "Capture launcher" });
    expect(await workspace.getByRole("heading").textContent()).toBe("Record a video");
    expect(await workspace.getByText("MOVO").count()).toBe(1);
    expect((await cardStates(page)).map(([name]) => name)).toEqual([
      "Record Region",
      "Record Active Window",
      "Record Screen",
    ]);
    expect(await page.getByRole("group", { name: "Recording sources" }).count()).toBe(1);
    expect(await page.locator("kbd").count()).toBe(0);

    await settle(page, "set_capture_tool", 0, null);
    await page.waitForTimeout(100);
    expect(await page.getByRole("radio", { name: "Recorder" }).isChecked()).toBe(true);

    // The core refuses the next switch and still has the recorder.
    await page.evaluate(() => {
      const fake = (window as unknown as WithFake).pimoFake;
      fake.fail("set_capture_tool", { kind: "platform", message: "Settings could not be written" });
    });
    await answerWith(page, "capture_launcher_state", "answer", launcherState({ tool: "recorder" }));
    await page.getByRole("radio", { name: "Screenshot" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Settings could not be written");
    await expect.poll(() => page.getByRole("radio", { name: "Recorder" }).isChecked()).toBe(true);
  });

  it("drops the answer of a refresh that was under way when the tool changed", async () => {
    const page = await openLauncher(ready());
    await expect.poll(() => page.getByRole("radio", { name: "Recorder" }).isDisabled()).toBe(false);
    await answerWith(page, "capture_launcher_state", "hold");
    await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
    await expect.poll(() => stateCalls(page)).toBe(2);
    await answerWith(page, "set_capture_tool", "answer", null);
    await page.getByRole("radio", { name: "Recorder" }).click();
    await settle(page, "capture_launcher_state", -1, launcherState({ tool: "screenshot" }));
    await page.waitForTimeout(100);
    expect(await page.getByRole("radio", { name: "Recorder" }).isChecked()).toBe(true);
  });
});

describe("refreshing", () => {
  it("each event and a window focus cause one refresh", async () => {
    const page = await openLauncher(ready());
    await expect.poll(() => stateCalls(page)).toBe(1);
    const triggers = ["capture-ready", "capture-tool-changed", "capture-ended", "recording-changed", "focus"];
    for (const [index, trigger] of triggers.entries()) {
      if (trigger === "focus") await page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
      else await page.evaluate((name) => (window as unknown as WithFake).pimoFake.emit(name, {}), trigger);
      await expect.poll(() => stateCalls(page), { message: trigger }).toBe(index + 2);
    }
    await page.waitForTimeout(100);
    expect(await stateCalls(page)).toBe(triggers.length + 1);
  });

  it("drops an older answer released after a newer one, and shows elapsed time only as fetched", async () => {
    const page = await openLauncher(ready(launcherState({}, "recording", 65_000)));
    await expect.poll(() => footerText(page)).toBe("Recording in progress 01:05 Stop Recording");
    await page.waitForTimeout(1_200);
    expect(await footerText(page)).toBe("Recording in progress 01:05 Stop Recording");
    await answerWith(page, "capture_launcher_state", "hold");
    await page.evaluate(() => (window as unknown as WithFake).pimoFake.emit("recording-changed", {}));
    await page.evaluate(() => (window as unknown as WithFake).pimoFake.emit("recording-changed", {}));
    await expect.poll(() => stateCalls(page)).toBe(3);
    await settle(page, "capture_launcher_state", 2, launcherState({}, "paused", 66_000));
    await expect.poll(() => footerText(page)).toBe("Recording paused 01:06 Stop Recording");
    await settle(page, "capture_launcher_state", 1, launcherState({}, "recording", 65_500));
    await page.waitForTimeout(100);
    expect(await footerText(page)).toBe("Recording paused 01:06 Stop Recording");
  });
});

describe("keyboard", () => {
  it("Tab to the mode, an arrow to Recorder, Tab to the first card and Enter records a region", async () => {
    const page = await openLauncher({ answers: { ...ready().answers, set_capture_tool: null, launch_capture: null } });
    await expect.poll(() => page.getByRole("radio", { name: "Screenshot" }).isDisabled()).toBe(false);
    // The core keeps the recorder once it is chosen.
    await answerWith(page, "capture_launcher_state", "answer", launcherState({ tool: "recorder" }));
    const focused = () =>
      page.evaluate(
        () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.getAttribute("value"),
      );
    const reached: Array<string | null | undefined> = [];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press("Tab");
      reached.push(await focused());
    }
    expect(reached).toEqual(["Open Project", "Recent Captures", "Settings", "screenshot"]);
    await page.keyboard.press("ArrowRight");
    expect(await focused()).toBe("recorder");
    expect(await callsOf(page, "set_capture_tool")).toEqual(['{"tool":"recorder"}']);
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Record Region");
    await page.keyboard.press("Enter");
    await expect.poll(() => callsOf(page, "launch_capture")).toEqual(['{"tool":"recorder","source":"region"}']);
  });
});

describe("title bar", () => {
  const geometry = (page: Page) =>
    page.evaluate(() => {
      const header = document.querySelector("header")!.getBoundingClientRect();
      const brand = document.querySelector("header img")!.getBoundingClientRect();
      return [header.height, brand.left];
    });

  it("follows the insets, and keeps a 40 px bar from the left edge on null and on failure", async () => {
    let page = await openLauncher({
      answers: { capture_launcher_state: launcherState(), window_title_bar: { height: 52, buttonsEnd: 78 } },
    });
    await expect.poll(() => geometry(page)).toEqual([52, 88]);
    for (const setup of [
      ready(),
      {
        answers: { capture_launcher_state: launcherState() },
        fail: { window_title_bar: { kind: "internal", message: "gone" } },
      },
    ]) {
      await opened?.close();
      page = await openLauncher(setup);
      await page.waitForTimeout(100);
      expect(await geometry(page)).toEqual([40, 10]);
    }
    const logged = await page.evaluate(() => (window as unknown as WithFake).pimoFake.logs.map((log) => log.message));
    expect(logged).toEqual(["Couldn't read the window's title bar"]);
  });

  it("marks the bar, the brand and its heading as the window's drag region", async () => {
    const page = await openLauncher(ready());
    const marked = await page.evaluate(() =>
      ["header", "header > div", "header h1", "nav"].map((selector) =>
        document.querySelector(selector)!.hasAttribute("data-pimo-drag-region"),
      ),
    );
    expect(marked).toEqual([true, true, true, false]);
  });
});

describe("pictures for people", () => {
  const folder = () => join(dirname(distFolder("PIMO_PAGES_DIST", "dist")), "screenshots", "pages");

  it("the launcher's states in light and dark, and the compact layout", { timeout: 300_000 }, async () => {
    mkdirSync(folder(), { recursive: true });
    const shots: Array<[string, Setup, CaptureLauncherState | null, { width: number; height: number }?]> = [
      ["loading", { hold: ["capture_launcher_state"], answers: { window_title_bar: null } }, null],
      ["screenshot", ready(), null],
      ["recorder", ready(launcherState({ tool: "recorder" })), null],
      ["recording", ready(launcherState({}, "recording", 3_725_000)), null],
      ["permission", ready(launcherState({ screenCaptureGranted: false })), null],
      ["failure", { answers: { window_title_bar: null }, fail: { capture_launcher_state: "gone" } }, null],
      ["compact", ready(launcherState({ selectionOpen: true })), null, { width: 420, height: 400 }],
    ];
    // One page per state for both schemes: the colours follow the scheme without a reload.
    for (const [name, setup, , size] of shots) {
      const page = await openLauncher(setup, size);
      for (const scheme of ["light", "dark"] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForTimeout(150);
        await page.screenshot({ path: join(folder(), `launcher-${name}-${scheme}.png`) });
      }
      await opened?.close();
      opened = undefined;
    }
  });
});
