// The settings view the page keeps: its load state, the refresh rule, and the texts of the
// General and Saving sections.
import type { IpcError, LoginItemStatus, SettingsView, UpdatePhase, UpdateProblem } from "../ipc";

export type ViewState = { kind: "loading" } | { kind: "ready"; view: SettingsView } | { kind: "failed" };

// A refresh on window focus replaces only the shortcuts of a view already shown, so what the user
// is editing stays; anything else takes the whole answer.
export function afterLoad(state: ViewState, answer: SettingsView, refresh: boolean): ViewState {
  if (refresh && state.kind === "ready") return { kind: "ready", view: { ...state.view, shortcuts: answer.shortcuts } };
  return { kind: "ready", view: answer };
}

// A failed load keeps a view already shown.
export function afterLoadFailure(state: ViewState): ViewState {
  return state.kind === "ready" ? state : { kind: "failed" };
}

export function mergeView(state: ViewState, change: Partial<SettingsView>): ViewState {
  return state.kind === "ready" ? { kind: "ready", view: { ...state.view, ...change } } : state;
}

export function loginSwitchOn(status: LoginItemStatus | null): boolean {
  return status === "enabled" || status === "requiresApproval";
}

export interface UpdateRowText {
  description: string | null;
  button: { label: "Check Now" | "Restart to Update"; disabled: boolean; primary: boolean } | null;
}

export function updatePhaseText(phase: UpdatePhase): UpdateRowText {
  const check = (disabled: boolean) => ({ label: "Check Now" as const, disabled, primary: false });
  const restart = { label: "Restart to Update" as const, disabled: false, primary: true };
  switch (phase.kind) {
    case "unavailable":
      return { description: "Development builds don't update themselves.", button: null };
    case "idle":
      return { description: null, button: check(false) };
    case "upToDate":
      return { description: "You have the latest version.", button: check(false) };
    case "checking":
      return { description: "Checking for updates…", button: check(true) };
    case "downloading":
      return {
        description:
          phase.percent === null
            ? `Downloading version ${phase.version}…`
            : `Downloading version ${phase.version}… ${phase.percent}%`,
        button: check(true),
      };
    case "ready":
      return {
        description: `Version ${phase.version} is ready. It's installed when you quit Pimo Capture.`,
        button: restart,
      };
    case "installed":
      return {
        description: `Version ${phase.version} is installed. It opens the next time Pimo Capture starts.`,
        button: restart,
      };
  }
}

// The desktop's file manager stands where the Finder and the Applications folder were named.
export const updateProblemTexts: Record<UpdateProblem, string> = {
  unreachable: "Couldn't reach the update server. Check your connection and try again.",
  failed: "Couldn't get the update. Try again later.",
  readOnlyVolume:
    "Pimo Capture can't be updated because it was opened from a read-only location, such as its disk image. Use the file manager to copy it to a folder you can write to, open it from there, and try again.",
  translocated:
    "Pimo Capture can't be updated while it runs from the location it was downloaded to. Quit it, move it to a folder you can write to, open it from there, and try again.",
  installFailed: "Couldn't install the update. Try again.",
};

// The message a refusal carries, when it carries one.
export function errorMessage(error: unknown): string | null {
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return null;
}

export function loginChangeFailureText(error: IpcError | string | null): string {
  return errorMessage(error) ?? "Couldn't change the login item. Try again.";
}

export function dockFailureText(error: unknown): string {
  return errorMessage(error) ?? "Couldn't save the Dock preference.";
}

// The name captures take while the field holds a pattern the core refused: the example of the
// last pattern it accepted, or of the default pattern when the saved one gives no name.
export interface KeptName {
  example: string;
  isDefault: boolean;
}

// "a { is not closed" reads "A { is not closed. The last valid name is kept: “Shot.movo”.", so the
// caption names what is saved.
export function patternErrorText(message: string, kept: KeptName): string {
  const sentence = `${message.charAt(0).toUpperCase()}${message.slice(1)}.`;
  return kept.isDefault
    ? `${sentence} Captures take the default name, like “${kept.example}”.`
    : `${sentence} The last valid name is kept: “${kept.example}”.`;
}

export function unreadSettingsText(kept: string): string {
  return `Your settings couldn't be read, so Pimo Capture started with the defaults. The old file is kept as ${kept}.`;
}

// Puts `token` over the field's selection, at the caret when nothing is selected, at the end when
// the field reports no selection; answers the new text and the caret after the token.
export function insertToken(
  text: string,
  token: string,
  start: number | null,
  end: number | null,
): { text: string; caret: number } {
  const from = start === null ? text.length : Math.min(start, text.length);
  const to = end === null ? from : Math.max(from, Math.min(end, text.length));
  return { text: text.slice(0, from) + token + text.slice(to), caret: from + token.length };
}

export const countdownChoices = [0, 3, 5, 10] as const;

export function countdownLabel(seconds: number): string {
  return seconds === 0 ? "Off" : `${seconds} seconds`;
}
