// "Top" and "Bottom": the current view scrolls inside its own element, so
// they scroll the first scrolling element inside the main area, unless the
// view scrolls itself (the virtualised list: a smooth scroll of its element
// would be cut short by the list, and the rows on the way never load).

import type { ScrollEdge, ViewActions } from "./viewActions";

function scrolls(element: Element): boolean {
  const style = getComputedStyle(element);
  return /(auto|scroll)/.test(style.overflowY) && element.scrollHeight > element.clientHeight;
}

/** The scrolling element of the view shown in `main`, or `main` itself. */
export function viewScroller(main: HTMLElement): HTMLElement {
  const walker = document.createTreeWalker(main, NodeFilter.SHOW_ELEMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (scrolls(node as Element)) return node as HTMLElement;
  }
  return main;
}

/**
 * Scrolls the view shown in `main` to its top or bottom: through the
 * view's own `scrollToEdge` when it has one, else its scrolling element,
 * smoothly.
 */
export function scrollViewTo(main: HTMLElement | null, edge: ScrollEdge, actions?: ViewActions | null): void {
  if (actions?.scrollToEdge) {
    actions.scrollToEdge(edge);
    return;
  }
  if (!main) return;
  const scroller = viewScroller(main);
  scroller.scrollTo({ top: edge === "top" ? 0 : scroller.scrollHeight, behavior: "smooth" });
}
