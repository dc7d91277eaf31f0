// The sidebar: "All Projects" and one row per project folder, with worktree
// folders grouped under their projects. Selecting a row filters the picker.

import { useMemo, useRef } from "react";
import { useKeepInView } from "../../format/keepInView";
import type { SessionInfo } from "../../stores";
import { Icon } from "../../theme/icons";
import { OngoingDots } from "../../theme/marks";
import { projectTreeRows, type TreeRow } from "./projectTree";
import "./projectTree.css";

export const SIDEBAR_MIN = 100;
export const SIDEBAR_MAX = 400;

export interface ProjectTreeProps {
  sessions: SessionInfo[];
  selectedProject: string | null;
  highlightedIndex: number;
  isFocused: boolean;
  collapsedKeys: ReadonlySet<string>;
  onSelectProject: (key: string | null) => void;
  onToggleCollapse: (key: string) => void;
  onRefresh: () => void;
  onFocus: () => void;
  refreshing: boolean;
  width: number;
}

export function ProjectTree(props: ProjectTreeProps) {
  const { selectedProject, highlightedIndex, isFocused } = props;
  const rows = useMemo(() => projectTreeRows(props.sessions, props.collapsedKeys), [props.sessions, props.collapsedKeys]);
  const listRef = useRef<HTMLDivElement>(null);
  useKeepInView(isFocused ? highlightedIndex : null, listRef, (c, i) => c.querySelector(`[data-row="${i}"]`));
  const width = Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, props.width));

  return (
    <div
      className={isFocused ? "project-tree project-tree--focused" : "project-tree"}
      style={{ width }}
      onClick={props.onFocus}
    >
      <div className="project-tree__header">
        <span>Projects</span>
        <button
          type="button"
          className={props.refreshing ? "project-tree__refresh project-tree__refresh--spinning" : "project-tree__refresh"}
          title="Refresh all projects"
          onClick={(e) => {
            e.stopPropagation();
            props.onRefresh();
          }}
        >
          <Icon name="refresh" />
        </button>
      </div>
      <div className="project-tree__list" ref={listRef}>
        {rows.map((row, index) => (
          <TreeItem
            key={row.key ?? ""}
            row={row}
            index={index}
            selected={!row.isGroup && row.key === selectedProject}
            highlighted={isFocused && index === highlightedIndex}
            onSelect={() => props.onSelectProject(row.key)}
            onToggle={() => row.key !== null && props.onToggleCollapse(row.key)}
          />
        ))}
      </div>
    </div>
  );
}

interface TreeItemProps {
  row: TreeRow;
  index: number;
  selected: boolean;
  highlighted: boolean;
  onSelect: () => void;
  onToggle: () => void;
}

function TreeItem({ row, index, selected, highlighted, onSelect, onToggle }: TreeItemProps) {
  let className = "project-tree__item";
  if (selected) className += " project-tree__item--selected";
  if (highlighted) className += " project-tree__item--highlighted";
  if (row.depth > 0) className += " project-tree__item--child";
  if (row.isGroup) className += " project-tree__item--group";
  const foldable = row.hasChildren && row.key !== null;
  const guides = [];
  for (let n = 0; n < row.depth; n++) {
    guides.push(
      <span
        key={n}
        className={n === row.depth - 1 ? "project-tree__guide project-tree__guide--last" : "project-tree__guide"}
        style={{ left: 19 + 14 * n }}
      />,
    );
  }
  return (
    <div
      className={className}
      data-row={index}
      style={{ paddingLeft: 8 + 14 * row.depth }}
      onClick={(e) => {
        if (row.isGroup) return;
        // Selecting a project hands the keyboard back to the main area.
        e.stopPropagation();
        onSelect();
      }}
    >
      {guides}
      {foldable ? (
        <button
          type="button"
          className="project-tree__toggle project-tree__toggle--active"
          aria-label={row.isExpanded ? "Collapse" : "Expand"}
          aria-expanded={row.isExpanded}
          onClick={(e) => {
            e.stopPropagation();
            onToggle();
          }}
        >
          {row.isExpanded ? "▾" : "▸"}
        </button>
      ) : (
        <span className="project-tree__toggle" />
      )}
      <span className="project-tree__name" title={row.isGroup ? undefined : (row.key ?? undefined)}>
        {row.isGroup ? (
          <span className="project-tree__group-icon">
            <Icon name={row.name === "corvin-worktrees" ? "git-worktree" : "git-branch"} className="icon--git" />
          </span>
        ) : null}
        {row.name}
      </span>
      <span className="project-tree__meta">
        {row.ongoing ? <OngoingDots count={1} /> : null}
        <span className="project-tree__count">{row.count}</span>
      </span>
    </div>
  );
}
