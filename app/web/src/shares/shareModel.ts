// The share window's rules: which result it shows, the failure view of each case, and the wait
// text of a rate limit.
import type { AccountSnapshot } from "../ipc";
import type { ShareProblem, ShareResult } from "./sharesTypes";

export type ShareValue = { kind: "unknown" } | { kind: "none" } | { kind: "result"; result: ShareResult };

// A newer job replaces an older one; within a job the revision must not go back.
export function takeResult(shown: ShareValue, next: ShareResult): ShareValue {
  if (shown.kind !== "result") return { kind: "result", result: next };
  const current = shown.result;
  if (next.job !== current.job) return next.job > current.job ? { kind: "result", result: next } : shown;
  return next.revision >= current.revision ? { kind: "result", result: next } : shown;
}

// `share_result` answering null means nothing to share only while nothing is shown.
export function takeNone(shown: ShareValue): ShareValue {
  return shown.kind === "unknown" ? { kind: "none" } : shown;
}

export function shareWaitText(seconds: number | null): string {
  if (!seconds) return "Try again in a moment.";
  if (seconds < 90) return `Try again in ${seconds} seconds.`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 90) return `Try again in ${minutes} minutes.`;
  return `Try again in ${Math.round(minutes / 60)} hours.`;
}

export type FailureAction = "cancelSignIn" | "signIn" | "retry";

export interface FailureView {
  title: string;
  text: string;
  action: FailureAction;
}

export function failureView(
  problem: ShareProblem,
  retryAfterSecs: number | null,
  account: AccountSnapshot | null,
): FailureView {
  const retry = (title: string, text: string): FailureView => ({ title, text, action: "retry" });
  switch (problem) {
    case "signedOut":
      if (account?.phase.kind === "signingIn")
        return {
          title: "Continue in your browser",
          text: "Choose your Google account there. The link is made as soon as you're back.",
          action: "cancelSignIn",
        };
      if (account?.phase.kind === "signedIn") return retry("You're signed in now", "Try again to make the link.");
      return {
        title: "Sign in to share links",
        text: "Sign in with Google and the link is made right after. The image is kept until you close this window.",
        action: "signIn",
      };
    case "unreachable":
      return retry("Couldn't reach the server", "Check your connection and try again.");
    case "tooLarge":
      return retry(
        "Too large to share",
        "Links take images up to 25 MB. Copy the image instead, or share a smaller area.",
      );
    case "rateLimited":
      return retry("You've shared a lot just now", shareWaitText(retryAfterSecs));
    case "failed":
      return retry("Couldn't share the image", "Something went wrong on the way. Try again.");
  }
}

export function uploadPercent(progress: number): string | null {
  return progress > 0 ? `${Math.round(progress * 100)}%` : null;
}
