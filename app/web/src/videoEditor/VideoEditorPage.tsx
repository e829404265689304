// The video editor page's root: the window state by revision, and what each phase shows; a ready
// session mounts an editor of its own, so another session starts with fresh state.
import { useCallback, useEffect, useRef, useState } from "react";
import { Caption, IconGlyph, joinClassNames, ListMessage, pageLog, TooltipGroup } from "../ipc";
import { describe } from "../ipc/log";
import { type EditorWindowState, sessionCalls } from "../editor/session";
import { useLeaveHandler } from "../useEditorLifecycle/useEditorLifecycle";
import { VideoSessionEditor } from "./VideoSessionEditor";
import styles from "./videoEditor.module.css";

const initial: EditorWindowState = { revision: 0, phase: { kind: "loading" } };

// Only a newer state replaces the shown one: a late answer never undoes a newer event.
export const newerWindowState = (shown: EditorWindowState, received: EditorWindowState) =>
  received.revision > shown.revision ? received : shown;

function useWindowState(): EditorWindowState {
  const [state, setState] = useState(initial);
  useEffect(() => {
    let gone = false;
    const receive = (received: EditorWindowState) => {
      if (!gone) setState((shown) => newerWindowState(shown, received));
    };
    const stop = sessionCalls.onVideoEditorOpened(receive);
    stop
      .then(async () => {
        const answer = await sessionCalls.videoEditorSession();
        if (answer.status === "ok") receive(answer.data);
        else pageLog.error(`video editor: ${describe(answer.error)}`);
      })
      .catch((error) => pageLog.error(`video editor: ${describe(error)}`));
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

export function VideoEditorPage({ className }: { className?: string }) {
  const registerLeave = useLeaveHandler();
  const { phase } = useWindowState();
  // Save revisions grow over the page's whole life, across sessions.
  const saveRevision = useRef(0);
  const nextSaveRevision = useCallback(() => ++saveRevision.current, []);
  let content;
  if (phase.kind === "ready") {
    content = (
      <VideoSessionEditor
        key={phase.session.id}
        session={phase.session}
        registerLeave={registerLeave}
        nextSaveRevision={nextSaveRevision}
      />
    );
  } else if (phase.kind === "failed") {
    content = (
      <div role="alert" className={styles.status}>
        <ListMessage icon={<IconGlyph name="video" />} title="Couldn't open the video">
          <Caption tone="error">{phase.message}</Caption>
        </ListMessage>
      </div>
    );
  } else {
    content = (
      <div className={styles.status}>
        <ListMessage icon={<IconGlyph name="video" />} title="Opening video…" />
      </div>
    );
  }
  return (
    <TooltipGroup>
      <main className={joinClassNames(styles.page, className)}>{content}</main>
    </TooltipGroup>
  );
}
