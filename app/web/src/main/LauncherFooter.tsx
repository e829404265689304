// The footer: what stands in the way of a capture, in a fixed order, and the failure of the
// page's last request.
import { Button, IconGlyph, type SettingsSection } from "../ipc";
import { activityDetail, type ActionState, type Activity, type LoadState } from "./launcherModel";
import styles from "./launcher.module.css";

export interface LauncherFooterProps {
  load: LoadState;
  action: ActionState;
  activity: Activity | null;
  onRetry: () => void;
  onFinish: (id: number) => void;
  onOpenSettings: (section: SettingsSection) => void;
}

export function LauncherFooter({ load, action, activity, onRetry, onFinish, onOpenSettings }: LauncherFooterProps) {
  const state = load.kind === "ready" ? load.state : null;
  return (
    <footer className={styles.footer}>
      {load.kind === "loading" ? (
        <p role="status" className={styles.footerLine}>
          Getting capture ready…
        </p>
      ) : null}
      {load.kind === "failed" ? (
        <div className={styles.footerRow}>
          <p role="alert" className={styles.footerLine}>
            Couldn't load capture controls.
          </p>
          <Button onClick={onRetry}>Try Again</Button>
        </div>
      ) : null}
      {state && !state.screenCaptureGranted ? (
        <div role="status" className={styles.footerCard}>
          <IconGlyph name="shieldCheck" size={20} className={styles.footerGlyph} />
          <div className={styles.footerText}>
            <strong>Allow screen access</strong>
            <span className={styles.footerDetail}>Screen Recording access is needed for screenshots and videos.</span>
          </div>
          <Button onClick={() => onOpenSettings("permissions")}>Open Permissions</Button>
        </div>
      ) : null}
      {state && activity ? (
        <div role="status" className={styles.footerCard}>
          <IconGlyph name="video" size={18} className={styles.footerGlyph} />
          <div className={styles.footerText}>
            <strong>{activity.title}</strong>
            <span className={`${styles.footerDetail} ${styles.tabular}`}>
              {activityDetail(activity.phase, state.recording.elapsedMs)}
            </span>
          </div>
          {activity.button ? (
            <Button disabled={action.kind === "sending"} onClick={() => onFinish(state.recording.id)}>
              {activity.button}
            </Button>
          ) : null}
        </div>
      ) : null}
      {state && state.selectionOpen && !activity ? (
        <p role="status" className={styles.footerLine}>
          Capture is open. Finish your selection or press Esc to cancel.
        </p>
      ) : null}
      {action.kind === "failed" ? (
        <p role="alert" className={styles.actionError}>
          {action.message}
        </p>
      ) : null}
    </footer>
  );
}
