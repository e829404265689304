// What both overlay views share: the selection machine as a synchronous store, the rendered
// report, the focus requester, and selection-started across displays.
import { type PointerEvent as ReactPointerEvent, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { callAndLog, events, pageLog, type Rect } from "../ipc";
import { describe } from "../ipc/log";
import { Subscribable } from "../store/reducerStore";
import type { Point } from "../keyLetter/model";
import {
  type DisplaySize,
  rectOf,
  type SelectionAction,
  selectionReducer,
  type SelectionState,
  hitSelection,
} from "./selection";

export class SelectionMachine extends Subscribable {
  private current: SelectionState;
  pointer: Point | null = null;
  // What the view renders from, replaced on each change so React compares it by identity.
  private shown: { state: SelectionState; pointer: Point | null };

  constructor(
    readonly size: DisplaySize,
    private readonly onStart: () => void,
    initial?: Rect | null,
  ) {
    super();
    this.current = initial
      ? selectionReducer({ kind: "idle" }, { type: "select", rect: initial }, size)
      : { kind: "idle" };
    this.shown = { state: this.current, pointer: this.pointer };
  }

  get snapshot(): { state: SelectionState; pointer: Point | null } {
    return this.shown;
  }

  get state(): SelectionState {
    return this.current;
  }
  get rect(): Rect | null {
    return rectOf(this.current);
  }

  readonly dispatch = (action: SelectionAction): void => {
    const next = selectionReducer(this.current, action, this.size);
    if (next === this.current && action.type !== "pointerMove") return;
    this.current = next;
    this.notify();
  };

  protected override notify(): void {
    if (this.shown.state !== this.current || this.shown.pointer !== this.pointer)
      this.shown = { state: this.current, pointer: this.pointer };
    super.notify();
  }

  selectAll(): void {
    this.onStart();
    this.dispatch({ type: "select", rect: { x: 0, y: 0, width: this.size.width, height: this.size.height } });
  }

  press(event: ReactPointerEvent<Element>): boolean {
    if (event.button !== 0) return false;
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // a pointer that is already gone still starts the selection
    }
    const point = { x: event.clientX, y: event.clientY };
    if (hitSelection(this.current, point).kind === "outside") this.onStart();
    this.dispatch({ type: "pointerDown", point });
    return true;
  }

  // Tracks the pointer for the loupe and cursors; a release that happened elsewhere cancels.
  move(event: Pick<PointerEvent, "clientX" | "clientY" | "buttons" | "shiftKey">): void {
    this.pointer = { x: event.clientX, y: event.clientY };
    if (event.buttons === 0) this.dispatch({ type: "pointerCancel" });
    else this.dispatch({ type: "pointerMove", point: this.pointer, square: event.shiftKey });
    this.notify();
  }

  // The pointer went off the page (to another display, or another window): nothing to magnify.
  leave(): void {
    if (this.pointer === null) return;
    this.pointer = null;
    this.notify();
  }

  release(event: Pick<PointerEvent, "button">): void {
    if (event.button === 0) this.dispatch({ type: "pointerUp" });
  }
}

export function useSelectionMachine(size: DisplaySize, onStart: () => void, initial?: Rect | null): SelectionMachine {
  const ref = useRef<SelectionMachine | null>(null);
  ref.current ??= new SelectionMachine(size, onStart, initial);
  const machine = ref.current;
  useSyncExternalStore(machine.subscribe, () => machine.snapshot);
  return machine;
}

// Two animation frames after the view was first laid out, the shell may show the page.
export function useRenderedReport(session: number): void {
  useEffect(() => {
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => callAndLog("overlayRendered", session));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [session]);
}

// Asks once for the keyboard when the pointer moves over a page that lacks focus.
export function useFocusRequester(session: number): () => void {
  const outstanding = useRef(false);
  useEffect(() => {
    const clear = () => {
      outstanding.current = false;
    };
    window.addEventListener("focus", clear);
    window.addEventListener("blur", clear);
    return () => {
      window.removeEventListener("focus", clear);
      window.removeEventListener("blur", clear);
    };
  }, []);
  return useMemo(
    () => () => {
      if (document.hasFocus() || outstanding.current) return;
      outstanding.current = true;
      callAndLog("focusOverlay", session);
    },
    [session],
  );
}

export function emitSelectionStarted(session: number, display: number): void {
  let sent: Promise<void>;
  try {
    sent = events.selectionStarted.emit({ session, display });
  } catch (error) {
    sent = Promise.reject(error);
  }
  sent.catch((error) => pageLog.error(`selection-started: ${describe(error)}`));
}

// Only one display holds a selection: another display of the session starting one clears ours.
export function useSelectionStartedListener(session: number, display: number, clear: () => void): void {
  const latest = useRef(clear);
  latest.current = clear;
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    events.selectionStarted
      .listen((message) => {
        if (message.payload.session === session && message.payload.display !== display) latest.current();
      })
      .then(
        (stop) => {
          if (gone) stop();
          else unlisten = stop;
        },
        (error) => pageLog.error(`overlay ${display}: ${describe(error)}`),
      );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [session, display]);
}
