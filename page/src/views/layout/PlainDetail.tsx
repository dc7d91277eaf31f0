// A plain view of one whole message: its role, time and text, and the way
// back to the list.

import { formatTimestamp } from "../../format/format";
import type { DisplayMessage } from "../../stores";
import { Icon } from "../../theme/icons";

export function PlainDetail({ message, onBack }: { message: DisplayMessage; onBack: () => void }) {
  return (
    <div className="message-detail">
      <div className="message-detail__header">
        <button type="button" className="message-detail__back" onClick={onBack}>
          <Icon name="arrow-left" /> Back
        </button>
        <span className="message-detail__title">{message.role === "user" ? "User" : message.role === "corvin" ? "Corvin" : "System"}</span>
        <span className="message-detail__meta">{formatTimestamp(message.timestamp)}</span>
      </div>
      <div className="message-detail__body">
        <pre className="message-detail__text">{message.content}</pre>
      </div>
    </div>
  );
}
