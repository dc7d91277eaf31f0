// Keeps a view's selected row visible after its selection changes.

import { useEffect, type RefObject } from "react";

interface Box {
  top: number;
  bottom: number;
  height: number;
}

/**
 * How to scroll a row into its scroll box: aligned to the start when its
 * top is above the box or it is taller than the box, by the nearest edge
 * when its bottom is below the box, not at all otherwise.
 */
export function scrollAlignment(row: Box, box: Box): "start" | "nearest" | null {
  if (row.top < box.top || row.height > box.height) return "start";
  if (row.bottom > box.bottom) return "nearest";
  return null;
}

function scrollBox(element: Element): Box {
  const view = element.ownerDocument.defaultView!;
  const body = element.ownerDocument.body;
  for (let node = element.parentElement; node && node !== body; node = node.parentElement) {
    const style = view.getComputedStyle(node);
    const scrolls = (value: string) => value === "auto" || value === "scroll";
    if (scrolls(style.overflowY) || scrolls(style.overflow)) {
      const rect = node.getBoundingClientRect();
      return { top: rect.top, bottom: rect.bottom, height: rect.height };
    }
  }
  return { top: 0, bottom: view.innerHeight, height: view.innerHeight };
}

/** Scrolls `element` into its nearest scroll box when it is not fully visible. */
export function keepInView(element: Element | null | undefined): void {
  if (!element) return;
  const rect = element.getBoundingClientRect();
  const align = scrollAlignment({ top: rect.top, bottom: rect.bottom, height: rect.height }, scrollBox(element));
  if (align) element.scrollIntoView({ block: align });
}

/**
 * After every change of `index`, keeps the marked row visible. `find`
 * returns the row's element (e.g. by a data attribute inside the container).
 */
export function useKeepInView(
  index: number | null,
  container: RefObject<HTMLElement | null>,
  find: (container: HTMLElement, index: number) => Element | null = (c, i) =>
    c.querySelector(`[data-index="${i}"]`),
): void {
  useEffect(() => {
    if (index === null || !container.current) return;
    keepInView(find(container.current, index));
    // `find` is expected to be stable in meaning for a view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index]);
}
