// The launcher's two pieces of state kept in step with the core: subscribe to the four events,
// then fetch the whole state on each event, on window focus and after every command, applying
// only the newest answer.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  commands,
  events,
  type CaptureSource,
  type CaptureTool,
  type IpcError,
  type Result,
  type SettingsSection,
  settle,
  type Unlisten,
} from "../ipc";
import { type ActionState, actionAfter, type LoadState, settingsFailedText } from "./launcherModel";

const watched = [events.captureReady, events.captureToolChanged, events.captureEnded, events.recordingChanged];

export function useLauncher() {
  const [load, setLoad] = useState<LoadState>({ kind: "loading" });
  const [action, setAction] = useState<ActionState>({ kind: "idle" });
  const counter = useRef(0);
  const unmounted = useRef(false);

  const refresh = useCallback(async () => {
    const number = ++counter.current;
    const answer = await settle(() => commands.captureLauncherState());
    if (unmounted.current || counter.current !== number) return;
    setLoad(answer.ok ? { kind: "ready", state: answer.value } : { kind: "failed" });
  }, []);

  useEffect(() => {
    unmounted.current = false;
    let gone = false;
    const releases: Unlisten[] = [];
    const onFocus = () => void refresh();
    const subscribed = watched.map((event) =>
      settle(() => event.listen(() => void refresh())).then((answer) => {
        if (!answer.ok) return;
        if (gone) answer.value();
        else releases.push(answer.value);
      }),
    );
    void Promise.all(subscribed).then(() => {
      if (gone) return;
      window.addEventListener("focus", onFocus);
      void refresh();
    });
    return () => {
      gone = true;
      unmounted.current = true;
      counter.current += 1;
      for (const release of releases.splice(0)) release();
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh]);

  const run = useCallback(
    async (call: () => Promise<Result<null, IpcError | string>>) => {
      setAction({ kind: "sending" });
      const answer = await settle(call);
      if (unmounted.current) return;
      setAction(actionAfter(answer));
      await refresh();
    },
    [refresh],
  );

  const launch = useCallback(
    (tool: CaptureTool, source: CaptureSource) => run(() => commands.launchCapture(tool, source)),
    [run],
  );
  const finish = useCallback((id: number) => run(() => commands.finishRecording(id)), [run]);
  const openProject = useCallback(() => run(() => commands.chooseRecordingProject()), [run]);

  // Optimistic: the new tool shows at once, and an answer of a refresh already under way is
  // dropped so that it cannot undo the switch.
  const selectTool = useCallback(
    async (tool: CaptureTool) => {
      counter.current += 1;
      setAction((current) => (current.kind === "failed" ? { kind: "idle" } : current));
      setLoad((current) => (current.kind === "ready" ? { kind: "ready", state: { ...current.state, tool } } : current));
      const answer = await settle(() => commands.setCaptureTool(tool));
      if (unmounted.current) return;
      const after = actionAfter(answer);
      if (after.kind !== "failed") return;
      setAction(after);
      await refresh();
    },
    [refresh],
  );

  const openSettings = useCallback(async (section: SettingsSection) => {
    const answer = await settle(() => commands.openSettingsSection(section));
    if (!answer.ok && !unmounted.current) setAction({ kind: "failed", message: settingsFailedText });
  }, []);

  return { load, action, refresh, launch, finish, openProject, selectTool, openSettings };
}
