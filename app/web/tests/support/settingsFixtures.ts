// Records the Settings and share pages are fed in tests.
import type { AccountSnapshot, Hotkey, RecentItem, RecentListView, SettingsView } from "../../src/ipc/bindings";
import type { ShareItem, ShareResult } from "../../src/shares/sharesTypes";

export const hotkey = (key: string, mods: Partial<Omit<Hotkey, "key">> = {}): Hotkey => ({
  command: false,
  control: false,
  option: false,
  shift: false,
  key,
  ...mods,
});

export function settingsView(change: Partial<SettingsView> = {}): SettingsView {
  return {
    shortcuts: [
      { action: "captureRegion", hotkey: hotkey("Digit1", { command: true, shift: true }), problem: null },
      { action: "captureActiveWindow", hotkey: null, problem: null },
      { action: "captureFullScreen", hotkey: hotkey("Digit3", { command: true, shift: true }), problem: null },
      { action: "openMainWindow", hotkey: null, problem: null },
      { action: "toggleRecording", hotkey: hotkey("Digit2", { command: true, shift: true }), problem: null },
      { action: "toggleCamera", hotkey: null, problem: null },
    ],
    showInDock: null,
    saveFolder: "~/Pictures/Pimo Capture",
    fileNamePattern: "Pimo {date} at {time}",
    fileNameExample: "Pimo 2026-12-14 at 10.31.02.movo",
    fileNamePatternProblem: null,
    recording: {
      quality: "balanced",
      countdownSeconds: 3,
      camera: null,
      keystrokes: "off",
      audio: { systemAudio: "off", microphone: { kind: "off" } },
    },
    checkForUpdates: true,
    unreadSettingsFile: null,
    ...change,
  };
}

export const updateSnapshot = (phase: unknown = { kind: "upToDate" }, problem: string | null = null, revision = 1) => ({
  currentVersion: "0.1.3",
  phase,
  problem,
  revision,
});

// What every Settings window is answered unless a test says otherwise.
export function settingsAnswers(view: SettingsView = settingsView()): Record<string, unknown> {
  return {
    window_title_bar: null,
    get_settings: view,
    login_item_status: "disabled",
    update_state: updateSnapshot(),
    recording_audio_inputs: { permission: "granted", devices: [] },
    recording_camera_inputs: { permission: "granted", inputs: [] },
    input_monitoring_granted: true,
    screen_capture_granted: true,
    account_state: signedOut(),
    list_recent: recentList([]),
  };
}

export const signedOut = (revision = 1): AccountSnapshot => ({ phase: { kind: "signedOut" }, problem: null, revision });
export const signedIn = (
  revision = 2,
  change: { id?: string; name?: string | null; avatarUrl?: string | null; offline?: boolean } = {},
): AccountSnapshot => ({
  phase: {
    kind: "signedIn",
    profile: {
      id: change.id ?? "u1",
      email: "jo.ann-lee@example.com",
      name: change.name === undefined ? "Jo Ann Lee" : change.name,
      avatarUrl: change.avatarUrl ?? null,
    },
    offline: change.offline ?? false,
  },
  problem: null,
  revision,
});

export function recentItem(id: number, change: Partial<RecentItem> = {}): RecentItem {
  return {
    id,
    video: false,
    title: "Screenshot",
    when: "Today at 14:25",
    duration: null,
    dimensions: "1280 × 800",
    fileSize: "412 KB",
    unsaved: false,
    missing: false,
    actions: ["copy", "edit", "open", "reveal", "remove"],
    ...change,
  };
}

export const recentList = (captures: RecentItem[], limits = { images: 7, videos: 30 }): RecentListView => ({
  captures,
  limits,
});

export function shareItem(id: string, change: Partial<ShareItem> = {}): ShareItem {
  return {
    id,
    url: `https://share.pimo.example/s/${id}`,
    size: 412_000,
    width: 1280,
    height: 800,
    createdAt: "2026-12-14T09:15:00Z",
    expiresAt: "2026-12-21T09:15:00Z",
    expiry: "7d",
    ...change,
  };
}

export function shareResult(job: number, phase: ShareResult["phase"], revision = 1): ShareResult {
  return { job, revision, width: 1280, height: 800, size: 412_000, phase };
}
