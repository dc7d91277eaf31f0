// An "agent-detail" panel: one subagent message with its items, like the
// main pane but without the debug hint.

import { useCallback, useEffect, useRef } from "react";
import { useKeepInView } from "../../format/keepInView";
import type { DisplayMessage } from "../../stores";
import type { AgentPanelProps } from "./panels";
import { DetailHeader } from "./DetailHeader";
import { usePaneRows } from "./ItemList";
import { hasSubagentMessages } from "./items";
import { MessageBody } from "./MessageBody";
import { useStickToBottom } from "./useStickToBottom";

export function AgentDetailPanel({
  depth,
  entry,
  next,
  message,
  onFocus,
  onBackToList,
  onOpenNested,
  registerNav,
}: AgentPanelProps & { message: DisplayMessage }) {
  const rows = usePaneRows();
  const body = useRef<HTMLDivElement>(null);
  const items = message.items;
  useStickToBottom(body, items.length);
  useKeepInView(rows.moved, body, (c, i) => c.querySelector(`[data-item-index="${i}"]`));

  const { select, toggleExpanded } = rows;
  const toggle = useCallback(
    (index: number) => {
      const item = items[index];
      if (!item) return;
      select(index);
      onFocus(depth);
      if (hasSubagentMessages(item)) onOpenNested(depth, item);
      else toggleExpanded(index);
    },
    [items, select, toggleExpanded, depth, onFocus, onOpenNested],
  );

  useEffect(() => {
    registerNav(depth, {
      moveUp: () => rows.select(Math.max(0, rows.selected - 1)),
      moveDown: () => rows.select(Math.min(items.length - 1, rows.selected + 1)),
      toggle: () => toggle(rows.selected),
      enter: () => toggle(rows.selected),
      itemCount: items.length,
      expandAll: () => rows.expandAll(items.length),
      collapseAll: rows.collapseAll,
    });
  });
  useEffect(() => () => registerNav(depth, null), [depth, registerNav]);

  return (
    <>
      <DetailHeader message={message} onBack={() => onBackToList(depth)} withDuration={false} />
      <MessageBody
        ref={body}
        message={message}
        rows={rows}
        next={next}
        onToggle={toggle}
        debugHint={false}
        ongoing={entry.item.subagent_ongoing}
      />
    </>
  );
}
