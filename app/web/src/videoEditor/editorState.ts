// The video editor's state and its one reducer: the project history with a drag's draft, the
// annotation toolkit fed with what shows at the playhead, the playhead, and the selections.
import type { CameraLayer, RecordingLayers, Rect } from "../ipc/bindings";
import {
  type AnnotationAction,
  type AnnotationEditorState,
  annotationReducer,
  canUndo,
  initialEditorState,
} from "../keyLetter/editor";
import { type Annotation, newHistory, nextIdAfter, type TextMeasure } from "../keyLetter/model";
import {
  deleteRange,
  hideCamera,
  markIn,
  markOut,
  restoreCut,
  selectRange,
  showCamera,
  sourcePieces,
  trimCameraOff,
} from "./cuts";
import { layersEqual } from "./layers";
import { addOverlay, compactLanes, newSpan, placeOverlay, shiftLane, trimOverlay, visibleAt } from "./overlays";
import { freshProject, isUnedited, type VideoEditProject } from "./project";
import { firstStart, sourceToOutput, type Span, totalOf } from "./time";

export const historyDepth = 100;

export interface ProjectHistory {
  past: VideoEditProject[];
  present: VideoEditProject;
  future: VideoEditProject[];
}

export interface VideoEditorState {
  history: ProjectHistory;
  draft: VideoEditProject | null;
  annotation: AnnotationEditorState;
  // the playhead, in source milliseconds
  at: number;
  // a range in output time
  selection: Span | null;
  cameraOff: number | null;
  area: Rect;
}

export type VideoEditorAction =
  | { type: "seek"; time: number }
  | { type: "selectRange"; start: number; end: number }
  | { type: "clearSelection" }
  | { type: "markIn" }
  | { type: "markOut" }
  | { type: "deleteRange"; range?: Span }
  | { type: "restoreCut"; index: number }
  | { type: "annotation"; action: AnnotationAction }
  | { type: "moveOverlay"; id: string; span: Span; lane: number }
  | { type: "trimOverlay"; id: string; edge: "start" | "end"; time: number }
  | { type: "selectOverlay"; id: string | null }
  | { type: "deleteOverlay"; id: string }
  | { type: "shiftOverlayLane"; step: -1 | 1 }
  | { type: "layers"; layers: RecordingLayers }
  | { type: "dragLayers"; layers: RecordingLayers }
  | { type: "hideCamera" }
  | { type: "showCamera" }
  | { type: "selectCameraOff"; index: number | null }
  | { type: "trimCameraOff"; index: number; edge: "start" | "end"; time: number }
  | { type: "revert" }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "settle" }
  | { type: "endDrag" }
  | { type: "cancelDrag" };

export const shownProject = (state: VideoEditorState) => state.draft ?? state.history.present;

const sameList = (a: Annotation[], b: Annotation[]) => a.length === b.length && a.every((item, i) => item === b[i]);
const allAnnotations = (project: VideoEditProject) => project.overlays.map((o) => o.annotation);

// The toolkit holds only what shows at the playhead; when that set changes its history starts
// again there, so its undo never reaches across time. Ids keep counting over the whole project.
function syncToolkit(state: VideoEditorState): VideoEditorState {
  const project = shownProject(state);
  const visible = visibleAt(project.overlays, state.at, project.durationMs);
  const toolkit = state.annotation;
  const nextId = Math.max(toolkit.nextId, nextIdAfter(allAnnotations(project)));
  if (sameList(visible, toolkit.history.present))
    return nextId === toolkit.nextId ? state : { ...state, annotation: { ...toolkit, nextId } };
  const selectedId = visible.some((a) => a.id === toolkit.selectedId) ? toolkit.selectedId : null;
  return {
    ...state,
    annotation: { ...toolkit, history: newHistory(visible), gesture: { kind: "none" }, selectedId, nextId },
  };
}

export function initialVideoEditorState(project: VideoEditProject, area: Rect): VideoEditorState {
  return syncToolkit({
    history: { past: [], present: project, future: [] },
    draft: null,
    annotation: initialEditorState([]),
    at: firstStart(project.segments),
    selection: null,
    cameraOff: null,
    area,
  });
}

function push(state: VideoEditorState, project: VideoEditProject): VideoEditorState {
  const { history } = state;
  if (project === history.present) return { ...state, draft: null };
  return {
    ...state,
    draft: null,
    history: { past: [...history.past, history.present].slice(-historyDepth), present: project, future: [] },
  };
}

// A drag back where it started leaves no draft, so its release makes no history step.
const withDraft = (state: VideoEditorState, draft: VideoEditProject): VideoEditorState =>
  draft === state.history.present ? (state.draft ? { ...state, draft: null } : state) : { ...state, draft };

const withOverlays = (project: VideoEditProject, overlays: VideoEditProject["overlays"]) =>
  overlays === project.overlays ? project : { ...project, overlays };

function foldDraft(state: VideoEditorState): VideoEditorState {
  if (!state.draft) return state;
  return push(state, withOverlays(state.draft, compactLanes(state.draft.overlays)));
}

