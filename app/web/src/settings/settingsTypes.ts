// The records the Settings window exchanges with the core that the generated calls do not carry
// yet; the page calls those commands by name.
import type { Hotkey, RecordingOptions, ShortcutAction } from "../ipc";

export type SettingsSection = "general" | "shortcuts" | "saving" | "recording" | "recent" | "shared" | "permissions" | "account";

export type HotkeyProblem = "reserved" | "unavailable";

export interface ShortcutBinding {
  action: ShortcutAction;
  hotkey: Hotkey | null;
  problem: HotkeyProblem | null;
}

export interface SettingsView {
  shortcuts: ShortcutBinding[];
  showInDock: boolean | null;
  saveFolder: string;
  fileNamePattern: string;
  fileNameExample: string;
  // Why the saved pattern gives no name; captures then take the default name, the example's.
  fileNamePatternProblem: string | null;
  recording: RecordingOptions;
  checkForUpdates: boolean;
  // Where the settings file that could not be read at start is kept, for display.
  unreadSettingsFile: string | null;
}

export interface SettingsSectionRequested {
  section: SettingsSection;
}
