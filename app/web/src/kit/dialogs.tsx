// The two window dialogs: a destructive confirmation and an information dialog. Both are
// controlled: the page opens and closes them; they report close requests.
import { AlertDialog } from "@base-ui/react/alert-dialog";
import { Dialog } from "@base-ui/react/dialog";
import { type ReactNode, type RefObject, useRef } from "react";
import { isComposing, joinClassNames } from "./classNames";
import { Button } from "./controls";
import styles from "./dialogs.module.css";

interface CloseDetails {
  reason: string;
  event: Event;
  cancel: () => void;
}

// An Escape that ends an input-method composition closes nothing.
function composingEscape(details: CloseDetails): boolean {
  return details.reason === "escape-key" && isComposing(details.event as KeyboardEvent);
}

export interface ConfirmDialogProps {
  open: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action: string;
  busyAction: string;
  busy?: boolean;
  returnFocus?: RefObject<HTMLElement | null>;
}

export function ConfirmDialog({
  open,
  onCancel,
  onConfirm,
  icon,
  title,
  description,
  action,
  busyAction,
  busy = false,
  returnFocus,
}: ConfirmDialogProps) {
  const actionRef = useRef<HTMLButtonElement>(null);
  return (
    <AlertDialog.Root
      open={open}
      onOpenChange={(next, details) => {
        if (next) return;
        if (busy || composingEscape(details)) {
          details.cancel();
          return;
        }
        onCancel();
      }}
    >
      <AlertDialog.Portal>
        <AlertDialog.Backdrop className={styles.backdrop} />
        <AlertDialog.Popup
          className={joinClassNames(styles.popup, styles.narrow)}
          initialFocus={actionRef}
          finalFocus={returnFocus ?? true}
        >
          <div className={styles.header}>
            {icon ? <span className={joinClassNames(styles.icon, styles.danger)}>{icon}</span> : null}
            <div className={styles.heading}>
              <AlertDialog.Title className={styles.title}>{title}</AlertDialog.Title>
              {description ? (
                <AlertDialog.Description className={styles.description}>{description}</AlertDialog.Description>
              ) : null}
            </div>
          </div>
          <div className={styles.footer}>
            <Button disabled={busy} onClick={onCancel}>
              Cancel
            </Button>
            <Button ref={actionRef} variant="danger" disabled={busy} onClick={onConfirm}>
              {busy ? busyAction : action}
            </Button>
          </div>
        </AlertDialog.Popup>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

// How the user last acted: a controlled dialog is opened by the page, not by its own trigger, so
// the kit cannot tell a keyboard opening from a pointer one by itself.
let lastInput: "keyboard" | "pointer" = "pointer";
if (typeof window !== "undefined") {
  window.addEventListener("keydown", () => (lastInput = "keyboard"), true);
  window.addEventListener("pointerdown", () => (lastInput = "pointer"), true);
}

export interface InfoDialogProps {
  open: boolean;
  onClose: () => void;
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  note?: ReactNode;
  children?: ReactNode;
}

export function InfoDialog({ open, onClose, icon, title, description, note, children }: InfoDialogProps) {
  // Opened by pointer, the surface itself takes focus: no focus ring lands on a button.
  const surface = useRef<HTMLDivElement>(null);
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next, details) => {
        if (next) return;
        if (composingEscape(details)) {
          details.cancel();
          return;
        }
        onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Backdrop className={styles.backdrop} />
        <Dialog.Popup
          ref={surface}
          tabIndex={-1}
          className={styles.popup}
          initialFocus={(kind) => (kind === "keyboard" || lastInput === "keyboard" ? true : surface.current)}
        >
          <div className={styles.header}>
            {icon ? <span className={styles.icon}>{icon}</span> : null}
            <div className={styles.heading}>
              <Dialog.Title className={styles.title}>{title}</Dialog.Title>
              {description ? (
                <Dialog.Description className={styles.description}>{description}</Dialog.Description>
              ) : null}
            </div>
          </div>
          {children ? <div className={styles.card}>{children}</div> : null}
          {note ? <p className={styles.note}>{note}</p> : null}
          <div className={styles.footer}>
            <Button variant="primary" onClick={onClose}>
              Done
            </Button>
          </div>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
