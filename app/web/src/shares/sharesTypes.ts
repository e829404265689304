// The Share window's records that the generated calls do not carry yet; the Shared Links and
// sign-in records come from the generated bindings.
export type { ShareExpiry, ShareItem, SharesPageView, SignInFrom } from "../ipc/bindings";

export type ShareProblem = "signedOut" | "unreachable" | "tooLarge" | "rateLimited" | "failed";

export type ShareResultPhase = { kind: "uploading"; progress: number } | { kind: "failed"; problem: ShareProblem; retryAfterSecs: number | null };

export interface ShareResult {
  job: number;
  revision: number;
  width: number;
  height: number;
  size: number;
  phase: ShareResultPhase;
}
