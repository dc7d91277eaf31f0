// One display message as a row: role, model, badges, the "Detail " button,
// the time, the content as plain text (12 lines while collapsed) and the
// stats line. Used by the message list and by the subagent list panels.

import { memo, type MouseEvent } from "react";
import { modelColor, modelLabel } from "../../format/format";
import { stripTerminalCodes } from "../../format/terminal";
import type { DisplayMessage } from "../../stores";
import { Icon } from "../../theme/icons";
import { OngoingDots } from "../../theme/marks";
import { PlainText } from "./PlainText";
import { StatsLine } from "./StatsLine";
import { COLLAPSED_LINES, hasDetail, messageRoleModifier, messageStats, messageTime, roleClass, roleLabel } from "./stats";

/** A collapsed row never shows more than this many characters: it is at most 216 pixels high anyway. */
export const COLLAPSED_CHARS = 4000;

/** The first 12 lines of a text, and never more than COLLAPSED_CHARS characters of them. */
export function collapsedText(text: string): string {
  // Only the head can be shown, so only the head is searched.
  const head = text.length > COLLAPSED_CHARS ? text.slice(0, COLLAPSED_CHARS) : text;
  let end = -1;
  for (let line = 0; line < COLLAPSED_LINES; line++) {
    end = head.indexOf("\n", end + 1);
    if (end < 0) return head;
  }
  return head.slice(0, end);
}

/** A collapsed text that may reach the row's height limit fades out there. */
function CollapsedContent({ text }: { text: string }) {
  const shown = collapsedText(stripTerminalCodes(text));
  let lines = 1;
  for (let at = shown.indexOf("\n"); at >= 0 && lines < 11; at = shown.indexOf("\n", at + 1)) lines++;
  const clipped = lines >= 11 || shown.length > 800;
  return (
    <div className="message__content message__content--collapsed" data-clipped={clipped ? "" : undefined}>
      {shown}
    </div>
  );
}

function RoleIcon({ message }: { message: DisplayMessage }) {
  if (message.role === "corvin") return <Icon name="logo" className="icon--logo message__corvin-icon" />;
  if (message.role === "user") return <Icon name="user" className="icon--user" />;
  if (message.is_error) return <Icon name="warning" className="icon--warning" />;
  return <Icon name="system" className="icon--system" />;
}

export interface MessageRowProps {
  message: DisplayMessage;
  index: number;
  selected: boolean;
  expanded: boolean;
  ongoing: boolean;
  onClick?: (index: number) => void;
  onDoubleClick?: (index: number) => void;
  onOpenDetail?: (index: number) => void;
}

export const MessageRow = memo(function MessageRow({
  message,
  index,
  selected,
  expanded,
  ongoing,
  onClick,
  onDoubleClick,
  onOpenDetail,
}: MessageRowProps) {
  const role = roleClass(message.role);
  const time = messageTime(message.timestamp);
  const detail = (event: MouseEvent) => {
    event.stopPropagation();
    onOpenDetail?.(index);
  };
  return (
    <div
      className={`message ${messageRoleModifier(message.role, message.is_error)}${selected ? " message--selected" : ""}`}
      data-index={index}
      onClick={() => onClick?.(index)}
      onDoubleClick={() => onDoubleClick?.(index)}
    >
      <div className="message__header">
        <span className="message__role-icon">
          <RoleIcon message={message} />
        </span>
        <span className={`message__role message__role--${role}`}>{roleLabel(message.role)}</span>
        {message.model ? (
          <span className="message__model" style={{ color: modelColor(message.model) }}>
            {modelLabel(message.model)}
          </span>
        ) : null}
        {message.subagent_label ? <span className="detail-item__subagent-badge">{message.subagent_label}</span> : null}
        {ongoing ? <OngoingDots /> : null}
        {hasDetail(message) ? (
          <button
            type="button"
            className="message__detail-btn"
            onClick={detail}
            onDoubleClick={(event) => event.stopPropagation()}
          >
            Detail <Icon name="arrow-right" />
          </button>
        ) : null}
        {time ? <span className="message__timestamp">{time}</span> : null}
      </div>
      {expanded ? (
        <div className="message__content">
          <PlainText text={message.content} />
        </div>
      ) : (
        <CollapsedContent text={message.content} />
      )}
      <StatsLine stats={messageStats(message)} />
    </div>
  );
});

/** A row whose message is not loaded yet: three pulsing lines in its role's style. */
export function MessagePlaceholder({ role, index }: { role: string; index: number }) {
  return (
    <div className={`message message--placeholder message--${roleClass(role)}`} data-index={index}>
      <div className="message__placeholder-line message__placeholder-line--header" />
      <div className="message__placeholder-line" />
      <div className="message__placeholder-line message__placeholder-line--short" />
    </div>
  );
}
