// The session picker: every discovered session (after the search and the
// project filter), grouped by date, with totals in the header.

import { useRef } from "react";
import { formatCost, formatDuration, formatTimestamp, formatTokens, modelColor, modelLabel, truncate } from "../../format/format";
import { useKeepInView } from "../../format/keepInView";
import { useVisibleRows, type SessionInfo } from "../../stores";
import { Icon } from "../../theme/icons";
import { BrailleSpinner, OngoingDots } from "../../theme/marks";
import { groupByDate } from "./groupByDate";
import "./picker.css";

export interface SessionPickerProps {
  sessions: SessionInfo[];
  loading: boolean;
  searchQuery: string;
  selectedIndex: number;
  onSelect: (path: string) => void;
  onSearchChange: (text: string) => void;
  onSelectIndex: (index: number) => void;
  onVisiblePathsChange: (paths: string[]) => void;
}

// The pointer's last position: a row is selected by the mouse only when the
// mouse really moved, not when rows scroll under a resting pointer.
let lastPointer = { x: Number.NaN, y: Number.NaN };

export function SessionPicker(props: SessionPickerProps) {
  const { sessions, loading, searchQuery, selectedIndex } = props;
  const listRef = useRef<HTMLDivElement>(null);
  const register = useVisibleRows(props.onVisiblePathsChange);
  useKeepInView(selectedIndex, listRef, (c, i) => c.querySelector(`[data-row="${i}"]`));

  const totalTokens = sessions.reduce((sum, s) => sum + (s.total_tokens || 0), 0);
  const totalCost = sessions.reduce((sum, s) => sum + (s.cost_usd ?? 0), 0);
  const groups = groupByDate(sessions);
  let number = 0;

  return (
    <div className="picker">
      <div className="picker__header">
        <span className="picker__title">Sessions</span>
        {totalTokens > 0 ? (
          <span className="picker__total-tokens">
            <Icon name="tokens" className="icon--tokens" /> {formatTokens(totalTokens)} tok
          </span>
        ) : null}
        {totalCost > 0 ? (
          <span className="picker__total-cost">
            <Icon name="cost" className="icon--cost" /> {formatCost(totalCost)}
          </span>
        ) : null}
      </div>
      <input
        className="picker__search"
        type="text"
        placeholder="Search sessions..."
        value={searchQuery}
        spellCheck={false}
        onChange={(e) => props.onSearchChange(e.target.value)}
      />
      <div className="picker__list" ref={listRef}>
        {loading ? (
          <div className="picker__loading">
            <BrailleSpinner /> Discovering sessions...
          </div>
        ) : sessions.length === 0 ? (
          <div className="picker__empty">{searchQuery !== "" ? "No matching sessions" : "No sessions found"}</div>
        ) : null}
        {groups.map((group) => (
          <div key={group.category} className="picker__group">
            <div className="picker__group-header">{group.category}</div>
            {group.items.map((session) => {
              const index = number++;
              return (
                <PickerRow
                  key={session.path}
                  session={session}
                  index={index}
                  selected={index === selectedIndex}
                  rowRef={register(session.path)}
                  onOpen={() => props.onSelect(session.path)}
                  onHover={() => props.onSelectIndex(index)}
                />
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}

interface PickerRowProps {
  session: SessionInfo;
  index: number;
  selected: boolean;
  rowRef: (element: Element | null) => void;
  onOpen: () => void;
  onHover: () => void;
}

function PickerRow({ session, index, selected, rowRef, onOpen, onHover }: PickerRowProps) {
  const named = session.name !== null && session.name !== "";
  const preview = truncate(named ? session.name! : session.first_message || session.session_id, 80);
  let className = "picker__session";
  if (selected) className += " picker__session--selected";
  if (session.is_ongoing) className += " picker__session--ongoing";
  const cost = session.cost_usd ?? 0;
  return (
    <div
      className={className}
      data-row={index}
      ref={rowRef}
      onClick={onOpen}
      onMouseMove={(e) => {
        if (e.clientX === lastPointer.x && e.clientY === lastPointer.y) return;
        lastPointer = { x: e.clientX, y: e.clientY };
        if (!selected) onHover();
      }}
    >
      <div className="picker__session-top">
        <span className="picker__session-icon">
          <Icon name="logo" className="icon--corvin" />
        </span>
        <span className={named ? "picker__session-preview picker__session-preview--named" : "picker__session-preview"}>
          {preview}
        </span>
        {session.is_ongoing ? (
          <span className="picker__session-ongoing">
            <OngoingDots count={1} /> ACTIVE
          </span>
        ) : null}
        <button
          type="button"
          className="message__detail-btn"
          onClick={(e) => {
            e.stopPropagation();
            onOpen();
          }}
        >
          Detail <Icon name="arrow-right" />
        </button>
      </div>
      {named && session.first_message ? (
        <div className="picker__session-subtitle">{truncate(session.first_message, 80)}</div>
      ) : null}
      <div className="picker__session-meta">
        <span className="picker__session-model" style={{ color: modelColor(session.model) }}>
          {modelLabel(session.model)}
        </span>
        <span className="picker__session-stat">{session.turn_count} turns</span>
        {session.total_tokens > 0 ? (
          <span className="picker__session-stat">{formatTokens(session.total_tokens)} tok</span>
        ) : null}
        {cost > 0 ? (
          <span className="picker__session-stat picker__session-stat--cost">
            <Icon name="cost" className="icon--cost" /> {formatCost(cost)}
          </span>
        ) : null}
        {session.duration_ms > 0 ? (
          <span className="picker__session-stat">{formatDuration(session.duration_ms)}</span>
        ) : null}
        {session.mod_time ? <span className="picker__session-time">{formatTimestamp(session.mod_time)}</span> : null}
      </div>
    </div>
  );
}
