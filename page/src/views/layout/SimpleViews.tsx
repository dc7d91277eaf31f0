// Plain views of the session list and of the open session's last messages.
// They keep the page usable (and testable end to end) until the full picker
// and message list take their place.

import { useEffect } from "react";
import { formatTimestamp, truncate } from "../../format/format";
import { app, sessionStore, useApp, usePicker, useSession } from "../../stores";
import { BrailleSpinner } from "../../theme/marks";

export function SimpleSessionList() {
  const sessions = usePicker((s) => s.sessions);
  const loading = usePicker((s) => s.loading);
  return (
    <div className="simple-list">
      <h2 className="simple-list__title">Sessions {loading ? <BrailleSpinner /> : null}</h2>
      {sessions.map((row) => (
        <button key={row.path} className="simple-list__row" onClick={() => void app.openSessionFromPicker(row.path)}>
          <span className="simple-list__time">{formatTimestamp(row.mod_time)}</span>{" "}
          {truncate(row.name ?? (row.first_message || row.session_id), 100)}
        </button>
      ))}
    </div>
  );
}

export function SimpleMessages() {
  const count = useSession((s) => s.count);
  const loading = useSession((s) => s.loading);
  useSession((s) => s.cacheVersion);
  const start = Math.max(0, count - 100);
  const pickerShown = useApp((s) => s.view) === "picker";
  useEffect(() => {
    if (!loading && count > 0) void sessionStore.ensureRange(start, count);
  }, [start, count, loading]);
  if (loading) {
    return (
      <div className="session-loading">
        <BrailleSpinner /> Loading session...
      </div>
    );
  }
  const rows = [];
  for (let i = start; i < count; i++) {
    const message = sessionStore.getMessage(i);
    rows.push(
      <div key={i} className="simple-messages__row" data-index={i}>
        <span className="simple-messages__role">{message?.role ?? ""}</span> {message?.content ?? ""}
      </div>,
    );
  }
  return (
    <div className="simple-messages">
      {!pickerShown ? (
        <button className="simple-messages__back" onClick={() => app.setState({ view: "picker" })}>
          Sessions
        </button>
      ) : null}
      {rows}
    </div>
  );
}
