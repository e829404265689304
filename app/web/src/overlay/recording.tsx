// The recording view: the region, display or front window to record on this display, with the
// setup card that starts the recording.
import type { PointerEvent as ReactPointerEvent } from "react";
import { callAndLog, type Rect } from "../ipc";
import { RecordingSetupCard, useRecordingSelection } from "../recording/recording";
import {
  emitSelectionStarted,
  useFocusRequester,
  useRenderedReport,
  useSelectionMachine,
  useSelectionStartedListener,
} from "./hooks";
import { type OverlayActions, useOverlayKeys } from "./actions";
import styles from "./overlay.module.css";
import { SelectionLayer, type SourceHighlight } from "./parts";
import { clipRect, selectionCursor } from "./selection";
import type { OverlaySessionView } from "./view";

// The front-most window in this display's local points, cut to the display; none without overlap.
export function windowHighlight(view: OverlaySessionView): SourceHighlight | null {
  const front = view.windows[0];
  if (!front) return null;
  const bounds = view.info.display.bounds;
  const local: Rect = {
    x: front.bounds.x - bounds.x,
    y: front.bounds.y - bounds.y,
    width: front.bounds.width,
    height: front.bounds.height,
  };
  const cut = clipRect(local, bounds);
  const overlaps =
    local.x < bounds.width && local.y < bounds.height && local.x + local.width > 0 && local.y + local.height > 0;
  if (!overlaps || cut.width === 0 || cut.height === 0) return null;
  return { rect: cut, label: front.appName || "Window" };
}

export function RecordingView({ view, display }: { view: OverlaySessionView; display: number }) {
  const { session, info } = view;
  const size = { width: info.display.bounds.width, height: info.display.bounds.height };
  const scale = { x: info.pixelWidth / size.width, y: info.pixelHeight / size.height };
  const mode = view.recordingMode?.kind ?? "region";
  const machine = useSelectionMachine(size, () => emitSelectionStarted(session, display));
  const requestFocus = useFocusRequester(session);
  useRenderedReport(session);
  useSelectionStartedListener(session, display, () => machine.dispatch({ type: "clear" }));
  const region = mode === "region";
  const recording = useRecordingSelection({
    session,
    display: info.display,
    rect: region ? machine.rect : null,
    windows: view.windows,
    displays: view.displays,
    recordingMode: view.recordingMode,
  });
  const busy = recording.busy;
  const actions = {
    cancel: { enabled: true, run: () => callAndLog("cancelCapture", session) },
    start: { enabled: recording.canStart, run: recording.start },
    selectAll: { enabled: region && !busy, run: () => machine.selectAll() },
    nudge: { enabled: region && !busy, run: (dx: number, dy: number) => machine.dispatch({ type: "nudge", dx, dy }) },
  } satisfies OverlayActions;
  useOverlayKeys("recording", actions);
  const source: SourceHighlight | null = region
    ? null
    : mode === "fullScreen"
      ? { rect: { x: 0, y: 0, ...size }, label: "Entire display" }
      : windowHighlight(view);
  const handlers = region
    ? {
        onPointerDown: (event: ReactPointerEvent<HTMLDivElement>) => {
          if (!busy && event.isPrimary) machine.press(event);
        },
        onPointerMove: (event: ReactPointerEvent<HTMLDivElement>) => {
          if (!busy) machine.move(event);
        },
        onPointerUp: (event: ReactPointerEvent<HTMLDivElement>) => {
          if (!busy) machine.release(event);
        },
        onPointerCancel: () => machine.dispatch({ type: "pointerCancel" }),
      }
    : {};
  const cursor = region ? (machine.pointer ? selectionCursor(machine.state, machine.pointer) : "crosshair") : "default";
  return (
    <div
      className={styles.view}
      style={{ cursor }}
      onPointerMoveCapture={requestFocus}
      onContextMenu={(event) => event.preventDefault()}
      {...handlers}
      data-recording-view=""
    >
      <SelectionLayer
        state={machine.state}
        rect={region ? machine.rect : null}
        source={source}
        scale={scale}
        showSize={false}
      />
      <RecordingSetupCard selection={recording} actions={actions} />
    </div>
  );
}
