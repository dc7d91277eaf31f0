// The open session's messages as a virtualised list. Only the rows in and
// 600 pixels around the viewport exist; each change of that range asks the
// session store for the windows it covers, and rows not loaded yet are
// placeholders. The list opens at the last message and follows new ones
// while it is at the bottom.

import { useCallback, useEffect, useRef, useState } from "react";
import { Virtuoso, type ListRange, type VirtuosoHandle } from "react-virtuoso";
import type { DisplayMessage, Role } from "../../stores";
import { MessagePlaceholder, MessageRow } from "./MessageRow";
import { useViewActions, type ViewActionsRef } from "../layout/viewActions";

export const OVERSCAN_PX = 600;

export interface MessageListProps {
  count: number;
  getMessage: (index: number) => DisplayMessage | undefined;
  roles: readonly Role[];
  selectedIndex: number;
  expandedSet: ReadonlySet<number>;
  ongoing: boolean;
  onRangeChange: (start: number, end: number) => void;
  onSelect: (index: number) => void;
  onToggle: (index: number) => void;
  onOpenDetail: (index: number) => void;
  viewActionsRef: ViewActionsRef;
  onExpandAll: () => void;
  onCollapseAll: () => void;
  /** Changes whenever getMessage may answer differently. */
  cacheVersion?: number;
}

// The last pointer position seen anywhere in the window, replayed when a
// scroll stops so that the row under the pointer is highlighted again.
let lastPointer: { x: number; y: number } | null = null;
let pointerListening = false;

function trackPointer(): void {
  if (pointerListening) return;
  pointerListening = true;
  window.addEventListener(
    "mousemove",
    (event) => {
      if (event.isTrusted) lastPointer = { x: event.clientX, y: event.clientY };
    },
    { passive: true, capture: true },
  );
}

function replayPointer(): void {
  const at = lastPointer;
  if (!at) return;
  requestAnimationFrame(() => {
    const target = document.elementFromPoint(at.x, at.y);
    target?.dispatchEvent(new MouseEvent("mousemove", { clientX: at.x, clientY: at.y, bubbles: true }));
  });
}

/** Whether the list opens centred on the selection rather than at its end. */
function opensAtSelection(selectedIndex: number, count: number): boolean {
  return selectedIndex >= 0 && selectedIndex < count - 1;
}

