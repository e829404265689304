// The editors' shared document behaviour: the leave handler at the page's root, the document
// save state of the open editor, and the size of a page element.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { attempt, commands } from "../ipc";
import { LeaveHandler } from "./leaveHandler";
import {
  type DocumentSource,
  DocumentSaveState,
  type LeaveFunction,
  type LeavePhase,
  type SavePhase,
} from "./saveState";

export { isAnnotationRecord } from "./annotationRecord";
export { chosenPath, editorCalls } from "./calls";
export type {
  EditorLeaveReason,
  EditorLeaveRequested,
  ImageEditorChanged,
  ImageEditorPhase,
  ImageSessionView,
} from "./calls";
export { LeaveHandler, type LeaveTransport } from "./leaveHandler";
export {
  DocumentSaveState,
  type DocumentSource,
  type LeaveFunction,
  type LeavePhase,
  type LeaveReason,
  type SavePhase,
} from "./saveState";

export type RegisterLeave = (leave: LeaveFunction | null) => void;

// One leave handler for the page's life, started when the root mounts.
export function useLeaveHandler(): RegisterLeave {
  const handler = useMemo(() => new LeaveHandler(), []);
  useEffect(() => {
    handler.start();
    return () => handler.teardown();
  }, [handler]);
  return handler.registerLeave;
}

// The element's content-box size, reported only when it changes; none before the first measure.
export function useElementSize(ref: RefObject<HTMLElement | null>): { width: number; height: number } | null {
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]!.contentRect;
      setSize((old) =>
        old && old.width === box.width && old.height === box.height ? old : { width: box.width, height: box.height },
      );
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

export interface DocumentSaveOptions {
  json: string | null;
  initialJson: string | null;
  pending: boolean;
  read: () => string | null;
  persist: (text: string | null) => Promise<void>;
  beforeLeave?: () => void;
  present?: () => void;
  registerLeave: RegisterLeave;
}

export interface DocumentSaveView {
  dirty: boolean;
  phase: SavePhase;
  leavePhase: LeavePhase;
  status: string;
  save: () => Promise<boolean>;
  saveAndLeave: () => Promise<void>;
  discard: () => void;
  cancel: () => void;
}

export function useDocumentSaveState(options: DocumentSaveOptions): DocumentSaveView {
  const latest = useRef(options);
  latest.current = options;
  const source: DocumentSource = useMemo(
    () => ({
      json: () => latest.current.json,
      pending: () => latest.current.pending,
      read: () => latest.current.read(),
      persist: (text) => latest.current.persist(text),
      beforeLeave: () => latest.current.beforeLeave?.(),
      present: () => (latest.current.present ?? presentEditor)(),
    }),
    [],
  );
  const [state] = useState(() => new DocumentSaveState(source, options.initialJson));
  useSyncExternalStore(state.subscribe, () => state.revision);
  const { registerLeave } = options;
  useEffect(() => {
    registerLeave(state.leave);
    return () => {
      registerLeave(null);
      state.dispose();
    };
  }, [registerLeave, state]);
  const dirty = state.dirty(options.json, options.pending);
  return {
    dirty,
    phase: state.phase,
    leavePhase: state.leavePhase,
    status: state.status(dirty),
    save: state.save,
    saveAndLeave: state.saveAndLeave,
    discard: state.discard,
    cancel: state.cancel,
  };
}

function presentEditor(): void {
  void attempt(Promise.resolve().then(() => commands.presentEditor()));
}
