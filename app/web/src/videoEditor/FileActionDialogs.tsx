// The video's file actions: Show in File Manager with its failure dialog, and Move to Trash
// behind a question that stays, with the error, when the trash refuses.
import { type ReactNode, useState } from "react";
import { EditorDialog, EditorDialogAction } from "../editorChrome/editorChrome";
import { commands, IconGlyph } from "../ipc";
import { describe } from "../ipc/log";
import { errorText } from "../useEditorLifecycle/calls";
import chrome from "../editorChrome/dialogs.module.css";
import styles from "./exportDialogs.module.css";

type Trash = { kind: "closed" } | { kind: "asking"; error: string | null } | { kind: "trashing" };

export interface FileActions {
  // revealing, the question open, trashing or the failure shown
  busy: boolean;
  reveal: () => void;
  askTrash: () => void;
  closeAll: () => void;
  dialogs: ReactNode;
}

const failureText = (error: unknown) => (error instanceof Error ? error.message : describe(error));

export function useFileActions(session: number, name: string, pause: () => void): FileActions {
  const [revealing, setRevealing] = useState(false);
  const [revealFailure, setRevealFailure] = useState<string | null>(null);
  const [trash, setTrash] = useState<Trash>({ kind: "closed" });
  const busy = revealing || revealFailure !== null || trash.kind !== "closed";

  const reveal = () => {
    if (busy) return;
    setRevealing(true);
    commands
      .revealEditorVideo(session)
      .then(
        (answer) => answer.status === "error" && setRevealFailure(errorText(answer.error)),
        (error) => setRevealFailure(failureText(error)),
      )
      .finally(() => setRevealing(false));
  };
  const askTrash = () => {
    if (busy) return;
    pause();
    setTrash({ kind: "asking", error: null });
  };
  const moveToTrash = () => {
    setTrash({ kind: "trashing" });
    // on success the question stays while the core closes the editor
    commands.trashEditorVideo(session).then(
      (answer) => answer.status === "error" && setTrash({ kind: "asking", error: errorText(answer.error) }),
      (error) => setTrash({ kind: "asking", error: failureText(error) }),
    );
  };
  const trashing = trash.kind === "trashing";

  const dialogs = (
    <>
      <EditorDialog
        open={trash.kind !== "closed"}
        onCancel={trashing ? undefined : () => setTrash({ kind: "closed" })}
        icon={<IconGlyph name="trash" />}
        tone="danger"
        title="Move this video to Trash?"
        description={name}
        footer={
          <>
            <EditorDialogAction focused disabled={trashing} onClick={() => setTrash({ kind: "closed" })}>
              Cancel
            </EditorDialogAction>
            <EditorDialogAction kind="destructive" disabled={trashing} onClick={moveToTrash}>
              {trashing ? "Moving…" : "Move to Trash"}
            </EditorDialogAction>
          </>
        }
      >
        <p className={styles.cardDetail}>The editor will close. You can restore the video from Trash.</p>
        {trash.kind === "asking" && trash.error !== null ? (
          <p role="alert" className={chrome.error}>
            {trash.error}
          </p>
        ) : null}
      </EditorDialog>
      <EditorDialog
        open={revealFailure !== null}
        onCancel={() => setRevealFailure(null)}
        icon={<IconGlyph name="folder" />}
        tone="accent"
        title="Couldn't show the video in the file manager"
        description={name}
        footer={
          <EditorDialogAction kind="primary" focused onClick={() => setRevealFailure(null)}>
            OK
          </EditorDialogAction>
        }
      >
        <p role="alert" className={chrome.error}>
          {revealFailure}
        </p>
      </EditorDialog>
    </>
  );
  // a leave closes the question, but not while the trash is already under way
  const closeAll = () => {
    setRevealFailure(null);
    setTrash((t) => (t.kind === "trashing" ? t : { kind: "closed" }));
  };
  return { busy, reveal, askTrash, closeAll, dialogs };
}
