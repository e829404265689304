// The editor of one video session: the project and its history, saving and reverting, the stage
// the native preview shows through, the transport bar and the timeline.
import { type CSSProperties, useMemo, useState } from "react";
import {
  EditorTitleBar,
  EditorWorkspace,
  ExportButton,
  SaveProjectButton,
  UnsavedChangesDialog,
} from "../editorChrome/editorChrome";
import { commands, HudButton, IconGlyph, pageLog } from "../ipc";
import { type EditorSessionView, errorText } from "../editor/session";
import { type RegisterLeave, useDocumentSaveState } from "../useEditorLifecycle/useEditorLifecycle";
import { seekOutput, useTimelineZoom, useVideoEditorKeys, videoEditorActions } from "./actions";
import { shownProject, type VideoEditorAction } from "./editorState";
import { useVideoEditorStore } from "./editorStore";
import { useVideoExport } from "./ExportDialogs";
import { useFileActions } from "./FileActionDialogs";
import { usePlayheadPainting } from "./playback";
import { usePreviewPlacement, usePreviewSends, usePreviewTransport } from "./preview";
import { readProject, storedText, unreadableLog } from "./project";
import { RevertDialog } from "./RevertDialog";
import { revertItems, warningsLine } from "./summary";
import { editingSpace, totalOf } from "./time";
import { Timeline } from "./Timeline";
import { TransportBar } from "./TransportBar";
import styles from "./videoEditor.module.css";
import { useVideoWorkspace } from "./VideoWorkspace";

export interface VideoSessionEditorProps {
  session: EditorSessionView;
  registerLeave: RegisterLeave;
  // save revisions grow over the page's whole life, across sessions
  nextSaveRevision: () => number;
}

