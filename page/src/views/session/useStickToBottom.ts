import { useEffect, useRef, type RefObject } from "react";

/** Within this many pixels of its end, a scroller counts as at the bottom. */
export const BOTTOM_SLACK = 150;

export function isAtBottom(element: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight < BOTTOM_SLACK;
}

/**
 * Keeps a scroller at its bottom while it is there: when `count` grows or
 * elements are added to it (or to one of its containers marked with
 * data-stick-children), it scrolls smoothly to the end. Changes deeper
 * down, such as an item opening, do not move it.
 */
export function useStickToBottom(scroller: RefObject<HTMLElement | null>, count: number): void {
  const atBottom = useRef(true);
  const lastCount = useRef(count);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    atBottom.current = isAtBottom(element);
    const onScroll = () => {
      atBottom.current = isAtBottom(element);
    };
    const toBottom = () => element.scrollTo({ top: element.scrollHeight, behavior: "smooth" });
    const observer = new MutationObserver((records) => {
      const added = records.some(
        (record) =>
          (record.target === element ||
            (record.target instanceof Element && record.target.hasAttribute("data-stick-children"))) &&
          [...record.addedNodes].some((node) => node.nodeType === Node.ELEMENT_NODE),
      );
      if (added && atBottom.current) toBottom();
    });
    element.addEventListener("scroll", onScroll, { passive: true });
    observer.observe(element, { childList: true, subtree: true });
    return () => {
      element.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, [scroller]);

  useEffect(() => {
    const element = scroller.current;
    if (element && count > lastCount.current && atBottom.current) {
      element.scrollTo({ top: element.scrollHeight, behavior: "smooth" });
    }
    lastCount.current = count;
  }, [scroller, count]);
}
