// A model held outside React: a reducer behind a dispatch that applies at once, so a handler can
// read the new state in the same turn, and components that re-render when it changes.
import { useSyncExternalStore } from "react";

export class ReducerStore<S, A> {
  private current: S;
  private readonly listeners = new Set<() => void>();

  constructor(
    initial: S,
    private readonly reduce: (state: S, action: A) => S,
  ) {
    this.current = initial;
  }

  get state(): S {
    return this.current;
  }

  readonly dispatch = (action: A): S => {
    const next = this.reduce(this.current, action);
    if (next !== this.current) {
      this.current = next;
      for (const listener of [...this.listeners]) listener();
    }
    return next;
  };

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

export function useStoreState<S>(store: { readonly state: S; subscribe(listener: () => void): () => void }): S {
  return useSyncExternalStore(store.subscribe, () => store.state);
}
