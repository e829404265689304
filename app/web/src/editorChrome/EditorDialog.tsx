// The editors' dark modal dialogs: the modal frame, the dialog with its icon, heading and footer,
// its actions, and the unsaved-changes question the leave protocol drives.
import { Dialog } from "@base-ui/react/dialog";
import {
  type ButtonHTMLAttributes,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  useEffect,
  useRef,
} from "react";
import { HudButton, HudSurface, IconGlyph, isComposing, joinClassNames } from "../ipc";
import type { LeavePhase, SavePhase } from "../useEditorLifecycle/saveState";
import styles from "./dialogs.module.css";

// Whether an editor modal is open and not on its way out: the pages' shortcuts wait meanwhile.
export function editorModalOpen(): boolean {
  return document.querySelector("[data-editor-modal]:not([data-ending-style])") !== null;
}

const autofocusIn = (root: HTMLElement | null) => root?.querySelector<HTMLElement>("[data-autofocus]") ?? null;

export interface EditorModalProps {
  open: boolean;
  onCancel?: () => void;
  width?: number;
  initialFocus?: () => HTMLElement | null | undefined;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  popupRef?: React.Ref<HTMLDivElement>;
  children: ReactNode;
}

export function EditorModal({
  open,
  onCancel,
  width = 400,
  initialFocus,
  onKeyDown,
  popupRef,
  children,
}: EditorModalProps) {
  return (
    <Dialog.Root
      open={open}
      disablePointerDismissal
      onOpenChange={(next, details) => {
        if (next) return;
        details.cancel();
        if (details.reason === "escape-key" && onCancel && !isComposing(details.event as KeyboardEvent["nativeEvent"]))
          onCancel();
      }}
    >
      <Dialog.Portal>
        <Dialog.Backdrop className={styles.backdrop} />
        <Dialog.Popup
          ref={popupRef}
          className={styles.popup}
          style={{ "--dialog-wanted": `${width}px` } as CSSProperties}
          data-editor-modal=""
          initialFocus={initialFocus ? () => initialFocus() ?? true : true}
          onKeyDown={onKeyDown}
        >
          <HudSurface shape="card" className={styles.card}>
            {children}
          </HudSurface>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export const EditorDialogTitle = (props: { children: ReactNode }) => (
  <Dialog.Title className={styles.title}>{props.children}</Dialog.Title>
);
export const EditorDialogDescription = (props: { children: ReactNode }) => (
  <Dialog.Description className={styles.description}>{props.children}</Dialog.Description>
);

export type DialogTone = "accent" | "danger" | "success";

export interface EditorDialogProps {
  open: boolean;
  onCancel?: () => void;
  icon: ReactNode;
  tone: DialogTone;
  title: ReactNode;
  description: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  // what names the dialog's state (the title by default): a new state takes focus back to the
  // element marked to be focused
  focusKey?: string;
}

export function EditorDialog({
  open,
  onCancel,
  icon,
  tone,
  title,
  description,
  children,
  footer,
  focusKey,
}: EditorDialogProps) {
  const popup = useRef<HTMLDivElement>(null);
  const key = focusKey ?? (typeof title === "string" ? title : null);
  useEffect(() => {
    if (!open) return;
    const target = autofocusIn(popup.current);
    if (target && document.activeElement !== target) target.focus();
  }, [open, key]);
  return (
    <EditorModal open={open} onCancel={onCancel} popupRef={popup} initialFocus={() => autofocusIn(popup.current)}>
      <div className={styles.header}>
        <span className={joinClassNames(styles.icon, styles[tone])}>{icon}</span>
        <div className={styles.heading}>
          <EditorDialogTitle>{title}</EditorDialogTitle>
          <EditorDialogDescription>{description}</EditorDialogDescription>
        </div>
      </div>
      {children ? <div className={styles.body}>{children}</div> : null}
      <div className={styles.footer}>{footer}</div>
    </EditorModal>
  );
}

export function EditorDialogAction({
  kind = "plain",
  focused = false,
  className,
  ...rest
}: { kind?: "plain" | "primary" | "destructive"; focused?: boolean } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <HudButton
      variant={kind === "plain" ? "plain" : "primary"}
      data-autofocus={focused ? "" : undefined}
      className={joinClassNames(
        styles.action,
        kind === "plain" && styles.plain,
        kind === "destructive" && styles.destructive,
        className,
      )}
      {...rest}
    />
  );
}

export interface UnsavedChangesDialogProps {
  name: string;
  phase: SavePhase;
  leavePhase: LeavePhase;
  onSave: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}

export function UnsavedChangesDialog({
  name,
  phase,
  leavePhase,
  onSave,
  onDiscard,
  onCancel,
}: UnsavedChangesDialogProps) {
  const waiting = leavePhase === "waiting";
  const saving = phase === "saving";
  const busy = waiting || saving;
  const title = waiting ? "Finishing up…" : "Save your changes?";
  const description = saving ? (
    "Saving your project. Please wait before leaving."
  ) : waiting ? (
    "Waiting for the other editor or active output to finish."
  ) : (
    <>
      <span className={styles.name}>{name}</span> has unsaved changes. Save them before leaving.
    </>
  );
  const failure =
    phase === "failed" && !waiting ? (
      <p role="alert" className={styles.error}>
        Couldn't save the project. Your changes are still here. Try Save again or cancel.
      </p>
    ) : undefined;
  const footer = waiting ? null : (
    <>
      <EditorDialogAction disabled={saving} onClick={onDiscard}>
        Don’t Save
      </EditorDialogAction>
      <EditorDialogAction disabled={saving} onClick={onCancel}>
        Cancel
      </EditorDialogAction>
      <EditorDialogAction kind="primary" focused disabled={saving} onClick={onSave}>
        {saving ? "Saving…" : "Save"}
      </EditorDialogAction>
    </>
  );
  return (
    <EditorDialog
      open={leavePhase !== "closed"}
      onCancel={busy ? undefined : onCancel}
      icon={<IconGlyph name="download" size={16} />}
      tone="accent"
      title={title}
      description={description}
      footer={footer}
      // a disabled Save loses the focus while saving: it gets it back when the question returns
      focusKey={`${title}|${busy}`}
    >
      {failure}
    </EditorDialog>
  );
}
