// A minimal external store: plain state, replaced (never mutated) on every
// change, with subscribe/getState so React binds it through
// useSyncExternalStore.

import { useSyncExternalStore } from "react";

export interface Store<S> {
  getState(): S;
  /** Merges `patch` into the state and notifies the subscribers. */
  setState(patch: Partial<S>): void;
  /** Calls `listener` after every change; returns the function that stops it. */
  subscribe(listener: () => void): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    setState(patch) {
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The state of a store (or a part of it) in a component, re-rendered on change. */
export function useStore<S, T = S>(
  store: { getState(): S; subscribe(listener: () => void): () => void },
  select: (state: S) => T = (state) => state as unknown as T,
): T {
  return useSyncExternalStore(
    store.subscribe,
    () => select(store.getState()),
    () => select(store.getState()),
  );
}
