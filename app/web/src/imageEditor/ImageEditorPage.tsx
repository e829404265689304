// The image editor page's root: the editor state by revision, the leave handler, and what each
// phase shows; a ready session opens its stored document and original before the editor mounts.
import { useEffect, useState } from "react";
import { Button, IconGlyph, joinClassNames, ListMessage, pageLog, TooltipGroup } from "../ipc";
import { describe } from "../ipc/log";
import {
  editorCalls,
  type ImageEditorChanged,
  type ImageSessionView,
  type RegisterLeave,
  useLeaveHandler,
} from "../useEditorLifecycle/useEditorLifecycle";
import { readImageDocument } from "./document";
import { ImageSessionEditor } from "./ImageSessionEditor";
import styles from "./imageEditor.module.css";
import { useOriginalImage } from "./useOriginalImage";

const initial: ImageEditorChanged = { revision: 0, phase: { kind: "loading" } };

// A state replaces the shown one unless it is older.
export const newerState = (shown: ImageEditorChanged, received: ImageEditorChanged) =>
  received.revision >= shown.revision ? received : shown;

function useEditorState(): ImageEditorChanged {
  const [state, setState] = useState(initial);
  useEffect(() => {
    let gone = false;
    const receive = (received: ImageEditorChanged) => {
      if (!gone) setState((shown) => newerState(shown, received));
    };
    const stop = editorCalls.onImageEditorChanged(receive);
    stop
      .then(
        async () => {
          const answer = await editorCalls.imageEditorState();
          if (answer.status === "ok") receive(answer.data);
          else pageLog.error(`image_editor_state failed: ${describe(answer.error)}`);
        },
        (error) => pageLog.error(`image-editor-changed: ${describe(error)}`),
      )
      .catch((error) => pageLog.error(`image_editor_state threw: ${describe(error)}`));
    return () => {
      gone = true;
      stop.then(
        (unlisten) => unlisten(),
        () => undefined,
      );
    };
  }, []);
  return state;
}

export function ImageEditorPage({ className }: { className?: string }) {
  const registerLeave = useLeaveHandler();
  const { phase } = useEditorState();
  let content;
  switch (phase.kind) {
    case "ready":
      content = <SessionView key={phase.session.id} session={phase.session} registerLeave={registerLeave} />;
      break;
    case "failed":
      content = (
        <ListMessage icon={<IconGlyph name="warning" />} title="Couldn't open the image project">
          <span className={styles.messageText}>{phase.message}</span>
        </ListMessage>
      );
      break;
    case "empty":
      content = <ListMessage icon={<IconGlyph name="picture" />} title="Open an image project to edit" />;
      break;
    default:
      content = <ListMessage pending title="Opening image project…" />;
  }
  return (
    <TooltipGroup>
      <main className={joinClassNames(styles.page, className)}>{content}</main>
    </TooltipGroup>
  );
}

function SessionView({ session, registerLeave }: { session: ImageSessionView; registerLeave: RegisterLeave }) {
  const [document] = useState(() => readImageDocument(session.project));
  if (!document) {
    return (
      <ListMessage icon={<IconGlyph name="warning" />} title="This image edit isn't supported">
        <span className={styles.messageText}>The project has been kept intact.</span>
      </ListMessage>
    );
  }
  return <OriginalGate session={session} document={document} registerLeave={registerLeave} />;
}

function OriginalGate({
  session,
  document,
  registerLeave,
}: {
  session: ImageSessionView;
  document: NonNullable<ReturnType<typeof readImageDocument>>;
  registerLeave: RegisterLeave;
}) {
  const { original, retry } = useOriginalImage(session.id, session.width, session.height);
  if (original.kind === "loading") return <ListMessage pending title="Loading original image…" />;
  if (original.kind === "failed") {
    return (
      <ListMessage icon={<IconGlyph name="warning" />} title="Couldn't load the original image">
        <Button onClick={retry}>Try Again</Button>
      </ListMessage>
    );
  }
  return (
    <ImageSessionEditor
      session={session}
      document={document}
      original={original.canvas}
      pixels={original.pixels}
      registerLeave={registerLeave}
    />
  );
}
