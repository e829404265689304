// A plain text button in the accent colour, for a way on inside a sentence.
import type { ReactNode } from "react";
import styles from "./shares.module.css";

export function TextLink({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={styles.link} onClick={onClick}>
      {children}
    </button>
  );
}
