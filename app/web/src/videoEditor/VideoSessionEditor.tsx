// The editor of one video session: the project and its history, saving and reverting, the stage
// the native preview shows through, the transport bar, the timeline and the keyboard.
import { type CSSProperties, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { EditorDialog, EditorDialogAction, EditorTitleBar, EditorWorkspace, ExportButton, SaveProjectButton, UnsavedChangesDialog, editorModalOpen } from "../editorChrome/editorChrome";
import { callAndLog, commands, HudButton, HudIconButton, HudSeparator, IconGlyph, pageLog } from "../ipc";
import { describe } from "../ipc/log";
import { measureTextWidth } from "../keyLetter/render";
import { type EditorSessionView, errorText, sessionCalls } from "../editor/session";
import { type RegisterLeave, useDocumentSaveState, useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { canRedoEdit, canUndoEdit, initialVideoEditorState, shownProject, type VideoEditorAction, videoEditorReducer, type VideoEditorState } from "./editorState";
import { useVideoExport } from "./ExportDialogs";
import { useFileActions } from "./FileActionDialogs";
import { keyTarget, videoEditorCommand } from "./keys";
import { readProject, storedText, unreadableLog } from "./project";
import { type Box, holeClipPath, relativeHole, stageFit } from "./stage";
import { revertItems, warningsLine } from "./summary";
import { editingSpace, firstStart, formatTime, lastPlayable, outputToSource, sourceToOutput, type Span, totalOf } from "./time";
import { clampZoom, maxZoomOf, zoomFactor } from "./timeline";
import { Timeline, TimelineZoom } from "./Timeline";
import { LatestSender, layersInterval, PreviewTransport, previewSegments } from "./transport";
import styles from "./videoEditor.module.css";
import { useVideoWorkspace } from "./VideoWorkspace";

// Save revisions grow over the page's whole life, across sessions.
let saveRevision = 0;

export function VideoSessionEditor({ session, registerLeave }: { session: EditorSessionView; registerLeave: RegisterLeave }) {
  const space = useMemo(() => editingSpace(session.video), [session.video]);
  const [initial] = useState(() => {
    const read = readProject(session.project, session.video, session.recordingLayers?.defaults ?? null);
    if (read.unreadable) pageLog.warn(unreadableLog);
    return read;
  });
  const opened = initial.project;
  // Shown until a save has replaced the saved edits that could not be read.
  const [unreadable, setUnreadable] = useState(initial.unreadable);
  const [state, setState] = useState(() => initialVideoEditorState(opened, { x: 0, y: 0, width: space.width, height: space.height }));
  const stateRef = useRef(state);
  const apply = (action: VideoEditorAction): VideoEditorState => {
    const next = videoEditorReducer(stateRef.current, action, measureTextWidth);
    stateRef.current = next;
    setState(next);
    return next;
  };
  const project = shownProject(state);
  const segments = project.segments;
  const total = totalOf(segments);

  // ---- the preview ----
  const [, setPainted] = useState(0);
  const repaint = () => setPainted((n) => n + 1);
  const [transport] = useState(
    () =>
      new PreviewTransport(opened.segments, stateRef.current.at, {
        transport: (sequence, playing, seek) => callAndLog("videoPreviewTransport", session.id, sequence, playing, seek),
        playhead: (source) => apply({ type: "seek", time: source }),
      }, () => performance.now()),
  );
  const [listening, setListening] = useState(false);
  const [placed, setPlaced] = useState(false);
  useEffect(() => {
    let gone = false;
    const stop = sessionCalls.onVideoPreviewChanged((report) => {
      if (gone || report.session !== session.id) return;
      transport.report(report);
      repaint();
    });
    stop.then(() => !gone && setListening(true), (error) => pageLog.error(`video editor: ${describe(error)}`));
    return () => {
      gone = true;
      stop.then((unlisten) => unlisten(), () => undefined);
    };
  }, [session.id, transport]);

  const timelineRevision = useRef(0);
  const layersRef = useRef(project.layers);
  layersRef.current = project.layers;
  const [timelineSender] = useState(
    () =>
      new LatestSender<Span[]>(
        async (kept) => {
          const revision = ++timelineRevision.current;
          transport.timeline(revision, kept);
          const answer = await commands.videoPreviewTimeline(session.id, revision, previewSegments(kept), layersRef.current);
          // only the newest send's failure counts
          if (answer.status === "error" && revision === timelineRevision.current) {
            transport.fail(errorText(answer.error));
            repaint();
          }
        },
        (message) => pageLog.error(`video_preview_timeline: ${message}`),
        () => performance.now(),
      ),
  );
  const [layersSender] = useState(() => {
    let sequence = 0;
    return new LatestSender<NonNullable<typeof project.layers>>(
      async (layers) => {
        const answer = await commands.videoPreviewLayers(session.id, ++sequence, layers);
        if (answer.status === "error") transport.error = errorText(answer.error);
      },
      (message) => pageLog.error(`video_preview_layers: ${message}`),
      () => performance.now(),
      layersInterval,
    );
  });
  useEffect(() => () => {
    timelineSender.close();
    layersSender.close();
  }, [timelineSender, layersSender]);
  useEffect(() => {
    if (placed && listening) timelineSender.push(segments);
  }, [placed, listening, segments, timelineSender]);
  const sentLayers = useRef(project.layers);
  useEffect(() => {
    if (project.layers === sentLayers.current) return;
    sentLayers.current = project.layers;
    if (project.layers && timelineRevision.current > 0) layersSender.push(project.layers);
  }, [project.layers, layersSender]);

  // ---- placement: the frame's rectangle goes to the preview, and the page is cut open there ----
  const viewerRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const frameRef = useRef<HTMLDivElement>(null);
  const stageSize = useElementSize(stageRef);
  const fit = stageSize ? stageFit(stageSize, space) : 0;
  const [holes, setHoles] = useState<{ page: string; viewer: string }>({ page: "none", viewer: "none" });
  const place = () => {
    const frame = frameRef.current;
    const viewer = viewerRef.current;
    if (!frame || !viewer || fit <= 0) return;
    const r = frame.getBoundingClientRect();
    const v = viewer.getBoundingClientRect();
    const rect: Box = { x: r.left, y: r.top, width: r.width, height: r.height };
    setHoles({
      page: holeClipPath({ width: window.innerWidth, height: window.innerHeight }, rect),
      viewer: holeClipPath({ width: v.width, height: v.height }, relativeHole(rect, { x: v.left, y: v.top })),
    });
    const hidden = document.visibilityState === "hidden";
    commands.videoPreviewFrame(session.id, rect, hidden).then(
      (answer) => {
        if (answer.status === "error") transport.error = errorText(answer.error);
        else if (!hidden) setPlaced(true);
      },
      (error) => pageLog.error(`video_preview_frame: ${describe(error)}`),
    );
  };
  const placeRef = useRef(place);
  placeRef.current = place;
  useLayoutEffect(() => placeRef.current(), [fit, stageSize]);
  useEffect(() => {
    const again = () => placeRef.current();
    window.addEventListener("resize", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("resize", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, []);
  useEffect(() => {
    document.body.dataset.nativeVideo = "true";
    return () => void delete document.body.dataset.nativeVideo;
  }, []);

  // ---- playback painting: the clock drives the time text and the playhead, not the state ----
  const timeRef = useRef<HTMLSpanElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const edges = useMemo(() => project.overlays.flatMap((o) => [o.span.start, o.span.end].map((t) => sourceToOutput(segments, t))), [project.overlays, segments]);
  const paint = (output: number) => {
    if (timeRef.current) timeRef.current.textContent = formatTime(output);
    if (playheadRef.current) playheadRef.current.style.left = `${total > 0 ? (output / total) * 100 : 0}%`;
  };
  useEffect(() => {
    if (!transport.playing) return;
    let frame = requestAnimationFrame(function tick() {
      paint(transport.frame(edges));
      if (transport.playing) frame = requestAnimationFrame(tick);
      else repaint();
    });
    return () => cancelAnimationFrame(frame);
  });
  const position = transport.position();

  // ---- edits ----
  const edit = (action: VideoEditorAction) => transport.edited(apply(action).at);
  const seekSource = (source: number) => {
    transport.seek(source);
    repaint();
  };
  const seekOutput = (output: number) => seekSource(Math.min(outputToSource(segments, Math.max(0, Math.min(total, output))), lastPlayable(segments)));
  const togglePlay = () => {
    transport.toggle();
    repaint();
  };
  const pause = () => {
    transport.pause();
    repaint();
  };

  const files = useFileActions(session.id, session.name, pause);
  const exporting = useVideoExport({
    session: session.id,
    space,
    lengthMs: total,
    blocked: files.busy,
    settle: () => {
      pause();
      return apply({ type: "settle" }).history.present;
    },
  });

  const initialJson = useMemo(() => storedText(opened), [opened]);
  const document_ = useDocumentSaveState({
    json: storedText(state.history.present),
    initialJson,
    pending: state.draft !== null || state.annotation.gesture.kind !== "none",
    read: () => storedText(apply({ type: "settle" }).history.present),
    persist: async (text) => {
      saveRevision += 1;
      const answer = await commands.saveVideoProject(session.id, text, saveRevision);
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

  const [reverting, setReverting] = useState(false);
  const revealing = files.busy;
  const edited = revertItems(state.history.present).length > 0;

  // ---- zoom, shared by the slider, the wheel and the keys ----
  const [zoom, setZoom] = useState(1);
  const [timelineWidth, setTimelineWidth] = useState(0);
  const maxZoom = maxZoomOf(total, timelineWidth);

  // ---- keys ----
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyRef.current = (e) => {
    const command = videoEditorCommand(e, {
      ...keyTarget(e.target),
      modal: editorModalOpen() || reverting,
      cameraSelected: false,
      hasCamera: false,
    });
    if (!command) return;
    const at = () => sourceToOutput(segments, transport.current());
    switch (command.name) {
      case "save":
        save();
        break;
      case "undo":
        edit({ type: "undo" });
        break;
      case "redo":
        edit({ type: "redo" });
        break;
      case "togglePlay":
        if (!transport.ready) return;
        togglePlay();
        break;
      case "step":
        if (!transport.ready) return;
        if (transport.playing) pause();
        seekOutput(at() + command.ms);
        break;
      case "home":
        seekSource(firstStart(segments));
        break;
      case "end":
        seekSource(lastPlayable(segments));
        break;
      case "delete":
        if (!state.selection) return;
        pause();
        edit({ type: "deleteRange" });
        break;
      case "escape":
        if (!state.selection) return;
        apply({ type: "clearSelection" });
        break;
      case "markIn":
      case "markOut":
        if (transport.playing) apply({ type: "seek", time: transport.current() });
        edit({ type: command.name });
        break;
      case "export":
        exporting.open();
        break;
      case "zoomIn":
        setZoom(clampZoom(zoom * zoomFactor, maxZoom));
        break;
      case "zoomOut":
        setZoom(clampZoom(zoom / zoomFactor, maxZoom));
        break;
      case "fit":
        setZoom(1);
        break;
      default:
        return;
    }
    e.preventDefault();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const workspace = useVideoWorkspace({
    state, edit, pause, info: session.recordingLayers, space, fit, cameraShowing: transport.ready && transport.cameraVisible,
  });

  const warnings = warningsLine(session.recordingLayers?.warnings ?? [], unreadable);
  const ready = transport.ready;
  const failed = transport.phase === "failed";
  const fitted: CSSProperties = { width: space.width * fit, height: space.height * fit };
  return (
    <div className={styles.editor}>
      <div className={styles.backdrop} data-hole="page" style={{ clipPath: holes.page }} />
      <EditorTitleBar
        name={session.name}
        fileBusy={files.busy}
        trashDisabled={exporting.busy}
        onReveal={files.reveal}
        onTrash={files.askTrash}
        status={document_.status}
        saveFailed={document_.phase === "failed"}
        history={{ canUndo: canUndoEdit(state), canRedo: canRedoEdit(state), onUndo: () => edit({ type: "undo" }), onRedo: () => edit({ type: "redo" }) }}
      >
        <HudButton
          aria-label="Revert to Original"
          disabled={!edited || revealing || exporting.busy}
          onClick={() => {
            pause();
            setReverting(true);
          }}
        >
          <span className={styles.withGlyph}>
            <IconGlyph name="rotateBack" size={16} />
            Revert
          </span>
        </HudButton>
        <SaveProjectButton dirty={document_.dirty} phase={document_.phase} onSave={save} disabled={revealing} />
        <ExportButton disabled={exporting.busy || revealing} onClick={exporting.open} />
      </EditorTitleBar>
      {warnings !== null ? (
        <p role="status" className={styles.warnings}>
          {warnings}
        </p>
      ) : null}
      <EditorWorkspace {...workspace.frame}>
      <div className={styles.viewer} ref={viewerRef}>
        <div className={styles.viewerBackground} data-hole="viewer" style={{ clipPath: holes.viewer }} />
        <div className={styles.stage} ref={stageRef}>
          {fit > 0 ? (
            <div className={styles.fitted} style={fitted}>
              <div ref={frameRef} className={styles.frame} style={{ width: space.width, height: space.height, transform: `scale(${fit})` }}>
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
        <div className={styles.transport}>
          <span className={styles.time}>
            <span ref={timeRef}>{formatTime(position)}</span> / {formatTime(total)}
          </span>
          <div className={styles.buttons}>
            <HudIconButton label="Go to start" shortcut="Home" icon={<IconGlyph name="skipBack" size={16} />} disabled={!ready} onClick={() => seekSource(firstStart(segments))} />
            <HudIconButton
              label={transport.playing ? "Pause" : "Play"}
              shortcut="Space"
              className={styles.play}
              icon={<IconGlyph name={transport.playing ? "pause" : "play"} size={18} />}
              disabled={!ready}
              onClick={togglePlay}
            />
            <HudIconButton label="Go to end" shortcut="End" icon={<IconGlyph name="skipForward" size={16} />} disabled={!ready} onClick={() => seekSource(lastPlayable(segments))} />
          </div>
          <div className={styles.tools}>
            {workspace.cameraButton}
            <HudIconButton
              label="Delete selection"
              shortcut="Delete"
              icon={<IconGlyph name="scissors" size={16} />}
              disabled={!state.selection}
              onClick={() => {
                pause();
                edit({ type: "deleteRange" });
              }}
            />
            <HudSeparator />
            <TimelineZoom zoom={zoom} max={maxZoom} onZoom={setZoom} />
          </div>
        </div>
      </div>
      </EditorWorkspace>
      <Timeline
        segments={segments}
        durationMs={project.durationMs}
        position={position}
        selection={state.selection}
        zoom={zoom}
        maxZoom={maxZoom}
        playheadRef={playheadRef}
        playing={transport.playing}
        onWidth={setTimelineWidth}
        onZoom={setZoom}
        onPress={pause}
        onSeek={seekOutput}
        onSelect={(start, end) => apply({ type: "selectRange", start, end })}
        onClearSelection={() => apply({ type: "clearSelection" })}
        overlays={project.overlays}
        selectedOverlay={state.annotation.selectedId}
        camera={project.layers?.camera ?? null}
        cameraOff={state.cameraOff}
        onEdit={edit}
        onScrub={(source, tolerance) => {
          transport.scrub(source, tolerance);
          repaint();
        }}
        onEndScrub={() => {
          transport.endScrub();
          repaint();
        }}
        onCut={(range) => edit({ type: "deleteRange", range })}
        onRestore={(index) => edit({ type: "restoreCut", index })}
      />
      <UnsavedChangesDialog name={session.name} phase={document_.phase} leavePhase={document_.leavePhase} onSave={() => void document_.saveAndLeave()} onDiscard={document_.discard} onCancel={document_.cancel} />
      <EditorDialog
        open={reverting}
        onCancel={() => setReverting(false)}
        icon={<IconGlyph name="rotateBack" />}
        tone="danger"
        title="Revert to the original recording?"
        description="Every edit you made to this video goes away."
        footer={
          <>
            <EditorDialogAction focused onClick={() => setReverting(false)}>
              Cancel
            </EditorDialogAction>
            <EditorDialogAction
              kind="destructive"
              onClick={() => {
                setReverting(false);
                edit({ type: "revert" });
              }}
            >
              Revert
            </EditorDialogAction>
          </>
        }
      >
        <ul aria-label="Edits that will be removed" className={styles.revertList}>
          {revertItems(state.history.present).map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
        <p className={styles.note}>The recording file is never changed. You can undo this with Ctrl+Z.</p>
      </EditorDialog>
      {exporting.dialogs}
      {files.dialogs}
    </div>
  );
}
