// General: launch at login (re-read on every window focus), the Dock row where there is a Dock,
// and updates.
import { useEffect, useRef, useState } from "react";
import {
  Button,
  callAndLog,
  Caption,
  commands,
  events,
  type LoginItemStatus,
  pageLog,
  SettingsGroup,
  SettingsRow,
  type SettingsView,
  Switch,
  type UpdateSnapshot,
} from "../ipc";
import { describe } from "../ipc/log";
import { endLifetime, keep, onWindowFocus, settle, startLifetime } from "../shares/pageCalls";
import {
  dockFailureText,
  loginChangeFailureText,
  loginSwitchOn,
  unreadSettingsText,
  updatePhaseText,
  updateProblemTexts,
} from "./settingsModel";
import styles from "./settings.module.css";
import { newerSnapshot } from "../shares/snapshots";
import { TextLink } from "../shares/TextLink";

export type SaveState = { kind: "idle" } | { kind: "saving" } | { kind: "failed"; message: string };

const idle: SaveState = { kind: "idle" };

function useLoginItem() {
  const [status, setStatus] = useState<LoginItemStatus | null>(null);
  const [save, setSave] = useState<SaveState>(idle);
  const alive = useRef(true);
  useEffect(() => {
    const lifetime = startLifetime();
    alive.current = true;
    const read = async () => {
      const answer = await settle(() => commands.loginItemStatus());
      if (!lifetime.alive) return;
      if (answer.ok && answer.value.status === "ok") setStatus(answer.value.data);
      else pageLog.error("Couldn't read the login item status");
    };
    onWindowFocus(lifetime, () => void read());
    void read();
    return () => {
      endLifetime(lifetime);
      alive.current = false;
    };
  }, []);
  const change = async (enabled: boolean) => {
    setSave({ kind: "saving" });
    const answer = await settle(() => commands.setLaunchAtLogin(enabled));
    if (!alive.current) return;
    if (answer.ok && answer.value.status === "ok") {
      setStatus(answer.value.data);
      setSave(idle);
      return;
    }
    if (!answer.ok) pageLog.error(`set_launch_at_login threw: ${describe(answer.error)}`);
    setSave({
      kind: "failed",
      message: loginChangeFailureText(answer.ok && answer.value.status === "error" ? answer.value.error : null),
    });
  };
  return { status, save, change };
}

function useUpdateSnapshot(): UpdateSnapshot | null {
  const [snapshot, setSnapshot] = useState<UpdateSnapshot | null>(null);
  useEffect(() => {
    const lifetime = startLifetime();
    const apply = (next: UpdateSnapshot) => {
      if (lifetime.alive) setSnapshot((shown) => newerSnapshot(shown, next));
    };
    void keep(lifetime, () => events.updateChanged.listen(({ payload }) => apply(payload.snapshot))).then(async () => {
      if (!lifetime.alive) return;
      const answer = await settle(() => commands.updateState());
      if (answer.ok) apply(answer.value);
      else if (lifetime.alive) pageLog.error(`update_state failed: ${describe(answer.error)}`);
    });
    return () => endLifetime(lifetime);
  }, []);
  return snapshot;
}

// One switch row saved by one command; success merges, failure says why.
function useSavedSwitch(save: (value: boolean) => Promise<{ ok: true } | { ok: false; message: string }>) {
  const [state, setState] = useState<SaveState>(idle);
  const flip = async (value: boolean) => {
    setState({ kind: "saving" });
    const outcome = await save(value);
    setState(outcome.ok ? idle : { kind: "failed", message: outcome.message });
  };
  return { state, flip };
}

export function GeneralSection({
  view,
  merge,
}: {
  view: SettingsView;
  merge: (change: Partial<SettingsView>) => void;
}) {
  const login = useLoginItem();
  const snapshot = useUpdateSnapshot();
  const dock = useSavedSwitch(async (enabled) => {
    const answer = await settle(() => commands.setShowInDock(enabled));
    if (answer.ok && answer.value.status === "ok") {
      merge({ showInDock: enabled });
      return { ok: true };
    }
    return {
      ok: false,
      message: dockFailureText(answer.ok ? (answer.value as { error: unknown }).error : answer.error),
    };
  });
  const automatic = useSavedSwitch(async (enabled) => {
    const answer = await settle(() => commands.setCheckForUpdates(enabled));
    if (answer.ok && answer.value.status === "ok") {
      merge({ checkForUpdates: enabled });
      return { ok: true };
    }
    pageLog.error(`set_check_for_updates failed: ${describe(answer.ok ? answer.value : answer.error)}`);
    return { ok: false, message: "Couldn't save this setting. Try again." };
  });
  const phase = snapshot ? updatePhaseText(snapshot.phase) : null;

  const loginFeedback = (
    <>
      {login.status === "requiresApproval" ? (
        <Caption>
          Allow Pimo Capture in Login Items to finish.{" "}
          <TextLink onClick={() => callAndLog("openLoginItemsSettings")}>Open Login Items</TextLink>
        </Caption>
      ) : null}
      {login.save.kind === "failed" ? <Caption tone="error">{login.save.message}</Caption> : null}
    </>
  );

  return (
    <>
      {view.unreadSettingsFile ? (
        <p role="alert" className={styles.notice}>
          {unreadSettingsText(view.unreadSettingsFile)}
        </p>
      ) : null}
      <SettingsGroup title="App behavior">
        <SettingsRow
          label="Open Pimo Capture at login"
          description="Launch automatically when you log in to your computer."
          feedback={login.status === "requiresApproval" || login.save.kind === "failed" ? loginFeedback : null}
        >
          <Switch
            aria-label="Open Pimo Capture at login"
            checked={loginSwitchOn(login.status)}
            disabled={login.status === null || login.save.kind === "saving"}
            onChange={(next) => void login.change(next)}
          />
        </SettingsRow>
        {view.showInDock === null ? null : (
          <SettingsRow
            label="Show Pimo Capture in Dock"
            description="Keep the app in the Dock when all windows are closed."
            feedback={dock.state.kind === "failed" ? <Caption tone="error">{dock.state.message}</Caption> : null}
          >
            <Switch
              aria-label="Show Pimo Capture in Dock"
              checked={view.showInDock}
              disabled={dock.state.kind === "saving"}
              onChange={(next) => void dock.flip(next)}
            />
          </SettingsRow>
        )}
      </SettingsGroup>
      {snapshot && phase ? (
        <SettingsGroup title="Updates">
          <SettingsRow
            label={`Pimo Capture ${snapshot.currentVersion}`}
            description={phase.description}
            feedback={snapshot.problem ? <Caption tone="error">{updateProblemTexts[snapshot.problem]}</Caption> : null}
          >
            {phase.button ? (
              <Button
                variant={phase.button.primary ? "primary" : "default"}
                disabled={phase.button.disabled}
                onClick={() => callAndLog(phase.button!.primary ? "restartToUpdate" : "checkForUpdates")}
              >
                {phase.button.label}
              </Button>
            ) : null}
          </SettingsRow>
          {snapshot.phase.kind === "unavailable" ? null : (
            <SettingsRow
              label="Check for updates automatically"
              description="Download new versions in the background and install them when you quit."
              feedback={
                automatic.state.kind === "failed" ? <Caption tone="error">{automatic.state.message}</Caption> : null
              }
            >
              <Switch
                aria-label="Check for updates automatically"
                checked={view.checkForUpdates}
                disabled={automatic.state.kind === "saving"}
                onChange={(next) => void automatic.flip(next)}
              />
            </SettingsRow>
          )}
        </SettingsGroup>
      ) : null}
    </>
  );
}
