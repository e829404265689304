// The share window view, the account UI and the Shared Links list. Placeholder until their own
// work lands; the chunk exists from the first build so that the documents keep their final form.
import { joinClassNames } from "../ipc";
import styles from "./shares.module.css";

export function sharesClass(extra?: string): string {
  return joinClassNames(styles.shares, extra);
}
