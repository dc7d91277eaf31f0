// A plain view of the open session's last messages, until the full message
// list takes its place.

import { useEffect } from "react";
import { app, sessionStore, useApp, useSession } from "../../stores";
import { BrailleSpinner } from "../../theme/marks";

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
