// The screenshot view: select an area, annotate it, and copy, save or share it.
import { type PointerEvent as ReactPointerEvent, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { callAndLog, events, type ExportAction, nativeBackdrop, pageLog, postExport, type Rect } from "../ipc";
import type { LinkOutcome } from "../ipc/bindings";
import { describe } from "../ipc/log";
import { releaseCanvas, useCanvasRelease } from "../kit/canvas";
import { AnnotationCanvas, AnnotationOutline, AnnotationTextEditor } from "../keyLetter/components";
import { type Annotation, type AnnotationTool, pixelArea, type Point, type Scale } from "../keyLetter/model";
import { useAnnotationSession } from "../keyLetter/session";
import type { RgbaImage } from "../keyLetter/render";
import { exportPlan } from "./exportPlan";
import { frameAreaCanvas } from "./frameArea";
import { type OverlayActions, type ToolbarActions, useOverlayKeys } from "./actions";
import {
  emitSelectionStarted,
  useFocusRequester,
  useRenderedReport,
  useSelectionMachine,
  useSelectionStartedListener,
} from "./hooks";
import styles from "./overlay.module.css";
import { Loupe, SelectHint, SelectionLayer } from "./parts";
import { annotationCursor, pointerTarget, type PointerTarget } from "./routing";
import { hitSelection, pixelUnder, selectionCursor } from "./selection";
import { OverlayToolbar, type SharePhase } from "./toolbar";
import type { OverlaySessionView } from "./view";

type OutputPhase = { kind: "idle" } | { kind: "copy" } | { kind: "save" } | { kind: "share"; share: SharePhase };

const idle: OutputPhase = { kind: "idle" };

// The core copies, opens or keeps the link; its failure is only logged.
function finishShare(session: number, outcome: LinkOutcome): void {
  callAndLog("finishShare", session, outcome);
}

// The frame area with the annotation layer over it, pixel for pixel, as RGBA; `marksAt` is the
// frame pixel at the marks canvas's corner.
function compose(
  frame: RgbaImage,
  marks: HTMLCanvasElement,
  marksAt: Point,
  area: Rect,
): { width: number; height: number; data: Uint8ClampedArray } {
  const canvas = frameAreaCanvas(frame, area);
  const context = canvas.getContext("2d")!;
  const { width, height } = area;
  context.drawImage(marks, area.x - marksAt.x, area.y - marksAt.y, width, height, 0, 0, width, height);
  const data = context.getImageData(0, 0, width, height).data;
  releaseCanvas(canvas);
  return { width, height, data };
}

// The frame drawn by the page itself, for windows without a native backdrop under the page.
function FrameCanvas({ pixels, width, height }: { pixels: RgbaImage | null; width: number; height: number }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  useCanvasRelease(canvasRef, width, height);
  useLayoutEffect(() => {
    const context = canvasRef.current?.getContext("2d");
    if (!context || !pixels) return;
    // A view of the frame's bytes, not a copy: a 4K frame is 33 MB.
    const { buffer, byteOffset, length } = pixels.data;
    const bytes = new Uint8ClampedArray(buffer as ArrayBuffer, byteOffset, length);
    context.putImageData(new ImageData(bytes, pixels.width, pixels.height), 0, 0);
  }, [pixels]);
  return <canvas ref={canvasRef} width={width} height={height} className={styles.frameCanvas} data-frame-canvas="" />;
}

export function ScreenshotView({ view, display }: { view: OverlaySessionView; display: number }) {
  const { session, info } = view;
  const size = { width: info.display.bounds.width, height: info.display.bounds.height };
  const scale: Scale = { x: info.pixelWidth / size.width, y: info.pixelHeight / size.height };
  const frame = { width: info.pixelWidth, height: info.pixelHeight };
  const initial = view.selection && view.selection.display === display ? view.selection.rect : null;
  const machine = useSelectionMachine(size, () => emitSelectionStarted(session, display), initial);
  const state = machine.state;
  const rect = machine.rect;
  // The marks canvas covers the selection's frame pixels only, not the whole screen.
  const marksArea = rect ? pixelArea(rect, scale, frame) : null;
  const settledRect = state.kind === "selected" ? state.rect : undefined;
  const annotations = useAnnotationSession(settledRect);
  const editor = annotations.state;
  const marksCanvas = useRef<HTMLCanvasElement | null>(null);
  const [phase, setPhase] = useState<OutputPhase>(idle);
  const inFlight = useRef<ExportAction | null>(null);
  const routed = useRef<{ kind: "selection" | "annotation"; pointer: number } | null>(null);
  const requestFocus = useFocusRequester(session);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useRenderedReport(session);
  useSelectionStartedListener(session, display, () => machine.dispatch({ type: "clear" }));

  const pending = phase.kind !== "idle";
  const annotationsExist =
    editor.history.present.length > 0 || (editor.text !== null && editor.text.text.trim() !== "");
  const possible = !pending && (view.pixels !== null || (editor.history.present.length === 0 && editor.text === null));

  useEffect(() => {
    const stops: Array<Promise<() => void>> = [
      events.shareProgress.listen(({ payload }) => {
        if (payload.session !== session) return;
        setPhase((p) =>
          p.kind === "share" && p.share.step === "uploading"
            ? { kind: "share", share: { step: "uploading", progress: payload.progress } }
            : p,
        );
      }),
      events.shareLinkReady.listen(({ payload }) => {
        if (payload.session !== session) return;
        setPhase((p) =>
          p.kind === "share" && p.share.step === "uploading"
            ? { kind: "share", share: { step: "ready", url: payload.url } }
            : p,
        );
      }),
    ];
    for (const stop of stops) stop.catch((error) => pageLog.error(`overlay ${display}: ${describe(error)}`));
    return () => {
      for (const stop of stops)
        stop.then(
          (unlisten) => unlisten(),
          () => undefined,
        );
    };
  }, [session, display]);

  const output = (action: ExportAction) => {
    if (inFlight.current) return;
    const s = annotations.state;
    if (s.text !== null || s.gesture.kind !== "none") {
      flushSync(() => {
        annotations.dispatch({ type: "pointerUp" });
        annotations.dispatch({ type: "commitText" });
      });
    }
    const selection = machine.rect;
    if (!selection) return;
    const settled: Annotation[] = annotations.state.history.present;
    const plan = exportPlan(selection, scale, frame, settled);
    if (!plan) return;
    const pixels = view.pixels;
    const marksAt = marksArea;
    if (settled.length > 0 && (!marksCanvas.current || !pixels || !marksAt)) return;
    inFlight.current = action;
    setPhase(action === "share" ? { kind: "share", share: { step: "uploading", progress: 0 } } : { kind: action });
    void (async () => {
      try {
        const image = settled.length > 0 ? compose(pixels!, marksCanvas.current!, marksAt!, plan.area) : null;
        const answer = await postExport(session, display, selection, action, image, plan.metadata);
        if (answer === "cancelled" && alive.current) {
          inFlight.current = null;
          setPhase(idle);
        }
      } catch (error) {
        pageLog.error(`${action} failed: ${describe(error)}`);
        if (alive.current) {
          inFlight.current = null;
          setPhase(idle);
        }
      }
    })();
  };

  const share = phase.kind === "share" ? phase.share : null;
  const copyLink = () => {
    if (share?.step !== "ready") return;
    setPhase({ kind: "share", share: { step: "copied", url: share.url } });
    window.setTimeout(() => {
      if (alive.current) finishShare(session, "copy");
    }, 500);
  };
  const closeShare = () => {
    if (share && share.step !== "uploading") finishShare(session, share.step === "copied" ? "copy" : "keep");
  };
  const cancel = () => callAndLog("cancelCapture", session);

  const idleNow = phase.kind === "idle";
  const link = share !== null && share.step !== "uploading" ? share : null;
  const actions = {
    cancel: {
      enabled: phase.kind !== "copy" && phase.kind !== "save" && link === null,
      label: "Cancel",
      shortcut: "Esc",
      run: cancel,
    },
    closeShare: { enabled: link !== null, label: "Close", shortcut: "Esc", run: closeShare },
    copy: { enabled: possible, label: "Copy", shortcut: "↵", run: () => output("copy") },
    copyLink: { enabled: link !== null, label: "Copy link", shortcut: "↵", run: copyLink },
    openLink: { enabled: share?.step === "ready", label: "Open in Browser", run: () => finishShare(session, "open") },
    save: { enabled: possible, label: "Save", shortcut: "Ctrl+S", run: () => output("save") },
    share: { enabled: possible, label: "Share link", shortcut: "Ctrl+D", run: () => output("share") },
    selectAll: { enabled: idleNow, run: () => machine.selectAll() },
    nudge: { enabled: idleNow, run: (dx: number, dy: number) => machine.dispatch({ type: "nudge", dx, dy }) },
    undo: { enabled: idleNow && annotations.canUndo, run: () => annotations.dispatch({ type: "undo" }) },
    redo: { enabled: idleNow && annotations.canRedo, run: () => annotations.dispatch({ type: "redo" }) },
    deleteSelected: { enabled: idleNow, run: () => annotations.dispatch({ type: "deleteSelected" }) },
    setTool: { enabled: idleNow, run: (tool: AnnotationTool) => annotations.dispatch({ type: "setTool", tool }) },
  } satisfies OverlayActions & ToolbarActions;
  useOverlayKeys("screenshot", actions);

  const pointOf = (event: { clientX: number; clientY: number }): Point => ({ x: event.clientX, y: event.clientY });
  const targetAt = (p: Point): PointerTarget =>
    pointerTarget({
      settled: state.kind === "selected",
      hit: hitSelection(machine.state, p).kind,
      tool: annotations.state.tool,
      overAnnotation: annotations.annotationAt(p) !== null,
      annotationsExist,
    });

  const cancelRouted = () => {
    const r = routed.current;
    if (!r) return;
    routed.current = null;
    if (r.kind === "selection") machine.dispatch({ type: "pointerCancel" });
    else annotations.dispatch({ type: "pointerCancel" });
  };
  useEffect(() => {
    window.addEventListener("blur", cancelRouted);
    return () => window.removeEventListener("blur", cancelRouted);
  });

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (pending || !event.isPrimary || routed.current) return;
    const focused = document.activeElement;
    if (focused instanceof HTMLButtonElement) focused.blur();
    const point = pointOf(event);
    if (event.button === 2) {
      annotations.dispatch({ type: "deleteAt", point });
      return;
    }
    if (event.button !== 0) return;
    annotations.dispatch({ type: "commitText" });
    const target = targetAt(point);
    if (target !== "annotation") annotations.dispatch({ type: "deselect" });
    if (target === "selection") {
      if (machine.press(event)) routed.current = { kind: "selection", pointer: event.pointerId };
    } else if (target === "annotation") {
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // a pointer already gone still starts the gesture
      }
      routed.current = { kind: "annotation", pointer: event.pointerId };
      annotations.dispatch({ type: "pointerDown", point });
    }
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    requestFocus();
    if (pending || !event.isPrimary) return;
    const r = routed.current;
    if (r && r.pointer !== event.pointerId) return;
    if (r && (event.buttons & 1) === 0) {
      cancelRouted();
      return;
    }
    machine.move(event);
    if (r?.kind === "annotation")
      annotations.dispatch({ type: "pointerMove", point: pointOf(event), constrain: event.shiftKey });
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const r = routed.current;
    if (pending || !r || r.pointer !== event.pointerId || event.button !== 0) return;
    routed.current = null;
    if (r.kind === "selection") {
      machine.dispatch({ type: "pointerMove", point: pointOf(event), square: event.shiftKey });
      machine.release(event);
    } else {
      annotations.dispatch({ type: "pointerMove", point: pointOf(event), constrain: event.shiftKey });
      annotations.dispatch({ type: "pointerUp" });
    }
  };
  const onCancel = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (pending || routed.current?.pointer !== event.pointerId) return;
    cancelRouted();
  };

  const pointer = machine.pointer;
  const pointerTargetNow = pointer ? targetAt(pointer) : null;
  let cursor = "default";
  if (!pending) {
    if (!pointer) cursor = "crosshair";
    else if (pointerTargetNow === "selection") cursor = selectionCursor(state, pointer);
    else if (pointerTargetNow === "annotation") cursor = annotationCursor(editor.tool);
  }

  const selected = editor.text ? null : annotations.selected;
  const hovered =
    editor.tool === "select" &&
    !editor.text &&
    editor.gesture.kind === "none" &&
    pointer &&
    pointerTargetNow === "annotation"
      ? annotations.annotationAt(pointer)
      : null;
  const showLoupe =
    !pending &&
    (state.kind === "idle" || state.kind === "drawing" || state.kind === "resizing") &&
    pointer !== null &&
    view.pixels !== null;

  return (
    <div
      className={styles.view}
      style={{ cursor }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onCancel}
      onLostPointerCapture={onCancel}
      onPointerLeave={(event) => {
        if (event.isPrimary && !routed.current) machine.leave();
      }}
      onMouseDown={(event) => {
        if (routed.current?.kind === "annotation") event.preventDefault();
      }}
      onDoubleClick={(event) => {
        if (!pending) annotations.dispatch({ type: "editTextAt", point: pointOf(event) });
      }}
      onContextMenu={(event) => event.preventDefault()}
      data-screenshot-view=""
      data-frame-loaded={view.pixels ? "" : undefined}
    >
      {/* Under a native backdrop the window shows the frame already: a hidden screen-sized canvas
          would only hold memory. */}
      {nativeBackdrop() ? null : <FrameCanvas pixels={view.pixels} width={frame.width} height={frame.height} />}
      {/* Not while the selection is first drawn: no marks yet, and a canvas of its changing size
          would be made anew on every move. */}
      {marksArea && view.pixels && (state.kind === "selected" || annotations.visible.length > 0) ? (
        <AnnotationCanvas
          canvasRef={marksCanvas}
          area={marksArea}
          items={annotations.visible}
          pixels={view.pixels}
          scale={scale}
          clip={rect}
          draftId={annotations.draftId}
        />
      ) : null}
      <SelectionLayer state={state} rect={rect} scale={scale} />
      {hovered && hovered.id !== selected?.id ? <AnnotationOutline rect={annotations.boundsOf(hovered)} hover /> : null}
      {selected ? <AnnotationOutline rect={annotations.boundsOf(selected)} /> : null}
      {editor.text ? (
        <AnnotationTextEditor key={editor.text.id} draft={editor.text} dispatch={annotations.dispatch} />
      ) : null}
      {state.kind === "selected" ? (
        <OverlayToolbar
          selection={state.rect}
          scale={scale}
          tool={editor.tool}
          style={editor.style}
          variants={editor.variants}
          dispatch={annotations.dispatch}
          pending={pending}
          share={share}
          actions={actions}
        />
      ) : null}
      {showLoupe && pointer && view.pixels ? (
        <Loupe source={view.pixels} pixel={pixelUnder(pointer, scale, frame)} pointer={pointer} />
      ) : null}
      {state.kind === "idle" ? <SelectHint /> : null}
    </div>
  );
}
