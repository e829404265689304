// The stateful holder of one editing session: the pure editor behind a dispatch that applies at
// once, so a page can settle the marks synchronously before it reads the canvases.
import { useMemo, useRef, useSyncExternalStore } from "react";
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

export class AnnotationSession {
  private current: AnnotationEditorState;
  private readonly listeners = new Set<() => void>();
  clip: Rect | undefined;

  constructor(clip?: Rect, annotations: Annotation[] = []) {
    this.clip = clip;
    this.current = initialEditorState(annotations);
  }

  get state(): AnnotationEditorState {
    return this.current;
  }

  readonly dispatch = (action: AnnotationAction): void => {
    const next = annotationReducer(this.current, action, measureTextWidth, this.clip);
    if (next === this.current) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  };

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get visible(): Annotation[] {
    return visibleAnnotations(this.current);
  }
  get selected(): Annotation | null {
    return selectedOf(this.current);
  }
  get draftId(): string | null {
    return draftIdOf(this.current);
  }
  get canUndo(): boolean {
    return canUndo(this.current);
  }
  get canRedo(): boolean {
    return canRedo(this.current);
  }
  get settled(): Annotation[] {
    return settledAnnotations(this.current);
  }
  annotationAt(point: Point): Annotation | null {
    return annotationAtPoint(this.current.history.present, point, measureTextWidth);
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
  useSyncExternalStore(session.subscribe, () => session.state);
  return useMemo(() => session, [session]);
}
