// The view actions: one shared slot into which the shown view puts its
// "expand all" and "collapse all" for the toolbar. The list, the detail view
// and the debug viewer fill it while they are shown; the picker and the
// board of teams leave it empty, so the toolbar's buttons do nothing there.
// The list also puts in how it scrolls to its first and last row, which the
// toolbar's "Top" and "Bottom" use.
//
//   useViewActions(viewActionsRef, { expandAll, collapseAll });

import { useEffect, useRef, type RefObject } from "react";

export type ScrollEdge = "top" | "bottom";

export interface ViewActions {
  expandAll(): void;
  collapseAll(): void;
  /**
   * "Top" and "Bottom" of a view that cannot be scrolled through its
   * element's scroll position (the virtualised list scrolls to its first or
   * last row itself). Views without it scroll their element.
   */
  scrollToEdge?(edge: ScrollEdge): void;
}

export type ViewActionsRef = RefObject<ViewActions | null>;

/** The page's one slot (the application root hands it to the views). */
export const viewActionsRef: ViewActionsRef = { current: null };

/** Fills `slot` with `actions` (their latest versions) while the calling view is mounted. */
export function useViewActions(slot: ViewActionsRef, actions: ViewActions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const mine: ViewActions = {
      expandAll: () => latest.current.expandAll(),
      collapseAll: () => latest.current.collapseAll(),
    };
    if (latest.current.scrollToEdge) mine.scrollToEdge = (edge) => latest.current.scrollToEdge?.(edge);
    slot.current = mine;
    return () => {
      if (slot.current === mine) slot.current = null;
    };
  }, [slot]);
}
