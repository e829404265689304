// Permissions: the container of the recording setup's access list (screen, input monitoring,
// microphone), each row reading its access when the section first shows and on window focus.
import { recordingSetupClass } from "../recording/recording";
import styles from "./settings.module.css";

export function PermissionsSection() {
  return <div className={recordingSetupClass(styles.place)} data-recording-place="systemAccess" />;
}
