// "Top" and "Bottom": the current view scrolls inside its own element, so
// they scroll the first scrolling element inside the main area.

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

export function scrollViewTo(main: HTMLElement | null, edge: "top" | "bottom"): void {
  if (!main) return;
  const scroller = viewScroller(main);
  scroller.scrollTo({ top: edge === "top" ? 0 : scroller.scrollHeight, behavior: "smooth" });
}
