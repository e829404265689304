// The annotation toolkit shared by the capture overlay and the editors: the marks, their editing
// and painting, and the tool rail with its pickers.
import { joinClassNames } from "../ipc";
import styles from "./keyLetter.module.css";

export function annotationToolkitClass(extra?: string): string {
  return joinClassNames(styles.toolkit, extra);
}

export * from "./model";
export * from "./tools";
export * from "./editor";
export * from "./render";
export * from "./session";
export * from "./components";
export * from "./colors";
export * from "./rail";
