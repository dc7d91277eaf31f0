// The message list bound to the page's stores: the session store's messages
// and windows, the application root's selection and expanded rows.

import { useCallback } from "react";
import { toggled } from "../../format/expanded";
import { app, sessionStore, useApp, useSession } from "../../stores";
import type { ViewActionsRef } from "../layout/viewActions";
import { MessageList } from "./MessageList";

export interface MessageListScreenProps {
  viewActionsRef: ViewActionsRef;
  onExpandAll: () => void;
  onCollapseAll: () => void;
}

export function MessageListScreen({ viewActionsRef, onExpandAll, onCollapseAll }: MessageListScreenProps) {
  const count = useSession((s) => s.count);
  const roles = useSession((s) => s.roles);
  const ongoing = useSession((s) => s.ongoing);
  const cacheVersion = useSession((s) => s.cacheVersion);
  const selectedIndex = useApp((s) => s.selectedMessage);
  const expandedSet = useApp((s) => s.expandedMessages);

  const onRangeChange = useCallback((start: number, end: number) => void sessionStore.ensureRange(start, end), []);
  const getMessage = useCallback((index: number) => sessionStore.getMessage(index), []);
  const onSelect = useCallback((index: number) => app.setState({ selectedMessage: index }), []);
  const onToggle = useCallback(
    (index: number) => app.setState({ expandedMessages: toggled(app.getState().expandedMessages, index) }),
    [],
  );
  const onOpenDetail = useCallback((index: number) => void app.openDetail(index), []);

  return (
    <MessageList
      count={count}
      getMessage={getMessage}
      roles={roles}
      selectedIndex={selectedIndex}
      expandedSet={expandedSet}
      ongoing={ongoing}
      onRangeChange={onRangeChange}
      onSelect={onSelect}
      onToggle={onToggle}
      onOpenDetail={onOpenDetail}
      viewActionsRef={viewActionsRef}
      onExpandAll={onExpandAll}
      onCollapseAll={onCollapseAll}
      cacheVersion={cacheVersion}
    />
  );
}
