// The editor of one image session: the toolkit over the original, the background frame, zoom,
// saving through the leave protocol's document state, Copy, Export, reveal and Move to Trash.
import { type CSSProperties, useEffect, useMemo, useReducer, useRef } from "react";
import { flushSync } from "react-dom";
import {
  EditorDialog,
  EditorDialogAction,
  EditorTitleBar,
  EditorWorkspace,
  ExportButton,
  SaveProjectButton,
  UnsavedChangesDialog,
  ZoomControl,
  editorModalOpen,
} from "../editorChrome/editorChrome";
import { commands, HudButton, IconGlyph, isComposing, KeyHintTooltip, postImageOutput, runKeyCommand } from "../ipc";
import { AnnotationToolRail } from "../keyLetter/rail";
import { useAnnotationSession } from "../keyLetter/session";
import { settledAnnotations } from "../keyLetter/editor";
import type { RgbaImage } from "../keyLetter/render";
import type { ImageSessionView, RegisterLeave } from "../useEditorLifecycle/useEditorLifecycle";
import { chosenPath, useDocumentSaveState, useElementSize } from "../useEditorLifecycle/useEditorLifecycle";
import { BackgroundPanel, backgroundPanelId } from "./BackgroundPanel";
import { type ImageEditDocument, imageDocumentText } from "./document";
import { imageEditorReducer } from "./editorState";
import { framedSize, maxZoom, minZoom, outputGeometry, zoomFromPosition, zoomPercent, zoomPosition } from "./frame";
import { ImageCanvas } from "./ImageCanvas";
import styles from "./imageEditor.module.css";
import type { ImageActions } from "./actions";
import { imageEditorCommand, typingTarget } from "./keys";
import { renderOutput } from "./output";
import { useImageZoom } from "./useImageZoom";

const actionFailed = "Couldn't complete the action. Try again.";

export interface ImageSessionEditorProps {
  session: ImageSessionView;
  document: ImageEditDocument;
  original: HTMLCanvasElement;
  pixels: RgbaImage;
  registerLeave: RegisterLeave;
}

