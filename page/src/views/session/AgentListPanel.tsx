// An "agent-list" panel: the messages of a subagent as message rows, the
// last one selected at first.

import { useCallback, useEffect, useRef, useState } from "react";
import { toggled, withAll } from "../../format/expanded";
import { useKeepInView } from "../../format/keepInView";
import type { DisplayMessage } from "../../stores";
import type { AgentPanelProps } from "./panels";
import { MessageRow } from "./MessageRow";
import { useStickToBottom } from "./useStickToBottom";

export function AgentListPanel({ depth, entry, onFocus, onOpenMessage, registerNav }: AgentPanelProps) {
  const messages = entry.item.subagent_messages;
  const [selected, setSelected] = useState(() => Math.max(0, messages.length - 1));
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set());
  const content = useRef<HTMLDivElement>(null);
  useStickToBottom(content, messages.length);
  useKeepInView(selected, content);

  const open = useCallback((index: number) => {
    const message = messages[index];
    if (message) onOpenMessage(depth, message);
  }, [messages, depth, onOpenMessage]);

  useEffect(() => {
    registerNav(depth, {
      moveUp: () => setSelected((s) => Math.max(0, s - 1)),
      moveDown: () => setSelected((s) => Math.min(messages.length - 1, s + 1)),
      toggle: () => setExpanded((set) => toggled(set, selected)),
      enter: () => open(selected),
      itemCount: messages.length,
      expandAll: () => setExpanded((set) => withAll(set, messages.map((_, i) => i))),
      collapseAll: () => setExpanded(new Set()),
    });
  });
  useEffect(() => () => registerNav(depth, null), [depth, registerNav]);

  const click = useCallback(
    (index: number) => {
      onFocus(depth);
      if (index === selected) setExpanded((set) => toggled(set, index));
      else setSelected(index);
    },
    [depth, onFocus, selected],
  );

  return (
    <div className="agent-panel__content" ref={content}>
      <div className="agent-panel__list" data-stick-children="">
        {messages.map((message: DisplayMessage, index) => (
          <MessageRow
            key={index}
            message={message}
            index={index}
            selected={index === selected}
            expanded={expanded.has(index)}
            ongoing={entry.item.subagent_ongoing && index === messages.length - 1}
            onClick={click}
            onDoubleClick={open}
            onOpenDetail={open}
          />
        ))}
      </div>
    </div>
  );
}
