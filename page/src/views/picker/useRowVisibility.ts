// The picker's row-visibility tracker: which rows are in the viewport, so
// the list of visible sessions can be refreshed while the picker shows.

import { useCallback, useEffect, useRef } from "react";

export const DEBOUNCE_MS = 150;
export const HEARTBEAT_MS = 2000;

/**
 * Returns `register(path)`, a ref callback for the row of `path`. Once the
 * set of visible paths has stayed unchanged for DEBOUNCE_MS, and every
 * HEARTBEAT_MS while at least one row is visible, `onVisible` gets the
 * visible paths. Everything stops when the calling view goes.
 */
export function useRowVisibility(onVisible: (paths: string[]) => void): (path: string) => (element: Element | null) => void {
  const latest = useRef(onVisible);
  latest.current = onVisible;
  const visible = useRef(new Set<string>());
  const observer = useRef<IntersectionObserver | null>(null);
  const elements = useRef(new Map<string, Element>());
  const pathOf = useRef(new WeakMap<Element, string>());
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refs = useRef(new Map<string, (element: Element | null) => void>());

  const changed = useCallback(() => {
    if (debounce.current !== null) clearTimeout(debounce.current);
    debounce.current = setTimeout(() => {
      debounce.current = null;
      latest.current([...visible.current]);
    }, DEBOUNCE_MS);
  }, []);

  useEffect(() => {
    const watch = new IntersectionObserver((records) => {
      let any = false;
      for (const record of records) {
        const path = pathOf.current.get(record.target);
        if (path === undefined || elements.current.get(path) !== record.target) continue;
        const had = visible.current.has(path);
        if (record.isIntersecting && !had) visible.current.add(path);
        else if (!record.isIntersecting && had) visible.current.delete(path);
        else continue;
        any = true;
      }
      if (any) changed();
    });
    observer.current = watch;
    for (const element of elements.current.values()) watch.observe(element);
    const heartbeat = setInterval(() => {
      if (visible.current.size > 0) latest.current([...visible.current]);
    }, HEARTBEAT_MS);
    return () => {
      watch.disconnect();
      observer.current = null;
      clearInterval(heartbeat);
      if (debounce.current !== null) clearTimeout(debounce.current);
      debounce.current = null;
    };
  }, [changed]);

  return useCallback(
    (path: string) => {
      let ref = refs.current.get(path);
      if (!ref) {
        ref = (element: Element | null) => {
          const old = elements.current.get(path);
          if (old === element) return;
          if (old) {
            observer.current?.unobserve(old);
            elements.current.delete(path);
            if (visible.current.delete(path)) changed();
          }
          if (element) {
            elements.current.set(path, element);
            pathOf.current.set(element, path);
            observer.current?.observe(element);
          } else {
            refs.current.delete(path);
          }
        };
        refs.current.set(path, ref);
      }
      return ref;
    },
    [changed],
  );
}
