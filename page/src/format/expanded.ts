// The expanded set: which rows of a view are expanded, by index.

import { useCallback, useMemo, useState } from "react";

export interface ExpandedSet {
  /** The current set; a new object after every change. */
  set: ReadonlySet<number>;
  toggle(index: number): void;
  clear(): void;
  addAll(indexes: Iterable<number>): void;
}

export function toggled<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const next = new Set(set);
  if (!next.delete(value)) next.add(value);
  return next;
}

export function withAll(set: ReadonlySet<number>, indexes: Iterable<number>): Set<number> {
  const next = new Set(set);
  for (const index of indexes) next.add(index);
  return next;
}

/** An expanded set kept in a component. */
export function useExpandedSet(): ExpandedSet {
  const [set, setSet] = useState<ReadonlySet<number>>(() => new Set());
  const toggle = useCallback((index: number) => setSet((s) => toggled(s, index)), []);
  const clear = useCallback(() => setSet(new Set()), []);
  const addAll = useCallback((indexes: Iterable<number>) => setSet((s) => withAll(s, indexes)), []);
  return useMemo(() => ({ set, toggle, clear, addAll }), [set, toggle, clear, addAll]);
}