// A change of the toolkit's document becomes one project step: changed records keep their span
// and row, removed ones go, new ones get a span from the playhead.
function foldAnnotations(
  state: VideoEditorState,
  before: Annotation[],
  toolkit: AnnotationEditorState,
): VideoEditorState {
  const after = toolkit.history.present;
  if (after === before) return { ...state, annotation: toolkit };
  const project = state.history.present;
  const byId = new Map(after.map((a) => [a.id, a]));
  const shown = new Set(before.map((a) => a.id));
  let overlays = project.overlays.flatMap((o) => {
    if (!shown.has(o.annotation.id)) return [o];
    const now = byId.get(o.annotation.id);
    if (!now) return [];
    return [now === o.annotation ? o : { ...o, annotation: now }];
  });
  for (const a of after) {
    if (!shown.has(a.id) && !project.overlays.some((o) => o.annotation.id === a.id))
      overlays = addOverlay(overlays, a, newSpan(state.at, project.durationMs));
  }
  const next = push(state, withOverlays(project, compactLanes(overlays)));
  return { ...next, annotation: { ...toolkit, history: newHistory(after) } };
}

function settle(state: VideoEditorState, measure: TextMeasure): VideoEditorState {
  let s = foldDraft(state);
  let toolkit = s.annotation;
  if (toolkit.gesture.kind !== "none") toolkit = annotationReducer(toolkit, { type: "pointerUp" }, measure, s.area);
  if (toolkit.text) toolkit = annotationReducer(toolkit, { type: "commitText" }, measure, s.area);
  if (toolkit !== s.annotation) s = foldAnnotations(s, s.annotation.history.present, toolkit);
  return s;
}

const deselectAnnotation = (state: VideoEditorState): VideoEditorState =>
  state.annotation.selectedId === null ? state : { ...state, annotation: { ...state.annotation, selectedId: null } };

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

function withSelection(state: VideoEditorState, selection: Span | null): VideoEditorState {
  const s = { ...state, selection };
  return selection ? deselectAnnotation({ ...s, cameraOff: null }) : s;
}

function withCamera(project: VideoEditProject, change: (camera: CameraLayer) => CameraLayer): VideoEditProject {
  const camera = project.layers?.camera;
  if (!project.layers || !camera) return project;
  return { ...project, layers: { ...project.layers, camera: change(camera) } };
}

function withHidden(project: VideoEditProject, hidden: CameraLayer["hidden"]): VideoEditProject {
  return withCamera(project, (camera) => {
    const { hidden: _old, ...rest } = camera;
    return hidden && hidden.length > 0 ? { ...rest, hidden } : rest;
  });
}

function stepHistory(state: VideoEditorState, direction: "undo" | "redo"): VideoEditorState {
  const { past, present, future } = state.history;
  let history: ProjectHistory;
  if (direction === "undo") {
    if (past.length === 0) return state;
    history = { past: past.slice(0, -1), present: past[past.length - 1]!, future: [present, ...future] };
  } else {
    if (future.length === 0) return state;
    history = { past: [...past, present], present: future[0]!, future: future.slice(1) };
  }
  const next = history.present;
  return {
    ...state,
    history,
    selection: next.segments === present.segments ? state.selection : null,
    cameraOff: layersEqual(next.layers, present.layers) ? state.cameraOff : null,
  };
}

