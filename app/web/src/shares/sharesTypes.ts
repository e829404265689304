// The Share window's, Shared Links' and sign-in records, from the generated bindings.
export type {
  ShareExpiry,
  ShareItem,
  SharesPageView,
  SignInFrom,
  ShareProblem,
  ShareResult,
  ShareResultPhase,
} from "../ipc/bindings";
