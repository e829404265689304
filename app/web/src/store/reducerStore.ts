// A model held outside React: a reducer behind a dispatch that applies at once, so a handler can
// read the new state in the same turn, and components that re-render when it changes.
import { useSyncExternalStore } from "react";

// What every model outside React shares: components subscribe, and a change tells them all.
export class Subscribable {
  private readonly listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  protected notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export class ReducerStore<S, A> extends Subscribable {
  private current: S;

  constructor(
    initial: S,
    private readonly reduce: (state: S, action: A) => S,
  ) {
    super();
    this.current = initial;
  }

  get state(): S {
    return this.current;
  }

  readonly dispatch = (action: A): S => {
    const next = this.reduce(this.current, action);
    if (next !== this.current) {
      this.current = next;
      this.notify();
    }
    return next;
  };
}

export function useStoreState<S>(store: { readonly state: S; subscribe(listener: () => void): () => void }): S {
  return useSyncExternalStore(store.subscribe, () => store.state);
}