export function ImageSessionEditor({
  session,
  document: stored,
  original,
  pixels,
  registerLeave,
}: ImageSessionEditorProps) {
  const image = useMemo(
    () => ({
      width: session.width,
      height: session.height,
      logicalWidth: session.logicalWidth,
      logicalHeight: session.logicalHeight,
    }),
    [session],
  );
  const area = useMemo(() => ({ x: 0, y: 0, width: session.logicalWidth, height: session.logicalHeight }), [session]);
  const annotations = useAnnotationSession(area, stored.annotations);
  const editor = annotations.state;
  const [view, dispatch] = useReducer(imageEditorReducer, {
    background: stored.background,
    panel: backgroundPanelId,
    action: { kind: "idle" },
    trash: "closed",
  });
  const { background, action, trash } = view;
  const saveRevision = useRef(0);
  const viewport = useRef<HTMLDivElement | null>(null);
  const board = useRef<HTMLDivElement | null>(null);
  const statusBar = useRef<HTMLDivElement | null>(null);
  const statusSize = useElementSize(statusBar);
  const zoom = useImageZoom(viewport, board, framedSize(image, background));
  const output = outputGeometry(image, background);
  const initialJson = useMemo(() => imageDocumentText(stored.annotations, stored.background), [stored]);
  const latest = useRef({ background, annotations });
  latest.current = { background, annotations };

  const render = () =>
    renderOutput({
      image,
      original,
      pixels,
      annotations: settledAnnotations(latest.current.annotations.state),
      background: latest.current.background,
    });
  // A gesture in progress ends and an open text box is committed before any output.
  const settle = () => {
    const s = annotations.state;
    if (s.text === null && s.gesture.kind === "none") return;
    flushSync(() => {
      annotations.dispatch({ type: "pointerUp" });
      annotations.dispatch({ type: "commitText" });
    });
  };

  const document = useDocumentSaveState({
    json: imageDocumentText(editor.text ? settledAnnotations(editor) : editor.history.present, background),
    initialJson,
    pending: editor.gesture.kind !== "none",
    read: () => imageDocumentText(settledAnnotations(latest.current.annotations.state), latest.current.background),
    persist: async (text) => {
      const rendered = render();
      saveRevision.current += 1;
      const answer = await commands.saveImageProject(session.id, saveRevision.current, text ?? "");
      if (answer.status === "error") throw new Error("Could not save the image project");
      void postImageOutput(session.id, "preview", rendered).catch(() => undefined);
    },
    registerLeave,
  });

  const running = action.kind === "running";
  const outputAction = async (kind: "copy" | "export") => {
    if (running) return;
    settle();
    dispatch({ type: "outputStarted" });
    try {
      if (kind === "export") {
        if (chosenPath(await commands.chooseImageExportDestination(session.id)) === null) {
          dispatch({ type: "outputDeclined" });
          return;
        }
      }
      await postImageOutput(session.id, kind, render());
      dispatch({ type: "outputDone", message: kind === "copy" ? "Copied image" : "PNG exported" });
    } catch {
      dispatch({ type: "failed" });
    }
  };
  const reveal = async () => {
    if (running) return;
    const answer = await commands.imageFileAction(session.id, "reveal").catch(() => null);
    if (!answer || answer.status === "error") dispatch({ type: "failed" });
  };
  const moveToTrash = async () => {
    dispatch({ type: "trashing" });
    const answer = await commands.imageFileAction(session.id, "trash").catch(() => null);
    // on success the question stays while the core closes the editor
    if (!answer || answer.status === "error") dispatch({ type: "trashFailed" });
  };

  const always = (run: () => void) => ({ enabled: true, run });
  const actions: ImageActions = {
    save: { enabled: !running && document.dirty && document.phase !== "saving", run: () => void document.save() },
    zoomIn: { enabled: zoom.factor < maxZoom, run: zoom.zoomIn },
    zoomOut: { enabled: zoom.factor > minZoom, run: zoom.zoomOut },
    fit: always(zoom.fit),
    actualSize: always(zoom.actualSize),
    undo: { enabled: annotations.canUndo, run: () => annotations.dispatch({ type: "undo" }) },
    redo: { enabled: annotations.canRedo, run: () => annotations.dispatch({ type: "redo" }) },
    export: { enabled: !running, run: () => void outputAction("export") },
    copy: { enabled: !running, run: () => void outputAction("copy") },
    deleteSelected: always(() => annotations.dispatch({ type: "deleteSelected" })),
    escape: always(() => {
      annotations.dispatch({ type: "cancelText" });
      annotations.dispatch({ type: "deselect" });
    }),
    setTool: { enabled: true, run: (tool) => annotations.dispatch({ type: "setTool", tool }) },
  };
  const actionsRef = useRef(actions);
  actionsRef.current = actions;
  useEffect(() => {
    // A key the editor knows is kept from the page even when its action cannot run now.
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || isComposing(event) || editorModalOpen()) return;
      const command = imageEditorCommand(event, typingTarget(event.target));
      if (!command) return;
      event.preventDefault();
      runKeyCommand(actionsRef.current, command);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const narrow = statusSize !== null && statusSize.width <= 410;
  const message =
    action.kind === "done" ? (
      <span role="status">{action.message}</span>
    ) : action.kind === "failed" ? (
      <span role="alert" className={styles.alert}>
        {actionFailed}
      </span>
    ) : null;

  return (
    <div className={styles.editor}>
      <EditorTitleBar
        name={session.name}
        fileBusy={running || trash === "trashing"}
        onReveal={() => void reveal()}
        onTrash={() => dispatch({ type: "askTrash" })}
        status={document.status}
        saveFailed={document.dirty && document.phase === "failed"}
        history={actions}
      >
        <SaveProjectButton dirty={document.dirty} phase={document.phase} disabled={running} onSave={actions.save.run} />
        <KeyHintTooltip label="Copy image" shortcut="Ctrl+C" placement="below">
          <HudButton aria-keyshortcuts="Control+C" disabled={!actions.copy.enabled} onClick={actions.copy.run}>
            <span className={styles.withGlyph}>
              <IconGlyph name="copy" size={16} />
              Copy
            </span>
          </HudButton>
        </KeyHintTooltip>
        <ExportButton disabled={!actions.export.enabled} onClick={actions.export.run} />
      </EditorTitleBar>
      <EditorWorkspace
        tools={
          <AnnotationToolRail
            tool={editor.tool}
            style={editor.style}
            variants={editor.variants}
            dispatch={annotations.dispatch}
            actions={{ setTool: actions.setTool }}
          />
        }
        panels={[{ id: backgroundPanelId, label: "Background", icon: <IconGlyph name="paintBucket" size={16} /> }]}
        panel={view.panel}
        panelId={backgroundPanelId}
        onPanel={(id) => dispatch({ type: "togglePanel", id })}
        inspector={
          <BackgroundPanel
            background={background}
            output={output}
            onChange={(next) => dispatch({ type: "background", background: next })}
            onClose={() => dispatch({ type: "closePanel" })}
          />
        }
      >
        <section className={styles.viewer} aria-label="Image">
          <ImageCanvas
            image={image}
            background={background}
            annotations={annotations}
            pixels={pixels}
            original={original}
            zoom={zoom}
            viewportRef={viewport}
            boardRef={board}
          />
          <div
            ref={statusBar}
            className={styles.statusBar}
            style={narrow ? ({ "--zoom-slider-display": "none" } as CSSProperties) : undefined}
          >
            <span className={styles.outputSize}>{`${output.width} × ${output.height} px`}</span>
            <span className={styles.message}>{message}</span>
            <div className={styles.zoomControls}>
              <ZoomControl
                position={zoomPosition(zoom.factor)}
                label="Image zoom"
                title="Zoom the image (pinch or Ctrl + scroll)"
                valueText={(position) => zoomPercent(zoomFromPosition(position))}
                canZoomIn={actions.zoomIn.enabled}
                canZoomOut={actions.zoomOut.enabled}
                onPosition={(position) => zoom.zoomTo(zoomFromPosition(position))}
                onZoomIn={actions.zoomIn.run}
                onZoomOut={actions.zoomOut.run}
              />
              <KeyHintTooltip label="Fit to window" shortcut="Ctrl+0">
                <HudButton aria-pressed={zoom.fitted} aria-keyshortcuts="Control+0" onClick={actions.fit.run}>
                  Fit
                </HudButton>
              </KeyHintTooltip>
              <KeyHintTooltip label="Actual size" shortcut="Ctrl+1">
                <HudButton aria-keyshortcuts="Control+1" onClick={actions.actualSize.run}>
                  100%
                </HudButton>
              </KeyHintTooltip>
              <span className={styles.percent} data-zoom-percent="">
                {zoomPercent(zoom.factor)}
              </span>
            </div>
          </div>
        </section>
      </EditorWorkspace>
      <UnsavedChangesDialog
        name={session.name}
        phase={document.phase}
        leavePhase={document.leavePhase}
        onSave={() => void document.saveAndLeave()}
        onDiscard={document.discard}
        onCancel={document.cancel}
      />
      <EditorDialog
        open={trash !== "closed"}
        onCancel={trash === "trashing" ? undefined : () => dispatch({ type: "closeTrash" })}
        icon={<IconGlyph name="trash" size={16} />}
        tone="danger"
        title="Move this image project to Trash?"
        description={session.name}
        footer={
          <>
            <EditorDialogAction
              focused
              disabled={trash === "trashing"}
              onClick={() => dispatch({ type: "closeTrash" })}
            >
              Cancel
            </EditorDialogAction>
            <EditorDialogAction kind="destructive" disabled={trash === "trashing"} onClick={() => void moveToTrash()}>
              {trash === "trashing" ? "Moving…" : "Move to Trash"}
            </EditorDialogAction>
          </>
        }
      >
        <p className={styles.note}>
          This includes the original image and its edits. Exported PNGs stay in their folder.
        </p>
        {trash === "failed" ? (
          <p role="alert" className={styles.alert}>
            Couldn't move the project to Trash. Try again.
          </p>
        ) : null}
      </EditorDialog>
    </div>
  );
}
