// The settings view the page keeps: loaded at start and on every window focus (a refresh), only
// the newest answer applied, and changed only by merges of what the core accepted.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands, pageLog, type SettingsView } from "../ipc";
import { describe } from "../ipc/log";
import { endLifetime, onWindowFocus, settle, startLifetime } from "../shares/pageCalls";
import { afterLoad, afterLoadFailure, mergeView, type ViewState } from "./settingsModel";

export function useSettingsView() {
  const [state, setState] = useState<ViewState>({ kind: "loading" });
  const [attemptNumber, setAttemptNumber] = useState(0);
  const counter = useRef(0);

  useEffect(() => {
    const lifetime = startLifetime();
    const load = async (refresh: boolean) => {
      const number = ++counter.current;
      const answer = await settle(() => commands.getSettings());
      if (!lifetime.alive || number !== counter.current) return;
      if (answer.ok && answer.value.status === "ok") {
        const view = answer.value.data;
        setState((current) => afterLoad(current, view, refresh));
        return;
      }
      pageLog.error(`Couldn't load settings${answer.ok ? "" : `: ${describe(answer.error)}`}`);
      setState(afterLoadFailure);
    };
    onWindowFocus(lifetime, () => void load(true));
    void load(false);
    return () => {
      endLifetime(lifetime);
      counter.current += 1;
    };
  }, [attemptNumber]);

  const retry = useCallback(() => {
    setState({ kind: "loading" });
    setAttemptNumber((value) => value + 1);
  }, []);

  const merge = useCallback((change: Partial<SettingsView>) => setState((current) => mergeView(current, change)), []);

  return { state, retry, merge };
}