export function MessageList(props: MessageListProps) {
  const {
    count,
    getMessage,
    roles,
    selectedIndex,
    expandedSet,
    ongoing,
    onRangeChange,
    onSelect,
    onToggle,
    onOpenDetail,
    viewActionsRef,
    onExpandAll,
    onCollapseAll,
    cacheVersion,
  } = props;
  const virtuoso = useRef<VirtuosoHandle>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const rendered = useRef<ListRange>({ startIndex: 0, endIndex: -1 });
  const [scrolling, setScrolling] = useState(false);

  useEffect(trackPointer, []);

  useViewActions(viewActionsRef, {
    expandAll: onExpandAll,
    collapseAll: onCollapseAll,
    // The list's own scroll to its first or last row: it measures the rows
    // on the way and renders (and so asks for) the windows where it lands.
    scrollToEdge: (edge) => {
      if (edge === "top") {
        virtuoso.current?.scrollToIndex({ index: 0, align: "start" });
        return;
      }
      // Rows measured late (a busy machine) can leave the jump short of the
      // end: until the user scrolls, clicks or types, go there again.
      opening.current = { active: true, retries: 5 };
      virtuoso.current?.scrollToIndex({ index: "LAST", align: "end" });
      settleAtEnd(10);
    },
  });

  const settleAtEnd = (tries: number) => {
    window.setTimeout(() => {
      const el = scroller.current;
      if (!el || !opening.current.active) return;
      if (tries <= 0) {
        opening.current.active = false;
        return;
      }
      if (el.scrollHeight - el.scrollTop - el.clientHeight >= 2) {
        virtuoso.current?.scrollToIndex({ index: "LAST", align: "end" });
      }
      settleAtEnd(tries - 1);
    }, 100);
  };

  // Bring the selected row into view when the selection moves off screen.
  const firstSelection = useRef(true);
  useEffect(() => {
    if (firstSelection.current) {
      firstSelection.current = false;
      return;
    }
    if (selectedIndex < 0 || selectedIndex >= count) return;
    const { startIndex, endIndex } = rendered.current;
    if (selectedIndex < startIndex) {
      virtuoso.current?.scrollToIndex({ index: selectedIndex, align: "start" });
      return;
    }
    if (selectedIndex > endIndex) {
      virtuoso.current?.scrollToIndex({ index: selectedIndex, align: "end" });
      return;
    }
    // Rendered, but possibly inside the margin above or below the viewport.
    const box = scroller.current?.getBoundingClientRect();
    const row = scroller.current?.querySelector(`[data-index="${selectedIndex}"]`)?.getBoundingClientRect();
    if (!box || !row) return;
    if (row.top < box.top) virtuoso.current?.scrollToIndex({ index: selectedIndex, align: "start" });
    else if (row.bottom > box.bottom) virtuoso.current?.scrollToIndex({ index: selectedIndex, align: "end" });
    // The selection alone decides; count changes must not scroll.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedIndex]);

  // The list's first scroll to its last message can settle short of it when
  // the rows near the end are measured late (a busy machine): until the user
  // scrolls, clicks or types, a range that ends before the last row scrolls
  // there again, with the sizes known by then (a few times at most).
  const opening = useRef({ active: !opensAtSelection(selectedIndex, count), retries: 5 });
  useEffect(() => {
    const stop = () => {
      opening.current.active = false;
    };
    const events = ["wheel", "pointerdown", "keydown", "touchstart"] as const;
    for (const name of events) window.addEventListener(name, stop, { capture: true, passive: true });
    return () => {
      for (const name of events) window.removeEventListener(name, stop, { capture: true });
    };
  }, []);

  const rangeChanged = useCallback(
    (range: ListRange) => {
      rendered.current = range;
      onRangeChange(range.startIndex, range.endIndex + 1);
      const open = opening.current;
      if (open.active && range.endIndex < count - 1 && open.retries > 0) {
        open.retries -= 1;
        virtuoso.current?.scrollToIndex({ index: count - 1, align: "end" });
      }
    },
    [onRangeChange, count],
  );

  const isScrolling = useCallback((now: boolean) => {
    setScrolling(now);
    if (!now) replayPointer();
  }, []);

  const rowClick = useCallback(
    (index: number) => (index === selectedIndex ? onToggle(index) : onSelect(index)),
    [selectedIndex, onSelect, onToggle],
  );

  const itemContent = useCallback(
    (index: number) => {
      const message = getMessage(index);
      if (!message) return <MessagePlaceholder role={roles[index] ?? "system"} index={index} />;
      return (
        <MessageRow
          message={message}
          index={index}
          selected={index === selectedIndex}
          expanded={expandedSet.has(index)}
          ongoing={ongoing && index === count - 1}
          onClick={rowClick}
          onDoubleClick={onOpenDetail}
          onOpenDetail={onOpenDetail}
        />
      );
    },
    // cacheVersion: getMessage answers differently after every cache change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [getMessage, roles, selectedIndex, expandedSet, ongoing, count, rowClick, onOpenDetail, cacheVersion],
  );

  if (count === 0) {
    return (
      <div className="message-list">
        <div className="message-list__empty">No messages loaded</div>
      </div>
    );
  }
  return (
    <div className={scrolling ? "message-list message-list--scrolling" : "message-list"}>
      <Virtuoso
        ref={virtuoso}
        className="message-list__scroller"
        scrollerRef={(element) => {
          scroller.current = element instanceof HTMLElement ? element : null;
        }}
        totalCount={count}
        initialTopMostItemIndex={
          // A session opens at its last message, which is selected; coming
          // back from a message's detail, the list opens at that message.
          opensAtSelection(selectedIndex, count)
            ? { index: selectedIndex, align: "center" }
            : { index: count - 1, align: "end" }
        }
        increaseViewportBy={{ top: OVERSCAN_PX, bottom: OVERSCAN_PX }}
        defaultItemHeight={96}
        followOutput={(atBottom) => (atBottom ? "smooth" : false)}
        rangeChanged={rangeChanged}
        isScrolling={isScrolling}
        itemContent={itemContent}
        computeItemKey={(index) => index}
      />
    </div>
  );
}
