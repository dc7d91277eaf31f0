// The scrolling body of a message's detail, in the main pane and in an
// "agent-detail" panel: the content as markdown (unless an "Output" item
// carries it), the items, the debug hint where asked, the ongoing dots.

import { forwardRef } from "react";
import type { DisplayMessage } from "../../stores";
import { OngoingDots } from "../../theme/marks";
import { ItemList, type PaneRows } from "./ItemList";
import { showsContent, showsDebugHint } from "./items";
import { MarkdownText } from "./Markdown";
import type { PanelEntry } from "./panels";

export interface MessageBodyProps {
  message: DisplayMessage;
  rows: PaneRows;
  next: PanelEntry | undefined;
  onToggle: (index: number) => void;
  debugHint: boolean;
  ongoing: boolean;
}

export const MessageBody = forwardRef<HTMLDivElement, MessageBodyProps>(function MessageBody(
  { message, rows, next, onToggle, debugHint, ongoing },
  ref,
) {
  return (
    <div className="message-detail__body" ref={ref}>
      <div className="message-detail__content" data-stick-children="">
        {showsContent(message) ? (
          <div className="message-detail__text">
            <MarkdownText text={message.content} />
          </div>
        ) : null}
        <ItemList items={message.items} rows={rows} next={next} onToggle={onToggle} />
        {debugHint && showsDebugHint(message) ? (
          <div className="message-detail__debug-hint">
            Run <code>corvin --debug</code> to see PreToolUse / PostToolUse hooks
          </div>
        ) : null}
        {ongoing ? <OngoingDots className="message-detail__ongoing" /> : null}
      </div>
    </div>
  );
});
