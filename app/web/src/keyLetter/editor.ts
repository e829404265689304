// The editing of annotations as one pure function of the state and an action, with its undo
// history; and the session that a page holds around it.
import type { Rect } from "../ipc/bindings";
import {
  type Annotation,
  annotationAtPoint,
  type AnnotationHistory,
  type AnnotationKind,
  type AnnotationStyle,
  type AnnotationTool,
  annotationBounds,
  clampPoint,
  containsPoint,
  defaultStyle,
  defaultVariants,
  idOf,
  keepInside,
  lineHeightFactor,
  newHistory,
  nextIdAfter,
  paddedBounds,
  type Point,
  pushHistory,
  redoHistory,
  right,
  bottom,
  samplingDistance,
  shortestArrow,
  shrinkRect,
  sizeMeasures,
  smallestShape,
  strokePadding,
  textBounds,
  type TextMeasure,
  type ToolVariants,
  translateAnnotation,
  undoHistory,
} from "./model";

export interface TextDraft {
  id: string;
  anchor: Point;
  at: Point;
  text: string;
  style: AnnotationStyle;
}

export type Gesture =
  | { kind: "none" }
  | { kind: "drawing"; anchor: Point; draft: Annotation }
  | { kind: "moving"; from: Point; original: Annotation; current: Annotation };

export interface AnnotationEditorState {
  tool: AnnotationTool;
  style: AnnotationStyle;
  variants: ToolVariants;
  history: AnnotationHistory;
  selectedId: string | null;
  gesture: Gesture;
  text: TextDraft | null;
  nextId: number;
}

export type AnnotationAction =
  | { type: "setTool"; tool: AnnotationTool }
  | { type: "setStyle"; style: Partial<AnnotationStyle> }
  | { type: "setVariant"; variant: Partial<ToolVariants> }
  | { type: "pointerDown"; point: Point }
  | { type: "pointerMove"; point: Point; constrain: boolean }
  | { type: "pointerUp" }
  | { type: "pointerCancel" }
  | { type: "deleteAt"; point: Point }
  | { type: "editTextAt"; point: Point }
  | { type: "deselect" }
  | { type: "deleteSelected" }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "typeText"; text: string }
  | { type: "commitText" }
  | { type: "cancelText" };

export type AnnotationDispatch = (action: AnnotationAction) => void;

const none: Gesture = { kind: "none" };

export function initialEditorState(annotations: Annotation[] = []): AnnotationEditorState {
  return {
    tool: "select",
    style: defaultStyle,
    variants: defaultVariants,
    history: newHistory(annotations),
    selectedId: null,
    gesture: none,
    text: null,
    nextId: nextIdAfter(annotations),
  };
}

const isBlank = (text: string) => text.trim() === "";

function adoptStyle(state: AnnotationEditorState, a: Annotation): AnnotationEditorState {
  if (a.kind === "pixelate") return state;
  let variants = state.variants;
  if (a.kind === "arrow") variants = { ...variants, arrow: a.head };
  if (a.kind === "rect" || a.kind === "ellipse") variants = { ...variants, shape: a.kind };
  return { ...state, style: { color: a.color, size: a.size }, variants };
}

function replace(list: Annotation[], a: Annotation): Annotation[] {
  const at = list.findIndex((item) => item.id === a.id);
  if (at < 0) return [...list, a];
  const next = list.slice();
  next[at] = a;
  return next;
}

// Removing a step numbers the remaining steps 1, 2, 3, ... in the order of their numbers.
function remove(list: Annotation[], id: string): Annotation[] {
  const removed = list.find((a) => a.id === id);
  const rest = list.filter((a) => a.id !== id);
  if (removed?.kind !== "step") return rest;
  const order = rest
    .filter((a) => a.kind === "step")
    .sort((a, b) => (a as { number: number }).number - (b as { number: number }).number);
  const numbers = new Map(order.map((a, i) => [a.id, i + 1]));
  return rest.map((a) =>
    a.kind === "step" && a.number !== numbers.get(a.id) ? { ...a, number: numbers.get(a.id)! } : a,
  );
}

function shiftInside(a: Annotation, clip: Rect | undefined, measure: TextMeasure): Annotation {
  if (!clip) return a;
  const shift = keepInside(paddedBounds(a, measure), clip, 0, 0);
  return shift.x === 0 && shift.y === 0 ? a : translateAnnotation(a, shift.x, shift.y);
}

function placeDraft(draft: TextDraft, clip: Rect | undefined, measure: TextMeasure): TextDraft {
  if (!clip) return { ...draft, at: draft.anchor };
  const shift = keepInside(textBounds(draft.anchor, draft.text, draft.style.size, measure), clip, 0, 0);
  return { ...draft, at: { x: draft.anchor.x + shift.x, y: draft.anchor.y + shift.y } };
}

