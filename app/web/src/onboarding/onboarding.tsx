// The onboarding page of the window `onboarding`: why the screen-recording permission is needed,
// and the way to the desktop's settings. Static: no state, no events.
import { Button, callAndLog, forwardPageErrors, mountPage } from "../ipc";
import { AppIconMark } from "../icon/icon";
import styles from "./onboarding.module.css";
import "./onboarding.css";

function Onboarding() {
  return (
    <main className={styles.column}>
      <AppIconMark size={48} />
      <h1 className={styles.heading}>Allow screen recording</h1>
      <p className={styles.lead}>
        Pimo Capture freezes your screen to take a screenshot or a recording. Your desktop only allows that with its
        screen recording permission.
      </p>
      <ol className={styles.steps}>
        <li>Open your desktop's settings.</li>
        <li>
          Turn on <strong>Pimo Capture</strong>.
        </li>
        <li>Reopen Pimo Capture if your desktop asks.</li>
      </ol>
      <Button variant="primary" onClick={() => callAndLog("openScreenCaptureSettings")}>
        Open Desktop Settings
      </Button>
      <p className={styles.note}>Screenshots never leave your computer.</p>
    </main>
  );
}

forwardPageErrors("onboarding");
mountPage(<Onboarding />);
