// What the launcher shows, computed from the core's launcher state and the page's own action:
// the sources, the recording activity per phase, the elapsed and error texts and the flags that
// enable and show the page's parts.
import type {
  CaptureLauncherState,
  CaptureSource,
  CaptureTool,
  IpcError,
  RecordingPhase,
  Result,
} from "../ipc/bindings";
import type { Attempt } from "../ipc/client";
import type { GlyphName } from "../kit/glyphs";

export type LoadState = { kind: "loading" } | { kind: "ready"; state: CaptureLauncherState } | { kind: "failed" };

export type ActionState = { kind: "idle" } | { kind: "sending" } | { kind: "failed"; message: string };

export interface SourceEntry {
  source: CaptureSource;
  title: string;
  description: string;
  glyph: GlyphName;
}

export const captureSources: readonly SourceEntry[] = [
  { source: "region", title: "Region", description: "Drag to select an area", glyph: "scan" },
  { source: "activeWindow", title: "Active Window", description: "Your current window", glyph: "appWindow" },
  { source: "screen", title: "Screen", description: "All of one display", glyph: "monitor" },
];

export interface Activity {
  phase: RecordingPhase;
  title: string;
  button: string | null;
}

const activities: Partial<Record<RecordingPhase, Omit<Activity, "phase">>> = {
  selecting: { title: "Choose your recording source", button: "Cancel Recording" },
  countdown: { title: "Recording starts shortly", button: "Cancel Recording" },
  recording: { title: "Recording in progress", button: "Stop Recording" },
  paused: { title: "Recording paused", button: "Stop Recording" },
  starting: { title: "Starting recording…", button: null },
  pausing: { title: "Pausing recording…", button: null },
  resuming: { title: "Resuming recording…", button: null },
  finalizing: { title: "Saving your recording…", button: null },
};

export function activityOf(phase: RecordingPhase): Activity | null {
  const entry = activities[phase];
  return entry ? { phase, ...entry } : null;
}

// The line under the activity's title.
export function activityDetail(phase: RecordingPhase, elapsedMs: number): string {
  switch (phase) {
    case "recording":
    case "paused":
      return elapsedText(elapsedMs);
    case "selecting":
      return "Finish setup in the capture controls.";
    case "finalizing":
      return "Your video is being saved. Please wait.";
    default:
      return "Please wait a moment.";
  }
}

// Minutes and seconds, hours first from one hour on: 01:05, 1:02:05.
export function elapsedText(elapsedMs: number): string {
  const seconds = Math.floor(Math.max(0, elapsedMs) / 1000);
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const two = (value: number) => String(value).padStart(2, "0");
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds % 60)}` : `${two(minutes)}:${two(seconds % 60)}`;
}

// A framework refusal arrives as plain text, which counts as any other kind.
export function errorText(error: IpcError | string): string {
  if (typeof error === "object" && error !== null) {
    switch (error.kind) {
      case "busy":
        return "A capture is already in progress. Finish it before starting another.";
      case "permissionDenied":
        return "Allow Screen Recording access in Permissions to capture your screen.";
      case "sessionEnded":
        return "That recording has already ended.";
    }
    if ("message" in error && typeof error.message === "string" && error.message !== "") return error.message;
  }
  return "Couldn't start the capture. Try again.";
}

export const unreachableText = "Couldn't reach the app. Try again.";
export const settingsFailedText = "Couldn't open Settings. Try again.";

// The action state after a command: idle when the core accepted it, else failed with its text.
export function actionAfter(answer: Attempt<Result<unknown, IpcError | string>>): ActionState {
  if (!answer.ok) return { kind: "failed", message: unreachableText };
  if (answer.value.status === "ok") return { kind: "idle" };
  return { kind: "failed", message: errorText(answer.value.error) };
}

export function currentTool(load: LoadState): CaptureTool {
  return load.kind === "ready" ? load.state.tool : "screenshot";
}

export interface LauncherFlags {
  activity: Activity | null;
  sourcesDisabled: boolean;
  modeSwitchDisabled: boolean;
  footerShown: boolean;
}

export function launcherFlags(load: LoadState, action: ActionState): LauncherFlags {
  const modeSwitchDisabled = load.kind !== "ready" || action.kind === "sending";
  if (load.kind !== "ready") return { activity: null, sourcesDisabled: true, modeSwitchDisabled, footerShown: true };
  const { recording, selectionOpen, screenCaptureGranted } = load.state;
  const activity = activityOf(recording.phase);
  const blocked = activity !== null || selectionOpen || !screenCaptureGranted;
  return {
    activity,
    sourcesDisabled: blocked || action.kind === "sending",
    modeSwitchDisabled,
    footerShown: blocked || action.kind === "failed",
  };
}