function draftDiffers(draft: TextDraft, list: Annotation[]): boolean {
  const stored = list.find((a) => a.id === draft.id);
  if (isBlank(draft.text)) return stored !== undefined;
  if (!stored || stored.kind !== "text") return true;
  return (
    stored.text !== draft.text ||
    stored.at.x !== draft.at.x ||
    stored.at.y !== draft.at.y ||
    stored.color !== draft.style.color ||
    stored.size !== draft.style.size
  );
}

function editText(state: AnnotationEditorState, a: Annotation & { kind: "text" }): AnnotationEditorState {
  const adopted = adoptStyle(state, a);
  return {
    ...adopted,
    selectedId: a.id,
    gesture: none,
    text: { id: a.id, anchor: a.at, at: a.at, text: a.text, style: { color: a.color, size: a.size } },
  };
}

function commitText(state: AnnotationEditorState): AnnotationEditorState {
  const draft = state.text;
  if (!draft) return state;
  let history = state.history;
  if (draftDiffers(draft, history.present)) {
    const list = isBlank(draft.text)
      ? remove(history.present, draft.id)
      : replace(history.present, {
          kind: "text",
          id: draft.id,
          at: draft.at,
          text: draft.text,
          color: draft.style.color,
          size: draft.style.size,
        });
    history = pushHistory(history, list);
  }
  return { ...state, history, text: null, selectedId: isBlank(draft.text) ? null : draft.id };
}

function kindOfTool(state: AnnotationEditorState): AnnotationKind | null {
  switch (state.tool) {
    case "select":
      return null;
    case "shape":
      return state.variants.shape;
    default:
      return state.tool;
  }
}

// Scales `q` towards `anchor` along their line just enough to lie inside `area`.
function pullIn(anchor: Point, q: Point, area: Rect | undefined): Point {
  if (!area) return q;
  let t = 1;
  const limit = (a: number, v: number, low: number, high: number) => {
    if (v > high && v !== a) t = Math.min(t, (high - a) / (v - a));
    if (v < low && v !== a) t = Math.min(t, (low - a) / (v - a));
  };
  limit(anchor.x, q.x, area.x, right(area));
  limit(anchor.y, q.y, area.y, bottom(area));
  t = Math.max(0, t);
  return { x: anchor.x + t * (q.x - anchor.x), y: anchor.y + t * (q.y - anchor.y) };
}

const sign = (v: number) => (v < 0 ? -1 : 1);

