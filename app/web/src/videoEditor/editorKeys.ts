// The editor's keyboard: one window listener for the editor's life that runs each key's command
// against the editor of the moment.
import { useEffect, useRef } from "react";
import { editorModalOpen } from "../editorChrome/editorChrome";
import type { VideoEditorAction, VideoEditorState } from "./editorState";
import type { VideoEditorStore } from "./editorStore";
import { keyTarget, videoEditorCommand } from "./keys";
import type { Playback } from "./playback";
import { sourceToOutput, type Span } from "./time";
import type { PreviewTransport } from "./transport";
import type { TimelineZoomState } from "./zoom";

export interface EditorKeyTargets {
  state: VideoEditorState;
  segments: Span[];
  store: VideoEditorStore;
  transport: PreviewTransport;
  playback: Playback;
  zoom: TimelineZoomState;
  // the revert dialog is open: keys are the dialog's
  reverting: boolean;
  edit: (action: VideoEditorAction) => void;
  save: () => void;
  openExport: () => void;
}

function runKey(e: KeyboardEvent, t: EditorKeyTargets): void {
  const command = videoEditorCommand(e, {
    ...keyTarget(e.target),
    modal: editorModalOpen() || t.reverting,
    cameraSelected: false,
    hasCamera: false,
  });
  if (!command) return;
  const { transport, playback, state } = t;
  switch (command.name) {
    case "save":
      t.save();
      break;
    case "undo":
      t.edit({ type: "undo" });
      break;
    case "redo":
      t.edit({ type: "redo" });
      break;
    case "togglePlay":
      if (!transport.ready) return;
      playback.togglePlay();
      break;
    case "step":
      if (!transport.ready) return;
      if (transport.playing) playback.pause();
      playback.seekOutput(sourceToOutput(t.segments, transport.current()) + command.ms);
      break;
    case "home":
      playback.toStart();
      break;
    case "end":
      playback.toEnd();
      break;
    case "delete":
      if (!state.selection) return;
      playback.pause();
      t.edit({ type: "deleteRange" });
      break;
    case "escape":
      if (!state.selection) return;
      t.store.dispatch({ type: "clearSelection" });
      break;
    case "markIn":
    case "markOut":
      if (transport.playing) t.store.dispatch({ type: "seek", time: transport.current() });
      t.edit({ type: command.name });
      break;
    case "export":
      t.openExport();
      break;
    case "zoomIn":
      t.zoom.zoomIn();
      break;
    case "zoomOut":
      t.zoom.zoomOut();
      break;
    case "fit":
      t.zoom.fit();
      break;
    default:
      return;
  }
  e.preventDefault();
}

export function useVideoEditorKeys(targets: EditorKeyTargets): void {
  const latest = useRef(targets);
  latest.current = targets;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => runKey(e, latest.current);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
