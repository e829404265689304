// The annotation toolkit. Placeholder until its own work lands; the chunk exists from the first
// build so that the documents and their preloads keep their final form.
import { joinClassNames } from "../ipc";
import styles from "./keyLetter.module.css";

export function annotationToolkitClass(extra?: string): string {
  return joinClassNames(styles.toolkit, extra);
}