function spanned(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

function drawTo(
  draft: Annotation,
  anchor: Point,
  point: Point,
  constrain: boolean,
  clip: Rect | undefined,
): Annotation {
  const area = clip && draft.kind !== "pixelate" ? shrinkRect(clip, strokePadding(draft.kind, draft.size)) : clip;
  const p = area ? clampPoint(point, area) : point;
  switch (draft.kind) {
    case "rect":
    case "ellipse":
    case "pixelate": {
      if (!constrain) return { ...draft, rect: spanned(anchor, p) };
      const dx = point.x - anchor.x;
      const dy = point.y - anchor.y;
      const side = Math.max(Math.abs(dx), Math.abs(dy));
      return {
        ...draft,
        rect: spanned(anchor, pullIn(anchor, { x: anchor.x + sign(dx) * side, y: anchor.y + sign(dy) * side }, area)),
      };
    }
    case "arrow": {
      if (!constrain) return { ...draft, to: p };
      const distance = Math.hypot(point.x - draft.from.x, point.y - draft.from.y);
      const angle =
        Math.round(Math.atan2(point.y - draft.from.y, point.x - draft.from.x) / (Math.PI / 4)) * (Math.PI / 4);
      const snapped = { x: draft.from.x + distance * Math.cos(angle), y: draft.from.y + distance * Math.sin(angle) };
      return { ...draft, to: pullIn(draft.from, snapped, area) };
    }
    case "pen":
    case "highlighter": {
      const last = draft.points[draft.points.length - 1]!;
      return Math.hypot(p.x - last.x, p.y - last.y) >= samplingDistance
        ? { ...draft, points: [...draft.points, p] }
        : draft;
    }
    case "step":
    case "text":
      return { ...draft, at: p };
  }
}

function isValidDrawing(a: Annotation): boolean {
  switch (a.kind) {
    case "rect":
    case "ellipse":
    case "pixelate":
      return a.rect.width >= smallestShape && a.rect.height >= smallestShape;
    case "arrow":
      return Math.hypot(a.to.x - a.from.x, a.to.y - a.from.y) >= shortestArrow;
    case "pen":
    case "highlighter":
      return a.points.length >= 2;
    default:
      return true;
  }
}

const sameAnnotation = (a: Annotation, b: Annotation) => a === b || JSON.stringify(a) === JSON.stringify(b);

function pointerUp(state: AnnotationEditorState): AnnotationEditorState {
  const gesture = state.gesture;
  if (gesture.kind === "drawing" && isValidDrawing(gesture.draft)) {
    return { ...state, gesture: none, history: pushHistory(state.history, [...state.history.present, gesture.draft]) };
  }
  if (gesture.kind === "moving" && !sameAnnotation(gesture.current, gesture.original)) {
    return {
      ...state,
      gesture: none,
      history: pushHistory(state.history, replace(state.history.present, gesture.current)),
    };
  }
  return gesture.kind === "none" ? state : { ...state, gesture: none };
}

function newDraft(state: AnnotationEditorState, kind: AnnotationKind, at: Point): Annotation {
  const id = idOf(state.nextId);
  const { color, size } = state.style;
  switch (kind) {
    case "rect":
    case "ellipse":
      return { kind, id, color, size, rect: { x: at.x, y: at.y, width: 0, height: 0 } };
    case "pixelate":
      return { kind, id, rect: { x: at.x, y: at.y, width: 0, height: 0 } };
    case "arrow":
      return { kind, id, color, size, from: at, to: at, head: state.variants.arrow };
    case "pen":
    case "highlighter":
      return { kind, id, color, size, points: [at] };
    case "step": {
      const largest = Math.max(0, ...state.history.present.map((a) => (a.kind === "step" ? a.number : 0)));
      return { kind, id, color, size, at, number: largest + 1 };
    }
    case "text":
      return { kind, id, at, text: "", color, size };
  }
}

function pointerDown(
  state: AnnotationEditorState,
  point: Point,
  measure: TextMeasure,
  clip: Rect | undefined,
): AnnotationEditorState {
  if (clip && !containsPoint(clip, point)) return commitText(state);
  const s = commitText(state);
  const list = s.history.present;
  const kind = kindOfTool(s);
  if (kind === null) {
    const hit = annotationAtPoint(list, point, measure);
    if (!hit) return { ...s, selectedId: null };
    return {
      ...adoptStyle(s, hit),
      selectedId: hit.id,
      gesture: { kind: "moving", from: point, original: hit, current: hit },
    };
  }
  const start = clip ? clampPoint(point, shrinkRect(clip, strokePadding(kind, s.style.size))) : point;
  if (kind === "text") {
    const hit = annotationAtPoint(list, start, measure);
    if (hit?.kind === "text") return editText(s, hit);
    const half = (sizeMeasures[s.style.size].font * lineHeightFactor) / 2;
    const anchor = { x: start.x, y: start.y - half };
    const draft = placeDraft({ id: idOf(s.nextId), anchor, at: anchor, text: "", style: s.style }, clip, measure);
    return { ...s, nextId: s.nextId + 1, text: draft, selectedId: null, gesture: none };
  }
  const draft = newDraft(s, kind, start);
  return { ...s, nextId: s.nextId + 1, selectedId: null, gesture: { kind: "drawing", anchor: start, draft } };
}

function selectedAnnotation(state: AnnotationEditorState): Annotation | undefined {
  return state.selectedId === null ? undefined : state.history.present.find((a) => a.id === state.selectedId);
}

function toolMatches(tool: AnnotationTool, a: Annotation | undefined): boolean {
  if (!a) return false;
  if (tool === "shape") return a.kind === "rect" || a.kind === "ellipse";
  return tool === a.kind;
}

function stepHistory(
  state: AnnotationEditorState,
  step: (h: AnnotationHistory) => AnnotationHistory,
): AnnotationEditorState {
  const s = commitText(state);
  const history = step(s.history);
  const next = { ...s, history, gesture: none };
  const kept = s.selectedId === null ? undefined : history.present.find((a) => a.id === s.selectedId);
  return kept ? { ...adoptStyle(next, kept), selectedId: kept.id } : { ...next, selectedId: null };
}

export function annotationReducer(
  state: AnnotationEditorState,
  action: AnnotationAction,
  measure: TextMeasure,
  clip?: Rect,
): AnnotationEditorState {
  switch (action.type) {
    case "setTool": {
      const s = commitText(state);
      const keep = action.tool === "select" || toolMatches(action.tool, selectedAnnotation(s));
      return { ...s, tool: action.tool, selectedId: keep ? s.selectedId : null, gesture: none };
    }
    case "setStyle": {
      const style = { ...state.style, ...action.style };
      if (state.text) return { ...state, style, text: placeDraft({ ...state.text, style }, clip, measure) };
      const s = { ...pointerUp(state), style };
      const selected = selectedAnnotation(s);
      if (!selected || selected.kind === "pixelate" || (selected.color === style.color && selected.size === style.size))
        return s;
      const changed = shiftInside({ ...selected, color: style.color, size: style.size }, clip, measure);
      return { ...s, history: pushHistory(s.history, replace(s.history.present, changed)) };
    }
    case "setVariant": {
      const s = { ...pointerUp(state), variants: { ...state.variants, ...action.variant } };
      const selected = selectedAnnotation(s);
      let changed: Annotation | undefined;
      if (selected?.kind === "arrow" && action.variant.arrow !== undefined && selected.head !== action.variant.arrow) {
        changed = { ...selected, head: action.variant.arrow };
      } else if (
        (selected?.kind === "rect" || selected?.kind === "ellipse") &&
        action.variant.shape !== undefined &&
        selected.kind !== action.variant.shape
      ) {
        changed = { ...selected, kind: action.variant.shape };
      }
      if (!changed) return s;
      return { ...s, history: pushHistory(s.history, replace(s.history.present, shiftInside(changed, clip, measure))) };
    }
    case "pointerDown":
      return pointerDown(state, action.point, measure, clip);
    case "pointerMove": {
      const g = state.gesture;
      if (g.kind === "moving") {
        let offset = { x: action.point.x - g.from.x, y: action.point.y - g.from.y };
        if (clip) offset = keepInside(paddedBounds(g.original, measure), clip, offset.x, offset.y);
        return { ...state, gesture: { ...g, current: translateAnnotation(g.original, offset.x, offset.y) } };
      }
      if (g.kind === "drawing")
        return { ...state, gesture: { ...g, draft: drawTo(g.draft, g.anchor, action.point, action.constrain, clip) } };
      return state;
    }
    case "pointerUp":
      return pointerUp(state);
    case "pointerCancel":
      return state.gesture.kind === "none" ? state : { ...state, gesture: none };
    case "deleteAt": {
      if (clip && !containsPoint(clip, action.point)) return state;
      const hit = annotationAtPoint(state.history.present, action.point, measure);
      if (!hit) return state;
      return {
        ...state,
        history: pushHistory(state.history, remove(state.history.present, hit.id)),
        gesture: none,
        text: state.text?.id === hit.id ? null : state.text,
        selectedId: state.selectedId === hit.id ? null : state.selectedId,
      };
    }
    case "editTextAt": {
      if (clip && !containsPoint(clip, action.point)) return state;
      const s = commitText(state);
      const hit = annotationAtPoint(s.history.present, action.point, measure);
      return hit?.kind === "text" ? editText(s, hit) : s;
    }
    case "deselect":
      return state.selectedId === null ? state : { ...state, selectedId: null };
    case "deleteSelected": {
      const id = state.text?.id ?? state.selectedId;
      if (id === null) return state.gesture.kind === "none" ? state : { ...state, gesture: none };
      const stored = state.history.present.some((a) => a.id === id);
      const history = stored ? pushHistory(state.history, remove(state.history.present, id)) : state.history;
      return { ...state, history, gesture: none, text: null, selectedId: null };
    }
    case "undo":
      return stepHistory(state, undoHistory);
    case "redo":
      return stepHistory(state, redoHistory);
    case "typeText":
      return state.text ? { ...state, text: placeDraft({ ...state.text, text: action.text }, clip, measure) } : state;
    case "commitText":
      return commitText(state);
    case "cancelText": {
      if (!state.text) return state;
      const s = { ...state, text: null };
      const selected = selectedAnnotation(s);
      return selected ? adoptStyle(s, selected) : s;
    }
  }
}

// The list as it would be after finishing the gesture and committing the text.
export function settledAnnotations(state: AnnotationEditorState): Annotation[] {
  return commitText(pointerUp(state)).history.present;
}

export function visibleAnnotations(state: AnnotationEditorState): Annotation[] {
  const g = state.gesture;
  let list = state.history.present;
  if (g.kind === "moving") list = list.map((a) => (a.id === g.current.id ? g.current : a));
  if (g.kind === "drawing") list = [...list, g.draft];
  const editing = state.text?.id;
  return editing === undefined ? list : list.filter((a) => a.id !== editing);
}

export function canUndo(state: AnnotationEditorState): boolean {
  return (state.text !== null && draftDiffers(state.text, state.history.present)) || state.history.past.length > 0;
}

export function canRedo(state: AnnotationEditorState): boolean {
  return !(state.text !== null && draftDiffers(state.text, state.history.present)) && state.history.future.length > 0;
}

export function selectedOf(state: AnnotationEditorState): Annotation | null {
  const g = state.gesture;
  if (state.selectedId === null) return null;
  if (g.kind === "moving" && g.current.id === state.selectedId) return g.current;
  return selectedAnnotation(state) ?? null;
}

export function draftIdOf(state: AnnotationEditorState): string | null {
  const g = state.gesture;
  if (g.kind === "drawing") return g.draft.id;
  if (g.kind === "moving") return g.current.id;
  return null;
}

export { annotationBounds };
