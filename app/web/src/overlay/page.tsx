// The overlay page of one display: which session it shows, its frozen frame, and the view.
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import {
  commands,
  events,
  nativeBackdrop,
  overlayDisplay,
  pageLog,
  scheme,
  type SessionInfo,
  TooltipGroup,
} from "../ipc";
import { describe } from "../ipc/log";
import { annotationToolkitClass } from "../keyLetter/keyLetter";
import { SessionFence } from "./fence";
import { RecordingView } from "./recording";
import { ScreenshotView } from "./screenshot";
import type { OverlaySessionView } from "./view";

function viewOf(info: SessionInfo, display: number): OverlaySessionView | null {
  const frame = info.frames.find((f) => f.display.id === display);
  if (!frame) return null;
  return {
    session: info.id,
    info: frame,
    pixels: null,
    windows: info.windows,
    selection: info.selection,
    recording: info.recording,
    recordingMode: info.recordingMode,
    displays: info.frames.map((f) => f.display),
  };
}

async function loadFrame(
  session: number,
  display: number,
  size: { width: number; height: number },
  signal: AbortSignal,
): Promise<Uint8ClampedArray> {
  const response = await fetch(scheme.frame(session, display), { signal });
  if (!response.ok) throw new Error(`frame ${session}/${display}: HTTP ${response.status}`);
  const bytes = new Uint8ClampedArray(await response.arrayBuffer());
  // A short or long answer would shear every row: refuse it rather than show it.
  if (bytes.length !== size.width * size.height * 4)
    throw new Error(`frame ${session}/${display}: ${bytes.length} bytes for ${size.width}x${size.height}`);
  return bytes;
}

// When the frame's bytes are fetched: once the view is laid out and painted. Under a native
// backdrop the window shows the frame already, and the bytes (33 MB for a 4K display, slow
// through the scheme) serve only the loupe, pixelation and export: they come once this display's
// overlay is also used (a pointer or key event), so no overlay waits behind another's fetch.
function frameWanted(signal: AbortSignal): Promise<unknown> {
  const painted = new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  if (!nativeBackdrop()) return painted;
  const used = new Promise((resolve) => {
    for (const type of ["pointermove", "pointerdown", "keydown"])
      addEventListener(type, resolve, { capture: true, once: true, signal });
  });
  return Promise.all([painted, used]);
}

export function OverlayPage() {
  const [display] = useState(() => overlayDisplay());
  const [view, setView] = useState<OverlaySessionView | null>(null);

  useEffect(() => {
    if (display === undefined) return;
    let closed = false;
    const fence = new SessionFence();
    let load: AbortController | null = null;
    const unlistens: Array<() => void> = [];

    const handle = (info: SessionInfo) => {
      const next = viewOf(info, display);
      if (!next || !fence.begin(info.id)) return;
      load?.abort();
      load = null;
      flushSync(() => setView(next));
      if (info.recording !== null) return;
      const controller = new AbortController();
      load = controller;
      void frameWanted(controller.signal).then(() => {
        if (closed || !fence.isCurrent(info.id)) return;
        const size = { width: next.info.pixelWidth, height: next.info.pixelHeight };
        loadFrame(info.id, display, size, controller.signal).then(
          (data) => {
            if (closed || !fence.isCurrent(info.id)) return;
            setView((shown) => (shown && shown.session === info.id ? { ...shown, pixels: { ...size, data } } : shown));
          },
          (error) => {
            if (!controller.signal.aborted) pageLog.error(`overlay ${display}: ${describe(error)}`);
          },
        );
      });
    };
    const ended = (id: number) => {
      if (fence.end(id)) {
        load?.abort();
        load = null;
      }
      setView((shown) => (shown && shown.session <= id ? null : shown));
    };

    void (async () => {
      try {
        for (const subscription of [
          events.captureReady.listen(({ payload }) => handle(payload.session)),
          events.captureEnded.listen(({ payload }) => ended(payload.session)),
        ]) {
          const unlisten = await subscription;
          if (closed) unlisten();
          else unlistens.push(unlisten);
        }
        if (closed) return;
        const info = await commands.activeSession();
        if (!closed && info) handle(info);
      } catch (error) {
        pageLog.error(`overlay ${display}: ${describe(error)}`);
      }
    })();
    return () => {
      closed = true;
      load?.abort();
      for (const unlisten of unlistens) unlisten();
    };
  }, [display]);

  if (display === undefined || !view) return null;
  return (
    <TooltipGroup>
      <div className={annotationToolkitClass()}>
        {view.recording !== null ? (
          <RecordingView key={view.session} view={view} display={display} />
        ) : (
          <ScreenshotView key={view.session} view={view} display={display} />
        )}
      </div>
    </TooltipGroup>
  );
}
