// The session list's periodic refresh while the picker is shown. Every row
// of the picker reports whether it is in the viewport; when the set of
// visible rows changes, the callback (the picker store's refresh) runs once
// the set has stayed the same for DEBOUNCE_MS, and besides every
// HEARTBEAT_MS while at least one row is visible.

import { useCallback, useEffect, useRef } from "react";

export const DEBOUNCE_MS = 150;
export const HEARTBEAT_MS = 2000;

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export interface VisibleRows {
  /** A row's element came into the viewport or left it. */
  setVisible(path: string, visible: boolean): void;
  /** The paths of the rows now visible. */
  visible(): string[];
  /** Stops both timers; later reports are ignored. */
  stop(): void;
}

export function createVisibleRows(
  onVisiblePathsChange: (paths: string[]) => void,
  timers: Timers = realTimers,
): VisibleRows {
  const shown = new Set<string>();
  let debounce: unknown = null;
  let stopped = false;
  const report = () => onVisiblePathsChange([...shown]);
  const heartbeat = timers.setInterval(() => {
    if (shown.size > 0) report();
  }, HEARTBEAT_MS);

  return {
    setVisible(path, visible) {
      if (stopped || shown.has(path) === visible) return;
      if (visible) shown.add(path);
      else shown.delete(path);
      if (debounce !== null) timers.clearTimeout(debounce);
      debounce = timers.setTimeout(() => {
        debounce = null;
        report();
      }, DEBOUNCE_MS);
    },
    visible: () => [...shown],
    stop() {
      stopped = true;
      if (debounce !== null) timers.clearTimeout(debounce);
      timers.clearInterval(heartbeat);
    },
  };
}

/**
 * The picker's row-visibility tracker for a component: returns `track`,
 * which gives each row a ref callback under its path. An intersection watch
 * on the viewport feeds the visible set; a row whose element is replaced or
 * removed leaves it. Everything stops when the component goes.
 */
export function useVisibleRows(onVisiblePathsChange: (paths: string[]) => void): (path: string) => (element: Element | null) => void {
  const latest = useRef(onVisiblePathsChange);
  latest.current = onVisiblePathsChange;
  const rows = useRef<VisibleRows | null>(null);
  const observer = useRef<IntersectionObserver | null>(null);
  const elements = useRef(new Map<string, Element>());
  const paths = useRef(new Map<Element, string>());
  const refs = useRef(new Map<string, (element: Element | null) => void>());

  useEffect(() => {
    const tracker = createVisibleRows((visible) => latest.current(visible));
    const watch = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const path = paths.current.get(entry.target);
        if (path !== undefined) tracker.setVisible(path, entry.isIntersecting);
      }
    });
    rows.current = tracker;
    observer.current = watch;
    for (const element of elements.current.values()) watch.observe(element);
    return () => {
      watch.disconnect();
      tracker.stop();
      rows.current = null;
      observer.current = null;
    };
  }, []);

  return useCallback((path: string) => {
    let ref = refs.current.get(path);
    if (ref) return ref;
    ref = (element: Element | null) => {
      const old = elements.current.get(path);
      if (old === element) return;
      if (old) {
        observer.current?.unobserve(old);
        paths.current.delete(old);
        elements.current.delete(path);
        rows.current?.setVisible(path, false);
      }
      if (element) {
        elements.current.set(path, element);
        paths.current.set(element, path);
        observer.current?.observe(element);
      } else {
        refs.current.delete(path);
      }
    };
    refs.current.set(path, ref);
    return ref;
  }, []);
}
