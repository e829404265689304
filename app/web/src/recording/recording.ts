// The recording setup controls. Placeholder until their own work lands; the chunk exists from the
// first build so that the documents and their preloads keep their final form.
import { joinClassNames } from "../ipc";
import styles from "./recording.module.css";

export function recordingSetupClass(extra?: string): string {
  return joinClassNames(styles.setup, extra);
}
