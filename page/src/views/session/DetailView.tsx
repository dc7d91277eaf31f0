// The detail of one message: the main pane with its content and items, the
// stack of side panels with the subagents' messages, and the view's keys.

import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useKeepInView } from "../../format/keepInView";
import type { DisplayItem, DisplayMessage } from "../../stores";
import { AgentPanel } from "./AgentPanel";
import { DetailHeader } from "./DetailHeader";
import { usePaneRows } from "./ItemList";
import { hasSubagentMessages } from "./items";
import { MessageBody } from "./MessageBody";
import {
  backToList,
  closePanel,
  initialPanels,
  MIN_PANE_WIDTH,
  openMessage,
  openNested,
  rebindPanels,
  setPaneWidth,
  toggleFromMain,
  type PanelNav,
  type PanelState,
} from "./panels";
import { isPopoutOpen } from "./PopoutDialog";
import { useStickToBottom } from "./useStickToBottom";
import { detailKeyEffect, isPageKey } from "../layout/keymap";
import { ResizeHandle } from "../layout/ResizeHandle";
import { useViewActions, type ViewActionsRef } from "../layout/viewActions";

export interface DetailViewProps {
  message: DisplayMessage;
  /** The session's live ongoing flag. */
  ongoing: boolean;
  onBack: () => void;
  viewActionsRef: ViewActionsRef;
}

export function DetailView({ message, ongoing, onBack, viewActionsRef }: DetailViewProps) {
  const items = message.items;
  const rows = usePaneRows();
  const [state, setState] = useState<PanelState>(initialPanels);
  const navs = useRef(new Map<number, PanelNav>());
  const body = useRef<HTMLDivElement>(null);
  const savedScroll = useRef<number | null>(null);
  const split = state.panels.length > 0;

  useStickToBottom(body, items.length);
  useKeepInView(rows.moved, body, (c, i) => c.querySelector(`[data-item-index="${i}"]`));

  // The main pane keeps its place when panels open or close beside it.
  useLayoutEffect(() => {
    if (savedScroll.current !== null && body.current) body.current.scrollTop = savedScroll.current;
    savedScroll.current = null;
  }, [state.panels.length]);

  // New items (a reload of the same message): panels follow their agents.
  const firstItems = useRef(items);
  useEffect(() => {
    if (firstItems.current === items) return;
    setState((s) => ({ ...s, panels: rebindPanels(s.panels, items) }));
  }, [items]);

  const registerNav = useCallback((depth: number, nav: PanelNav | null) => {
    if (nav) navs.current.set(depth, nav);
    else navs.current.delete(depth);
  }, []);
  const focus = useCallback((pane: number) => setState((s) => (s.focused === pane ? s : { ...s, focused: pane })), []);
  const focusPanel = useCallback((depth: number) => focus(depth + 1), [focus]);

  // Built from the stable parts of `rows`, so that moving the selection
  // re-renders only the rows whose state changed.
  const { select, toggleExpanded } = rows;
  const toggleMain = useCallback(
    (index: number) => {
      const item = items[index];
      if (!item) return;
      select(index);
      if (hasSubagentMessages(item)) {
        savedScroll.current = body.current?.scrollTop ?? null;
        setState((s) => toggleFromMain(s, item));
      } else {
        focus(0);
        toggleExpanded(index);
      }
    },
    [items, select, toggleExpanded, focus],
  );

  const onClosePanel = useCallback((depth: number) => setState((s) => closePanel(s, depth)), []);
  const onOpenMessage = useCallback(
    (depth: number, msg: DisplayMessage) => setState((s) => openMessage(s, depth, msg)),
    [],
  );
  const onBackToList = useCallback((depth: number) => setState((s) => backToList(s, depth)), []);
  const onOpenNested = useCallback(
    (depth: number, item: DisplayItem) => setState((s) => openNested(s, depth, item)),
    [],
  );

  const expandAll = () => {
    if (state.focused === 0) rows.expandAll(items.length);
    else navs.current.get(state.focused - 1)?.expandAll();
  };
  const collapseAll = () => {
    if (state.focused === 0) rows.collapseAll();
    else navs.current.get(state.focused - 1)?.collapseAll();
  };
  useViewActions(viewActionsRef, { expandAll, collapseAll });

  // The view's keys. They are taken on the way down, before the page's own
  // key map, so that Escape closes a panel instead of leaving the view.
  const keyState = useRef({ state, rows, items, toggleMain, onBack });
  keyState.current = { state, rows, items, toggleMain, onBack };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isPageKey(event) || isPopoutOpen()) return;
      const { state: s, rows: r, items: list, toggleMain: toggle, onBack: back } = keyState.current;
      const effect = detailKeyEffect(
        { focused: s.focused, panelCount: s.panels.length, itemCount: list.length, selected: r.selected },
        event.key,
      );
      if (effect === null) return;
      event.preventDefault();
      event.stopPropagation();
      switch (effect.type) {
        case "select":
          return r.select(effect.index);
        case "toggleMain":
          return toggle(effect.index);
        case "panel":
          return navs.current.get(s.focused - 1)?.[effect.action]();
        case "focusLeft":
          return setState((cur) => ({ ...cur, focused: Math.max(0, cur.focused - 1) }));
        case "focusRight":
          return setState((cur) => ({ ...cur, focused: Math.min(cur.panels.length, cur.focused + 1) }));
        case "closeLastPanel":
          return setState((cur) => closePanel(cur, cur.panels.length - 1));
        case "back":
          return back();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const resize = (pane: number) => (width: number) => setState((s) => setPaneWidth(s, pane, width));

  const mainWidth = split ? state.widths[0] : null;
  const mainClasses = ["message-detail__main"];
  if (state.focused === 0) mainClasses.push("message-detail__main--focused");
  return (
    <div className={split ? "message-detail message-detail--split" : "message-detail"}>
      <div
        className={mainClasses.join(" ")}
        style={mainWidth != null ? { flex: `0 0 ${mainWidth}px`, width: mainWidth } : undefined}
        onClickCapture={() => focus(0)}
      >
        <DetailHeader message={message} onBack={onBack} withDuration />
        <MessageBody
          ref={body}
          message={message}
          rows={rows}
          next={state.panels[0]}
          onToggle={toggleMain}
          debugHint
          ongoing={ongoing}
        />
      </div>
      {state.panels.map((entry, depth) => (
        <Fragment key={entry.key}>
          <ResizeHandle min={MIN_PANE_WIDTH} onResize={resize(depth)} />
          <AgentPanel
            depth={depth}
            entry={entry}
            next={state.panels[depth + 1]}
            focused={state.focused === depth + 1}
            width={state.widths[depth + 1] ?? null}
            onFocus={focusPanel}
            onClose={onClosePanel}
            onOpenMessage={onOpenMessage}
            onBackToList={onBackToList}
            onOpenNested={onOpenNested}
            registerNav={registerNav}
          />
        </Fragment>
      ))}
    </div>
  );
}
