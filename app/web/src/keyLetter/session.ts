// The stateful holder of one editing session: the pure editor behind a dispatch that applies at
// once, so a page can settle the marks synchronously before it reads the canvases.
import { useMemo, useRef } from "react";
import { ReducerStore, useStoreState } from "../store/reducerStore";
import {
  type AnnotationAction,
  type AnnotationEditorState,
  annotationReducer,
  canRedo,
  canUndo,
  draftIdOf,
  initialEditorState,
  selectedOf,
  settledAnnotations,
  visibleAnnotations,
} from "./editor";
import type { Rect } from "../ipc/bindings";
import { type Annotation, annotationAtPoint, annotationBounds, type Point } from "./model";
import { measureTextWidth } from "./render";

export class AnnotationSession extends ReducerStore<AnnotationEditorState, AnnotationAction> {
  clip: Rect | undefined;

  constructor(clip?: Rect, annotations: Annotation[] = []) {
    super(initialEditorState(annotations), (state, action) =>
      annotationReducer(state, action, measureTextWidth, this.clip),
    );
    this.clip = clip;
  }

  get visible(): Annotation[] {
    return visibleAnnotations(this.state);
  }
  get selected(): Annotation | null {
    return selectedOf(this.state);
  }
  get draftId(): string | null {
    return draftIdOf(this.state);
  }
  get canUndo(): boolean {
    return canUndo(this.state);
  }
  get canRedo(): boolean {
    return canRedo(this.state);
  }
  get settled(): Annotation[] {
    return settledAnnotations(this.state);
  }
  annotationAt(point: Point): Annotation | null {
    return annotationAtPoint(this.state.history.present, point, measureTextWidth);
  }
  boundsOf(annotation: Annotation): Rect {
    return annotationBounds(annotation, measureTextWidth);
  }
}

// One session for the component's life; its state re-renders the component on every change.
export function useAnnotationSession(clip: Rect | undefined, annotations?: Annotation[]): AnnotationSession {
  const ref = useRef<AnnotationSession | null>(null);
  ref.current ??= new AnnotationSession(clip, annotations);
  const session = ref.current;
  session.clip = clip;
  useStoreState(session);
  return useMemo(() => session, [session]);
}
