// How the account reads: the display name, the initials of a profile without a picture, and the
// words for a sign-in problem.
import type { AccountProblem, AccountProfile, AccountSnapshot } from "../ipc";

export const accountProblemTexts: Record<AccountProblem, string> = {
  unreachable: "Couldn't reach the Pimo Capture server. Check your connection and try again.",
  rejected: "Signing in didn't finish. Try again.",
  expired: "You were signed out. Sign in again to share links.",
  unsupported: "Signing in isn't available on this computer yet.",
  failed: "Something went wrong while signing in. Try again.",
};

// What the watch holds after `account_state` failed before any snapshot: signed out, with the
// failure told, and replaced by the next real snapshot.
export const standbySnapshot: AccountSnapshot = { phase: { kind: "signedOut" }, problem: "failed", revision: 0 };

export function displayName(profile: Pick<AccountProfile, "name" | "email">): string {
  const name = profile.name?.trim() ?? "";
  return name === "" ? profile.email : name;
}

// The first letters of the first and last pieces of the name (or of the address before its at
// sign), upper-cased in the user's locale; "?" when nothing is left.
export function initials(profile: Pick<AccountProfile, "name" | "email">, locale?: string): string {
  const name = profile.name?.trim() ?? "";
  const source = name !== "" ? name : (profile.email.split("@")[0] ?? "");
  const pieces = source.split(/[\s._-]+/u).filter((piece) => piece !== "");
  if (pieces.length === 0) return "?";
  const first = [...pieces[0]!][0]!;
  const picked = pieces.length > 1 ? first + [...pieces[pieces.length - 1]!][0]! : first;
  return picked.toLocaleUpperCase(locale);
}

export const signInFailureText = (error: unknown): string =>
  error && typeof error === "object" && (error as { kind?: unknown }).kind === "unreachable"
    ? "Couldn't reach the Pimo Capture server. Check your connection and try again."
    : "Couldn't open the sign-in page in your browser.";
