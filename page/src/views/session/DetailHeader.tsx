import { formatDuration, formatTokens, modelColor, modelLabel } from "../../format/format";
import type { DisplayMessage } from "../../stores";
import { Icon } from "../../theme/icons";
import { detailTitle, messageTime } from "./stats";

/** The meta line: time, then tokens and duration when above 0, joined by " · ". */
export function detailMeta(message: DisplayMessage, withDuration: boolean): string {
  const parts = [messageTime(message.timestamp)];
  if (message.tokens_raw > 0) parts.push(`${formatTokens(message.tokens_raw)} tok`);
  if (withDuration && message.duration_ms > 0) parts.push(formatDuration(message.duration_ms));
  return parts.join(" · ");
}

/** The header of a message's detail: back button, title, model, badge and meta line. */
export function DetailHeader({
  message,
  onBack,
  withDuration,
}: {
  message: DisplayMessage;
  onBack: () => void;
  withDuration: boolean;
}) {
  return (
    <div className="message-detail__header">
      <button type="button" className="message-detail__back" onClick={onBack}>
        <Icon name="arrow-left" /> Back
      </button>
      <span className="message-detail__title">{detailTitle(message.role)}</span>
      {message.model ? (
        <span className="message-detail__model" style={{ color: modelColor(message.model) }}>
          {modelLabel(message.model)}
        </span>
      ) : null}
      {message.subagent_label ? <span className="detail-item__subagent-badge">{message.subagent_label}</span> : null}
      <span className="message-detail__meta">{detailMeta(message, withDuration)}</span>
    </div>
  );
}
