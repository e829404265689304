// The share and Shared Links records that the generated calls do not carry yet; the pages call
// those commands by name.
export type ShareExpiry = "1d" | "7d" | "30d" | "never";

export interface ShareItem {
  id: string;
  url: string;
  size: number;
  width: number | null;
  height: number | null;
  createdAt: string;
  expiresAt: string | null;
  expiry: ShareExpiry;
}

export interface SharesPageView {
  shares: ShareItem[];
  next: string | null;
}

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

export type SignInFrom = { kind: "settings" } | { kind: "sharedLinks" } | { kind: "share"; job: number };