function reduce(state: VideoEditorState, action: VideoEditorAction, measure: TextMeasure): VideoEditorState {
  const project = state.history.present;
  const total = totalOf(project.segments);
  const playheadOut = () => sourceToOutput(project.segments, state.at);
  switch (action.type) {
    case "seek":
      return { ...settle(state, measure), at: clamp(action.time, 0, project.durationMs) };
    case "selectRange":
      return withSelection(state, selectRange(action.start, action.end, total));
    case "clearSelection":
      return state.selection ? { ...state, selection: null } : state;
    case "markIn":
      return withSelection(state, markIn(state.selection, playheadOut(), total));
    case "markOut":
      return withSelection(state, markOut(state.selection, playheadOut(), total));
    case "deleteRange": {
      const s = settle(state, measure);
      const range = action.range ?? s.selection;
      const present = s.history.present;
      const cut = range ? deleteRange(present.segments, present.overlays, range, s.at) : null;
      if (!cut) return s;
      const next = push(s, { ...present, segments: cut.segments, overlays: cut.overlays });
      const kept = cut.overlays.some((o) => o.annotation.id === s.annotation.selectedId);
      const cleared = { ...next, at: cut.at, selection: null, cameraOff: null };
      return kept ? cleared : deselectAnnotation(cleared);
    }
    case "restoreCut": {
      const s = settle(state, measure);
      const present = s.history.present;
      const segments = restoreCut(present.segments, action.index, present.durationMs);
      if (segments === present.segments) return s;
      return { ...push(s, { ...present, segments }), selection: null, cameraOff: null };
    }
    case "annotation": {
      if (action.action.type === "undo") return reduce(state, { type: "undo" }, measure);
      if (action.action.type === "redo") return reduce(state, { type: "redo" }, measure);
      const s = foldDraft(state);
      return foldAnnotations(
        s,
        s.annotation.history.present,
        annotationReducer(s.annotation, action.action, measure, s.area),
      );
    }
    case "moveOverlay": {
      const overlays = placeOverlay(project.overlays, action.id, action.span, action.lane, project.durationMs);
      return withDraft(state, withOverlays(project, overlays));
    }
    case "trimOverlay": {
      const overlays = trimOverlay(project.overlays, action.id, action.edge, action.time, project.durationMs);
      return withDraft(state, withOverlays(project, overlays));
    }
    case "selectOverlay": {
      if (action.id === null) return deselectAnnotation(state);
      const s = settle(state, measure);
      const own = s.history.present.overlays.find((o) => o.annotation.id === action.id);
      if (!own) return s;
      const inside = own.span.start <= s.at && s.at < own.span.end;
      const moved = syncToolkit({ ...s, selection: null, cameraOff: null, at: inside ? s.at : own.span.start });
      return { ...moved, annotation: { ...moved.annotation, selectedId: action.id } };
    }
    case "deleteOverlay": {
      const s = settle(state, measure);
      const present = s.history.present;
      const overlays = present.overlays.filter((o) => o.annotation.id !== action.id);
      if (overlays.length === present.overlays.length) return s;
      const next = push(s, { ...present, overlays: compactLanes(overlays) });
      return next.annotation.selectedId === action.id ? deselectAnnotation(next) : next;
    }
    case "shiftOverlayLane": {
      const s = settle(state, measure);
      const id = s.annotation.selectedId;
      if (id === null) return s;
      const present = s.history.present;
      return push(s, withOverlays(present, shiftLane(present.overlays, id, action.step)));
    }
    case "layers": {
      const s = settle(state, measure);
      const present = s.history.present;
      // a plain movie has no layers to edit
      if (!present.layers || layersEqual(present.layers, action.layers)) return s;
      return push(s, { ...present, layers: action.layers });
    }
    case "dragLayers":
      if (!project.layers) return state;
      return {
        ...state,
        draft: layersEqual(project.layers, action.layers) ? null : { ...project, layers: action.layers },
      };
    case "hideCamera": {
      const s = settle(state, measure);
      const present = s.history.present;
      const camera = present.layers?.camera;
      if (!camera || !s.selection) return s;
      const hidden = hideCamera(camera.hidden ?? [], sourcePieces(present.segments, s.selection));
      return hidden ? push(s, withHidden(present, hidden)) : s;
    }
    case "showCamera": {
      const s = settle(state, measure);
      const present = s.history.present;
      const camera = present.layers?.camera;
      if (!camera) return s;
      const current = camera.hidden ?? [];
      if (s.cameraOff !== null && current[s.cameraOff]) {
        return {
          ...push(
            s,
            withHidden(
              present,
              current.filter((_, i) => i !== s.cameraOff),
            ),
          ),
          cameraOff: null,
        };
      }
      if (!s.selection) return s;
      const hidden = showCamera(current, sourcePieces(present.segments, s.selection));
      return hidden ? push(s, withHidden(present, hidden)) : s;
    }
    case "selectCameraOff": {
      const range = action.index === null ? undefined : project.layers?.camera?.hidden?.[action.index];
      if (!range) return state.cameraOff === null ? state : { ...state, cameraOff: null };
      const inside = range.startMs <= state.at && state.at < range.endMs;
      return deselectAnnotation({
        ...state,
        selection: null,
        cameraOff: action.index,
        at: inside ? state.at : range.startMs,
      });
    }
    case "trimCameraOff": {
      const hidden = project.layers?.camera?.hidden;
      if (!hidden?.[action.index]) return state;
      const trimmed = trimCameraOff(hidden, action.index, action.edge, action.time, project.durationMs);
      const same = trimmed.every((r, i) => r.startMs === hidden[i]!.startMs && r.endMs === hidden[i]!.endMs);
      return withDraft(state, same ? project : withHidden(project, trimmed));
    }
    case "revert": {
      const s = settle(state, measure);
      if (isUnedited(s.history.present)) return s;
      const present = s.history.present;
      return deselectAnnotation({
        ...push(s, freshProject(present.durationMs, present.originalLayers)),
        selection: null,
        cameraOff: null,
      });
    }
    case "undo":
      return stepHistory(settle(state, measure), "undo");
    case "redo":
      return stepHistory(settle(state, measure), "redo");
    case "settle":
      return settle(state, measure);
    case "endDrag":
      return foldDraft(state);
    case "cancelDrag":
      return state.draft ? { ...state, draft: null } : state;
  }
}

export function videoEditorReducer(
  state: VideoEditorState,
  action: VideoEditorAction,
  measure: TextMeasure,
): VideoEditorState {
  const next = reduce(state, action, measure);
  return next === state ? state : syncToolkit(next);
}

// Undo also drops an open text box's change; redo waits until that box is closed. The toolkit's
// own history always restarts after a change, so its undo tells only of the text box.
export const canUndoEdit = (state: VideoEditorState) => canUndo(state.annotation) || state.history.past.length > 0;
export const canRedoEdit = (state: VideoEditorState) => !canUndo(state.annotation) && state.history.future.length > 0;
