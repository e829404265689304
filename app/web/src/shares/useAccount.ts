// The newest account snapshot, and the starting of a browser sign-in from one place.
import { useEffect, useRef, useState } from "react";
import { commands, events, pageLog, type AccountSnapshot } from "../ipc";
import { describe } from "../ipc/log";
import { newerSnapshot } from "./snapshots";
import { signInFailureText, standbySnapshot } from "./accountModel";
import { endLifetime, keep, settle, startLifetime } from "./pageCalls";
import type { SignInFrom } from "./sharesTypes";

export function useAccountWatch(): AccountSnapshot | null {
  const [snapshot, setSnapshot] = useState<AccountSnapshot | null>(null);
  useEffect(() => {
    const lifetime = startLifetime();
    const apply = (next: AccountSnapshot) => {
      if (lifetime.alive) setSnapshot((held) => newerSnapshot(held, next));
    };
    void keep(lifetime, () => events.accountChanged.listen((message) => apply(message.payload.snapshot))).then(
      async () => {
        if (!lifetime.alive) return;
        const answer = await settle(() => commands.accountState());
        if (answer.ok) apply(answer.value);
        else if (lifetime.alive) {
          pageLog.error(`account_state failed: ${describe(answer.error)}`);
          setSnapshot((held) => held ?? standbySnapshot);
        }
      },
    );
    return () => endLifetime(lifetime);
  }, []);
  return snapshot;
}

export type SignInState = { kind: "idle" } | { kind: "opening" } | { kind: "failed"; message: string };

export function useSignInStarter(from: SignInFrom) {
  const [state, setState] = useState<SignInState>({ kind: "idle" });
  const opening = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);
  const start = async () => {
    if (opening.current) return;
    opening.current = true;
    setState({ kind: "opening" });
    const answer = await settle(() => commands.signIn(from));
    opening.current = false;
    if (!alive.current) return;
    if (answer.ok && answer.value.status === "ok") {
      setState({ kind: "idle" });
      return;
    }
    const error = answer.ok && answer.value.status === "error" ? answer.value.error : answer.ok ? null : answer.error;
    pageLog.error(`sign_in failed: ${describe(error)}`);
    setState({ kind: "failed", message: signInFailureText(error) });
  };
  const clear = () => setState({ kind: "idle" });
  return { state, start, clear };
}