export function VideoSessionEditor({ session, registerLeave, nextSaveRevision }: VideoSessionEditorProps) {
  const space = useMemo(() => editingSpace(session.video), [session.video]);
  const [initial] = useState(() => {
    const read = readProject(session.project, session.video, session.recordingLayers?.defaults ?? null);
    if (read.unreadable) pageLog.warn(unreadableLog);
    return read;
  });
  const opened = initial.project;
  // Shown until a save has replaced the saved edits that could not be read.
  const [unreadable, setUnreadable] = useState(initial.unreadable);
  const [store, state] = useVideoEditorStore(opened, space);
  const project = shownProject(state);
  const segments = project.segments;
  const total = totalOf(segments);

  const { transport, listening } = usePreviewTransport(session.id, opened.segments, store);
  const placement = usePreviewPlacement(session.id, space, transport);
  usePreviewSends(session.id, transport, segments, project.layers, placement.placed && listening);
  const { timeRef, playheadRef } = usePlayheadPainting(transport, project);
  const fit = placement.fit;
  const pause = () => transport.pause();

  const edit = (action: VideoEditorAction) => transport.edited(store.dispatch(action).at);

  const files = useFileActions(session.id, session.name, pause);
  const exporting = useVideoExport({
    session: session.id,
    space,
    lengthMs: total,
    blocked: files.busy,
    settle: () => {
      pause();
      return store.dispatch({ type: "settle" }).history.present;
    },
  });

  const [reverting, setReverting] = useState(false);
  const initialJson = useMemo(() => storedText(opened), [opened]);
  const document_ = useDocumentSaveState({
    json: storedText(state.history.present),
    initialJson,
    pending: state.draft !== null || state.annotation.gesture.kind !== "none",
    read: () => storedText(store.dispatch({ type: "settle" }).history.present),
    persist: async (text) => {
      const answer = await commands.saveVideoProject(session.id, text, nextSaveRevision());
      if (answer.status === "error") throw new Error(errorText(answer.error));
      setUnreadable(false);
    },
    beforeLeave: () => {
      pause();
      setReverting(false);
      files.closeAll();
      exporting.closeAll();
    },
    registerLeave,
  });
  const save = () => {
    if (!document_.dirty || document_.phase === "saving") return;
    void document_.save();
  };

  const revealing = files.busy;
  const edited = revertItems(state.history.present).length > 0;
  const zoom = useTimelineZoom(total);

  const actions = videoEditorActions({
    state,
    segments,
    store,
    transport,
    zoom: zoom.zoom,
    maxZoom: zoom.maxZoom,
    setZoom: zoom.setZoom,
    revealing,
    exporting: exporting.busy,
    edited,
    edit,
    save,
    openExport: exporting.open,
    openRevert: () => setReverting(true),
  });

  const workspace = useVideoWorkspace({
    state,
    edit,
    pause,
    info: session.recordingLayers,
    space,
    fit,
    cameraShowing: transport.ready && transport.cameraVisible,
    history: { undo: actions.undo, redo: actions.redo },
  });
  useVideoEditorKeys({ actions, reverting, ...workspace.keys });

  const warnings = warningsLine(session.recordingLayers?.warnings ?? [], unreadable);
  const ready = transport.ready;
  const failed = transport.phase === "failed";
  const fitted: CSSProperties = { width: space.width * fit, height: space.height * fit };
  return (
    <div className={styles.editor}>
      <div className={styles.backdrop} data-hole="page" style={{ clipPath: placement.holes.page }} />
      <EditorTitleBar
        name={session.name}
        fileBusy={files.busy}
        trashDisabled={exporting.busy}
        onReveal={files.reveal}
        onTrash={files.askTrash}
        status={document_.status}
        saveFailed={document_.phase === "failed"}
        history={actions}
      >
        <HudButton aria-label="Revert to Original" disabled={!actions.revert.enabled} onClick={actions.revert.run}>
          <span className={styles.withGlyph}>
            <IconGlyph name="rotateBack" size={16} />
            Revert
          </span>
        </HudButton>
        <SaveProjectButton
          dirty={document_.dirty}
          phase={document_.phase}
          onSave={actions.save.run}
          disabled={!actions.save.enabled}
        />
        <ExportButton disabled={!actions.export.enabled} onClick={actions.export.run} />
      </EditorTitleBar>
      {warnings !== null ? (
        <p role="status" className={styles.warnings}>
          {warnings}
        </p>
      ) : null}
      <EditorWorkspace {...workspace.frame}>
        <div className={styles.viewer} ref={placement.viewerRef}>
          <div className={styles.viewerBackground} data-hole="viewer" style={{ clipPath: placement.holes.viewer }} />
          <div className={styles.stage} ref={placement.stageRef}>
            {fit > 0 ? (
              <div className={styles.fitted} style={fitted}>
                <div
                  ref={placement.frameRef}
                  className={styles.frame}
                  style={{ width: space.width, height: space.height, transform: `scale(${fit})` }}
                >
                  {workspace.stage}
                </div>
              </div>
            ) : null}
            {!ready && !failed ? (
              <p role="status" className={styles.preparing}>
                Preparing preview…
              </p>
            ) : null}
            {failed ? (
              <p role="alert" className={styles.failure}>
                {transport.error ?? "This video can't be played here."}
              </p>
            ) : null}
          </div>
          <TransportBar
            timeRef={timeRef}
            position={transport.position()}
            total={total}
            playing={transport.playing}
            actions={actions}
            cameraButton={workspace.cameraButton}
            zoom={zoom.zoom}
            maxZoom={zoom.maxZoom}
            onZoom={zoom.setZoom}
          />
        </div>
      </EditorWorkspace>
      <Timeline
        segments={segments}
        durationMs={project.durationMs}
        position={transport.position()}
        selection={state.selection}
        zoom={zoom.zoom}
        maxZoom={zoom.maxZoom}
        playheadRef={playheadRef}
        playing={transport.playing}
        onWidth={zoom.setTimelineWidth}
        onZoom={zoom.setZoom}
        onPress={pause}
        onSeek={(output) => seekOutput(transport, segments, output)}
        onSelect={(start, end) => store.dispatch({ type: "selectRange", start, end })}
        onClearSelection={() => store.dispatch({ type: "clearSelection" })}
        overlays={project.overlays}
        selectedOverlay={state.annotation.selectedId}
        camera={project.layers?.camera ?? null}
        cameraOff={state.cameraOff}
        onEdit={edit}
        onScrub={(source, tolerance) => transport.scrub(source, tolerance)}
        onEndScrub={() => transport.endScrub()}
        onCut={(range) => edit({ type: "deleteRange", range })}
        onRestore={(index) => edit({ type: "restoreCut", index })}
      />
      <UnsavedChangesDialog
        name={session.name}
        phase={document_.phase}
        leavePhase={document_.leavePhase}
        onSave={() => void document_.saveAndLeave()}
        onDiscard={document_.discard}
        onCancel={document_.cancel}
      />
      <RevertDialog
        open={reverting}
        items={revertItems(state.history.present)}
        onCancel={() => setReverting(false)}
        onRevert={() => {
          setReverting(false);
          edit({ type: "revert" });
        }}
      />
      {exporting.dialogs}
      {files.dialogs}
    </div>
  );
}
