// The Permissions section: what the desktop allows for screen recording, input monitoring and the
// microphone. X11 grants the first two to every client and has no pane for them to open.
import { useId } from "react";
import { Button, Caption, joinClassNames, SettingsGroup } from "../ipc";
import { type AccessKind, usePermissionAccess } from "./lists";
import { accessRow } from "./model";
import styles from "./recording.module.css";

const rows: Array<{ kind: AccessKind; name: string; description: string; canOpen: boolean }> = [
  {
    kind: "screenRecording",
    name: "Screen Recording",
    description: "Required for screenshots, screen recordings and system audio.",
    canOpen: false,
  },
  {
    kind: "inputMonitoring",
    name: "Input Monitoring",
    description: "Optional. Shows keys and mouse actions in input history.",
    canOpen: false,
  },
  {
    kind: "microphone",
    name: "Microphone",
    description: "Optional. Records your voice when a microphone is selected.",
    canOpen: true,
  },
];

function AccessRow({ kind, name, description, canOpen }: (typeof rows)[number]) {
  const id = useId();
  const access = usePermissionAccess(kind);
  const { state } = access;
  const { status, button } = accessRow(state, canOpen);
  const press = async () => {
    if (!button) return;
    if (button.action === "read") return access.read();
    if (button.action === "open") return access.open();
    const outcome = await access.request();
    if (outcome !== null && outcome !== "granted" && canOpen) await access.open();
  };
  return (
    <div role="group" aria-labelledby={`${id}-name`} className={styles.accessRow}>
      <div className={styles.accessText}>
        <span id={`${id}-name`} className={styles.accessName}>
          {name}
        </span>
        <Caption>{description}</Caption>
        {state.kind === "error" ? <Caption tone="error">{state.message}</Caption> : null}
        {state.kind === "ready" && state.access === "restricted" ? (
          <Caption>Access is restricted by your desktop or your administrator.</Caption>
        ) : null}
      </div>
      <div className={styles.accessControl}>
        <span
          role="status"
          className={joinClassNames(
            styles.accessStatus,
            state.kind === "ready" && state.access === "granted" && styles.allowed,
          )}
        >
          {status}
        </span>
        {button ? (
          <Button disabled={button.disabled} onClick={() => void press()}>
            {button.label}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

export function SystemAccessList() {
  return (
    <SettingsGroup
      title="Desktop access"
      footer={<Caption>Your desktop manages access. Status updates when you return to Pimo Capture.</Caption>}
    >
      {rows.map((row) => (
        <AccessRow key={row.kind} {...row} />
      ))}
    </SettingsGroup>
  );
}
