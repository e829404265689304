// The launcher's computed texts and flags: the elapsed text, the error text per kind, and which
// parts are enabled and shown for each combination of load, action and recording state.
import { describe, expect, it } from "vitest";
import type { CaptureLauncherState, IpcError, RecordingPhase } from "../src/ipc/bindings";
import {
  actionAfter,
  type ActionState,
  activityDetail,
  elapsedText,
  errorText,
  launcherFlags,
  type LoadState,
} from "../src/main/launcherModel";

describe("elapsedText", () => {
  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [5_400, "00:05"],
    [65_000, "01:05"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
    [36_000_000 + 61_000, "10:01:01"],
    [100 * 3_600_000, "100:00:00"],
  ])("%d ms reads %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });

  it("is the line of recording and paused only", () => {
    expect(activityDetail("recording", 65_000)).toBe("01:05");
    expect(activityDetail("paused", 3_725_000)).toBe("1:02:05");
    expect(activityDetail("selecting", 65_000)).toBe("Finish setup in the capture controls.");
    expect(activityDetail("finalizing", 65_000)).toBe("Your video is being saved. Please wait.");
    expect(activityDetail("countdown", 65_000)).toBe("Please wait a moment.");
  });
});

describe("errorText", () => {
  const fallback = "Couldn't start the capture. Try again.";
  it.each<[string, IpcError | string, string]>([
    ["busy", { kind: "busy" }, "A capture is already in progress. Finish it before starting another."],
    [
      "permissionDenied",
      { kind: "permissionDenied" },
      "Allow Screen Recording access in Permissions to capture your screen.",
    ],
    ["sessionEnded", { kind: "sessionEnded" }, "That recording has already ended."],
    ["another kind with a message", { kind: "platform", message: "The display went away" }, "The display went away"],
    ["another kind with an empty message", { kind: "internal", message: "" }, fallback],
    ["another kind without a message", { kind: "notSupported" }, fallback],
    ["a refusal text", "Command choose_recording_project not found", fallback],
  ])("%s", (_, error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it("turns a command's outcome into the action state", () => {
    expect(actionAfter({ ok: true, value: { status: "ok", data: null } })).toEqual({ kind: "idle" });
    expect(actionAfter({ ok: true, value: { status: "error", error: { kind: "busy" } } })).toEqual({
      kind: "failed",
      message: "A capture is already in progress. Finish it before starting another.",
    });
    expect(actionAfter({ ok: false, error: new Error("channel closed") })).toEqual({
      kind: "failed",
      message: "Couldn't reach the app. Try again.",
    });
  });
});

describe("launcherFlags", () => {
  const state = (phase: RecordingPhase, selectionOpen = false, screenCaptureGranted = true): LoadState => ({
    kind: "ready",
    state: {
      tool: "screenshot",
      recording: { revision: 1, id: 4, phase, elapsedMs: 0, path: null, error: null },
      selectionOpen,
      screenCaptureGranted,
      shortcuts: [],
    } satisfies CaptureLauncherState,
  });
  const idle: ActionState = { kind: "idle" };
  const sending: ActionState = { kind: "sending" };
  const failed: ActionState = { kind: "failed", message: "x" };

  // load, action, expected [sources disabled, mode switch disabled, footer shown, activity title]
  const cases: Array<[string, LoadState, ActionState, [boolean, boolean, boolean, string | null]]> = [
    ["loading", { kind: "loading" }, idle, [true, true, true, null]],
    ["load failed", { kind: "failed" }, idle, [true, true, true, null]],
    ["ready and idle", state("idle"), idle, [false, false, false, null]],
    ["ready, sending", state("idle"), sending, [true, true, false, null]],
    ["ready, action failed", state("idle"), failed, [false, false, true, null]],
    ["completed recording", state("completed"), idle, [false, false, false, null]],
    ["failed recording", state("failed"), idle, [false, false, false, null]],
    ["selecting", state("selecting"), idle, [true, false, true, "Choose your recording source"]],
    ["countdown", state("countdown"), idle, [true, false, true, "Recording starts shortly"]],
    ["starting", state("starting"), idle, [true, false, true, "Starting recording…"]],
    ["recording", state("recording"), idle, [true, false, true, "Recording in progress"]],
    ["pausing", state("pausing"), idle, [true, false, true, "Pausing recording…"]],
    ["paused", state("paused"), idle, [true, false, true, "Recording paused"]],
    ["resuming", state("resuming"), idle, [true, false, true, "Resuming recording…"]],
    ["finalizing", state("finalizing"), idle, [true, false, true, "Saving your recording…"]],
    ["recording, sending", state("recording"), sending, [true, true, true, "Recording in progress"]],
    ["selection open", state("idle", true), idle, [true, false, true, null]],
    ["not granted", state("idle", false, false), idle, [true, false, true, null]],
    ["not granted, sending", state("idle", false, false), sending, [true, true, true, null]],
  ];
  it.each(cases)("%s", (_, load, action, [sources, mode, footer, activity]) => {
    const flags = launcherFlags(load, action);
    expect([flags.sourcesDisabled, flags.modeSwitchDisabled, flags.footerShown, flags.activity?.title ?? null]).toEqual(
      [sources, mode, footer, activity],
    );
  });

  it("gives a button only to phases the user can end", () => {
    const buttons = (
      ["selecting", "countdown", "recording", "paused", "starting", "pausing", "resuming", "finalizing"] as const
    ).map((phase) => launcherFlags(state(phase), idle).activity?.button);
    expect(buttons).toEqual([
      "Cancel Recording",
      "Cancel Recording",
      "Stop Recording",
      "Stop Recording",
      null,
      null,
      null,
      null,
    ]);
  });
});
