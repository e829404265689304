// The editors' title bar inside the window's own: the document's name, its file actions, the
// save status, undo and redo, then the page's main actions. The buttons only announce the keys.
import type { ReactNode } from "react";
import { HudButton, HudIconButton, HudSeparator, IconGlyph, KeyHintTooltip, type UserAction } from "../ipc";
import type { SavePhase } from "../useEditorLifecycle/saveState";
import styles from "./titleBar.module.css";

const drag = { "data-pimo-drag-region": "" };

export interface EditorHistory {
  undo: UserAction;
  redo: UserAction;
}

export interface EditorTitleBarProps {
  name: string;
  fileBusy: boolean;
  trashDisabled?: boolean;
  onReveal: () => void;
  onTrash: () => void;
  status: string;
  saveFailed: boolean;
  history: EditorHistory;
  children?: ReactNode;
}

export function EditorTitleBar({
  name,
  fileBusy,
  trashDisabled = false,
  onReveal,
  onTrash,
  status,
  saveFailed,
  history,
  children,
}: EditorTitleBarProps) {
  return (
    <header className={styles.bar} {...drag}>
      <div className={styles.title} {...drag}>
        <span className={styles.name} title={name} {...drag}>
          {name}
        </span>
        <div className={styles.fileActions}>
          <HudIconButton
            label="Show in File Manager"
            tooltip="below"
            icon={<IconGlyph name="folder" size={16} />}
            disabled={fileBusy}
            onClick={onReveal}
          />
          <HudIconButton
            label="Move to Trash"
            tooltip="below"
            icon={<IconGlyph name="trash" size={16} />}
            disabled={trashDisabled || fileBusy}
            onClick={onTrash}
          />
        </div>
        <span role="status" className={styles.status} data-failed={saveFailed ? "" : undefined} {...drag}>
          {status}
        </span>
      </div>
      <div className={styles.actions}>
        <HudIconButton
          label="Undo"
          shortcut="Ctrl+Z"
          tooltip="below"
          icon={<IconGlyph name="undo" size={16} />}
          disabled={!history.undo.enabled}
          onClick={history.undo.run}
        />
        <HudIconButton
          label="Redo"
          shortcut="Ctrl+Shift+Z"
          tooltip="below"
          icon={<IconGlyph name="redo" size={16} />}
          disabled={!history.redo.enabled}
          onClick={history.redo.run}
        />
        <HudSeparator />
        {children}
      </div>
    </header>
  );
}

export function SaveProjectButton({
  dirty,
  phase,
  onSave,
  disabled = false,
}: {
  dirty: boolean;
  phase: SavePhase;
  onSave: () => void;
  disabled?: boolean;
}) {
  return (
    <KeyHintTooltip label="Save project" shortcut="Ctrl+S" placement="below">
      <HudButton aria-keyshortcuts="Control+S" disabled={!dirty || phase === "saving" || disabled} onClick={onSave}>
        <span className={styles.withGlyph}>
          <IconGlyph name="download" size={16} />
          Save
        </span>
      </HudButton>
    </KeyHintTooltip>
  );
}

export function ExportButton({
  label = "Export",
  disabled = false,
  onClick,
}: {
  label?: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <KeyHintTooltip label={label} shortcut="Ctrl+E" placement="below">
      <HudButton
        variant="primary"
        className={styles.export}
        aria-keyshortcuts="Control+E"
        disabled={disabled}
        onClick={onClick}
      >
        <span className={styles.withGlyph}>
          <IconGlyph name="upload" size={16} />
          {label}
        </span>
      </HudButton>
    </KeyHintTooltip>
  );
}
