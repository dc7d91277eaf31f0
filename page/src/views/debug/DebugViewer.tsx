// The debug viewer: the open session's debug log with level and text
// filters, a count, and entries whose extra lines expand.

import { useEffect, useMemo, useRef, useState } from "react";
import { toggled, withAll } from "../../format/expanded";
import { useKeepInView } from "../../format/keepInView";
import { stripTerminalCodes } from "../../format/terminal";
import type { DebugLogEntry } from "../../stores";
import { useViewActions, type ViewActionsRef } from "../layout/viewActions";
import { filterDebugEntries, type LevelFilter } from "./debugFilter";
import "./debug.css";

const LEVEL_BUTTONS: { filter: LevelFilter; label: string }[] = [
  { filter: "all", label: "All" },
  { filter: "warn", label: "Warn+" },
  { filter: "error", label: "Error" },
];

export interface DebugViewerProps {
  entries: DebugLogEntry[];
  viewActionsRef: ViewActionsRef;
}

export function DebugViewer({ entries, viewActionsRef }: DebugViewerProps) {
  const [level, setLevel] = useState<LevelFilter>("all");
  const [text, setText] = useState("");
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set());
  const [selected, setSelected] = useState(0);
  const bodyRef = useRef<HTMLDivElement>(null);
  const filtered = useMemo(() => filterDebugEntries(entries, level, text), [entries, level, text]);

  // A shrunken list keeps the selection on its last entry.
  useEffect(() => {
    if (filtered.length > 0 && selected >= filtered.length) setSelected(filtered.length - 1);
  }, [filtered.length, selected]);
  useKeepInView(selected, bodyRef, (c, i) => c.querySelector(`[data-row="${i}"]`));

  useViewActions(viewActionsRef, {
    expandAll: () => setExpanded(withAll(new Set(), filtered.flatMap((e, i) => (e.extra ? [i] : [])))),
    collapseAll: () => setExpanded(new Set()),
  });

  return (
    <div className="debug-viewer">
      <div className="debug-viewer__header">
        <span className="debug-viewer__title">Debug Log</span>
        {LEVEL_BUTTONS.map((b) => (
          <button
            key={b.filter}
            type="button"
            className={b.filter === level ? "debug-viewer__filter-btn debug-viewer__filter-btn--active" : "debug-viewer__filter-btn"}
            onClick={() => {
              setLevel(b.filter);
              setExpanded(new Set());
            }}
          >
            {b.label}
          </button>
        ))}
        <input
          className="debug-viewer__search"
          type="text"
          placeholder="Filter text..."
          spellCheck={false}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setExpanded(new Set());
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            setText("");
            setExpanded(new Set());
          }}
        />
        <span className="debug-viewer__count">
          {filtered.length} / {entries.length}
        </span>
      </div>
      <div className="debug-viewer__body" ref={bodyRef}>
        {filtered.length === 0 ? (
          <div className="picker__empty">No matching entries</div>
        ) : (
          filtered.map((entry, i) => (
            <DebugRow
              key={`${entry.line_num}:${i}`}
              entry={entry}
              index={i}
              selected={i === selected}
              expanded={expanded.has(i)}
              onClick={() => {
                setSelected(i);
                if (entry.extra) setExpanded((set) => toggled(set, i));
              }}
            />
          ))
        )}
      </div>
    </div>
  );
}

interface DebugRowProps {
  entry: DebugLogEntry;
  index: number;
  selected: boolean;
  expanded: boolean;
  onClick: () => void;
}

function DebugRow({ entry, index, selected, expanded, onClick }: DebugRowProps) {
  const level = String(entry.level);
  return (
    <div className={selected ? "debug-entry debug-entry--selected" : "debug-entry"} data-row={index} onClick={onClick}>
      <div className="debug-entry__line">
        <span className="debug-entry__timestamp">{entry.timestamp}</span>
        <span className={`debug-entry__level debug-entry__level--${level.toLowerCase()}`}>{level}</span>
        <span className="debug-entry__category">{entry.category}</span>
        <span className="debug-entry__message">{stripTerminalCodes(entry.message)}</span>
        {entry.count > 1 ? <span className="debug-entry__count">×{entry.count}</span> : null}
      </div>
      {expanded && entry.extra ? <pre className="debug-entry__extra">{stripTerminalCodes(entry.extra)}</pre> : null}
    </div>
  );
}
