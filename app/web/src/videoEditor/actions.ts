// The video editor's user commands, one registry: each action says whether it can run now and
// how it runs. Keys, the transport bar and the title bar all run these, so a key does what its
// button does, and nothing while the button is disabled.
import { useEffect, useRef, useState } from "react";
import { editorModalOpen } from "../editorChrome/editorChrome";
import { canRedoEdit, canUndoEdit, type VideoEditorAction, type VideoEditorState } from "./editorState";
import type { VideoEditorStore } from "./editorStore";
import { keyTarget, type VideoEditorCommand, videoEditorCommand } from "./keys";
import { firstStart, lastPlayable, outputToSource, sourceToOutput, type Span, totalOf } from "./time";
import { clampZoom, maxZoomOf, zoomFactor } from "./timeline";
import type { PreviewTransport } from "./transport";

export interface VideoAction<Args extends unknown[] = []> {
  enabled: boolean;
  run: (...args: Args) => void;
}

export interface VideoActions {
  save: VideoAction;
  undo: VideoAction;
  redo: VideoAction;
  export: VideoAction;
  revert: VideoAction;
  togglePlay: VideoAction;
  step: VideoAction<[ms: number]>;
  toStart: VideoAction;
  toEnd: VideoAction;
  cut: VideoAction;
  clearSelection: VideoAction;
  markIn: VideoAction;
  markOut: VideoAction;
  zoomIn: VideoAction;
  zoomOut: VideoAction;
  fit: VideoAction;
}

export interface VideoActionTargets {
  state: VideoEditorState;
  segments: Span[];
  store: VideoEditorStore;
  transport: PreviewTransport;
  zoom: number;
  maxZoom: number;
  setZoom: (zoom: number) => void;
  // a file action or an export holds the editor
  revealing: boolean;
  exporting: boolean;
  edited: boolean;
  edit: (action: VideoEditorAction) => void;
  save: () => void;
  openExport: () => void;
  openRevert: () => void;
}

// Moves the playhead to an output time, kept within what plays.
export function seekOutput(transport: PreviewTransport, segments: Span[], output: number): void {
  const total = totalOf(segments);
  transport.seek(Math.min(outputToSource(segments, Math.max(0, Math.min(total, output))), lastPlayable(segments)));
}

export function videoEditorActions(t: VideoActionTargets): VideoActions {
  const { transport, segments, state, zoom, maxZoom } = t;
  const ready = transport.ready;
  const selected = state.selection !== null;
  const mark = (type: "markIn" | "markOut") => () => {
    if (transport.playing) t.store.dispatch({ type: "seek", time: transport.current() });
    t.edit({ type });
  };
  return {
    save: { enabled: !t.revealing, run: t.save },
    undo: { enabled: canUndoEdit(state), run: () => t.edit({ type: "undo" }) },
    redo: { enabled: canRedoEdit(state), run: () => t.edit({ type: "redo" }) },
    export: { enabled: !t.exporting && !t.revealing, run: t.openExport },
    revert: {
      enabled: t.edited && !t.revealing && !t.exporting,
      run: () => {
        transport.pause();
        t.openRevert();
      },
    },
    togglePlay: { enabled: ready, run: () => transport.toggle() },
    step: {
      enabled: ready,
      run: (ms) => {
        if (transport.playing) transport.pause();
        seekOutput(transport, segments, sourceToOutput(segments, transport.current()) + ms);
      },
    },
    toStart: { enabled: ready, run: () => transport.seek(firstStart(segments)) },
    toEnd: { enabled: ready, run: () => transport.seek(lastPlayable(segments)) },
    cut: {
      enabled: selected,
      run: () => {
        transport.pause();
        t.edit({ type: "deleteRange" });
      },
    },
    clearSelection: { enabled: selected, run: () => t.store.dispatch({ type: "clearSelection" }) },
    markIn: { enabled: true, run: mark("markIn") },
    markOut: { enabled: true, run: mark("markOut") },
    zoomIn: { enabled: zoom < maxZoom, run: () => t.setZoom(clampZoom(zoom * zoomFactor, maxZoom)) },
    zoomOut: { enabled: zoom > 1, run: () => t.setZoom(clampZoom(zoom / zoomFactor, maxZoom)) },
    fit: { enabled: true, run: () => t.setZoom(1) },
  };
}

// The timeline's zoom and the width it is measured against.
export function useTimelineZoom(total: number) {
  const [zoom, setZoom] = useState(1);
  const [timelineWidth, setTimelineWidth] = useState(0);
  return { zoom, maxZoom: maxZoomOf(total, timelineWidth), setZoom, setTimelineWidth };
}

// The keys whose command names another action; the rest name their action.
const actionOfKey: Partial<Record<VideoEditorCommand["name"], keyof VideoActions>> = {
  home: "toStart",
  end: "toEnd",
  delete: "cut",
  escape: "clearSelection",
};

// Runs the action a key stands for; a key whose action cannot run now is left to the page.
export function runKeyCommand(actions: VideoActions, command: VideoEditorCommand): boolean {
  const id = actionOfKey[command.name] ?? command.name;
  if (!(id in actions)) return false;
  const action = actions[id as keyof VideoActions];
  if (!action.enabled) return false;
  if (command.name === "step") actions.step.run(command.ms);
  else (action as VideoAction).run();
  return true;
}

// One window listener for the editor's life that runs the registry of the moment; the revert
// dialog, while open, has the keys.
export function useVideoEditorKeys(actions: VideoActions, reverting: boolean): void {
  const latest = useRef({ actions, reverting });
  latest.current = { actions, reverting };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const command = videoEditorCommand(e, {
        ...keyTarget(e.target),
        modal: editorModalOpen() || latest.current.reverting,
        cameraSelected: false,
        hasCamera: false,
      });
      if (command && runKeyCommand(latest.current.actions, command)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
