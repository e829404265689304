// The video editor's user commands, one registry: each action says whether it can run now and
// how it runs. Keys, the transport bar and the title bar all run these, so a key does what its
// button does, and nothing while the button is disabled.
import { useEffect, useRef, useState } from "react";
import { editorModalOpen } from "../editorChrome/editorChrome";
import { type RecordingLayers, runKeyCommand, type UserAction } from "../ipc";
import type { AnnotationEditorState } from "../keyLetter/editor";
import type { AnnotationTool } from "../keyLetter/model";
import type { CameraButton } from "./cameraButton";
import { canRedoEdit, canUndoEdit, type VideoEditorAction, type VideoEditorState } from "./editorState";
import type { VideoEditorStore } from "./editorStore";
import { keyTarget, videoEditorCommand } from "./keys";
import { logicalFrame, moveCameraBy, panFraming } from "./layers";
import {
  type EditingSpace,
  firstStart,
  lastPlayable,
  outputToSource,
  sourceToOutput,
  type Span,
  totalOf,
} from "./time";
import { clampZoom, maxZoomOf, zoomFactor } from "./timeline";
import type { PreviewTransport } from "./transport";

export type VideoAction<Args extends unknown[] = []> = UserAction<Args>;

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

// The stage's actions: the drawing tools, the selected annotation, the camera-off range and the
// selected camera. Their keys are taken before the editor's, which get what these leave.
export interface StageActions {
  setTool: VideoAction<[tool: AnnotationTool]>;
  shiftLane: VideoAction<[step: -1 | 1]>;
  // turns the camera back on in the selected camera-off range
  showCameraOff: VideoAction;
  deleteOverlay: VideoAction;
  deselectOverlay: VideoAction;
  toggleCamera: VideoAction;
  // leaves framing, or lets go of the camera
  releaseCamera: VideoAction;
  hideCamera: VideoAction;
  moveCamera: VideoAction<[dx: number, dy: number]>;
}

export interface StageActionTargets {
  toolkit: AnnotationEditorState;
  selection: Span | null;
  cameraOff: number | null;
  layers: RecordingLayers | null;
  cameraButton: CameraButton | null;
  framing: boolean;
  space: EditingSpace;
  sourceAspect: number;
  edit: (action: VideoEditorAction) => void;
  leaveFraming: () => void;
  deselectCamera: () => void;
}

export function videoStageActions(t: StageActionTargets): StageActions {
  const { layers, edit } = t;
  const camera = layers?.camera ?? null;
  const selectedId = t.toolkit.selectedId;
  // an annotation counts as selected only with no time range or camera-off range selected
  const overlay = !t.selection && t.cameraOff === null ? selectedId : null;
  const cameraAction = t.cameraButton?.action ?? null;
  const setCamera = (next: NonNullable<RecordingLayers["camera"]>) => {
    if (layers) edit({ type: "layers", layers: { ...layers, camera: next } });
  };
  return {
    setTool: { enabled: true, run: (tool) => edit({ type: "annotation", action: { type: "setTool", tool } }) },
    shiftLane: { enabled: selectedId !== null, run: (step) => edit({ type: "shiftOverlayLane", step }) },
    showCameraOff: { enabled: !t.selection && t.cameraOff !== null, run: () => edit({ type: "showCamera" }) },
    deleteOverlay: {
      enabled: overlay !== null,
      run: () => {
        if (overlay !== null) edit({ type: "deleteOverlay", id: overlay });
      },
    },
    deselectOverlay: { enabled: overlay !== null, run: () => edit({ type: "selectOverlay", id: null }) },
    toggleCamera: {
      enabled: cameraAction !== null,
      run: () => {
        if (cameraAction) edit({ type: cameraAction });
      },
    },
    releaseCamera: { enabled: camera !== null, run: () => (t.framing ? t.leaveFraming() : t.deselectCamera()) },
    hideCamera: {
      enabled: camera !== null,
      run: () => {
        if (camera) setCamera({ ...camera, visible: false });
        t.deselectCamera();
      },
    },
    moveCamera: {
      enabled: camera !== null,
      run: (dx, dy) => {
        if (!camera) return;
        setCamera(
          t.framing
            ? panFraming(camera, dx, dy, logicalFrame(camera, t.space, t.sourceAspect), t.sourceAspect)
            : moveCameraBy(camera, dx, dy, t.space, t.sourceAspect),
        );
      },
    },
  };
}

// The timeline's zoom and the width it is measured against.
export function useTimelineZoom(total: number) {
  const [zoom, setZoom] = useState(1);
  const [timelineWidth, setTimelineWidth] = useState(0);
  return { zoom, maxZoom: maxZoomOf(total, timelineWidth), setZoom, setTimelineWidth };
}

// The keys of the moment: the editor's registry and the stage's, with what the stage's keys depend on.
export interface VideoEditorKeys {
  actions: VideoActions;
  stage: StageActions;
  // the camera box is showing and selected
  cameraSelected: boolean;
  hasCamera: boolean;
  // the revert dialog, while open, has the editor's keys
  reverting: boolean;
}

// One key handler for the editor's life. The stage's actions take their keys on the document
// while capturing, before the page sees them (a camera drag's own keys on the window come first);
// the editor's take what reaches the window.
export function useVideoEditorKeys(keys: VideoEditorKeys): void {
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = latest.current;
      const stage = e.currentTarget === document;
      if (stage && e.defaultPrevented) return;
      const command = videoEditorCommand(e, {
        ...keyTarget(e.target),
        modal: editorModalOpen() || (!stage && k.reverting),
        cameraSelected: stage && k.cameraSelected,
        hasCamera: stage && k.hasCamera,
      });
      if (!command || !runKeyCommand<VideoActions & StageActions>(stage ? k.stage : k.actions, command)) return;
      e.preventDefault();
      if (stage) e.stopImmediatePropagation();
    };
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}
