// The "Items (N)" section of a message: one item row each, with the
// pane's selection and expanded rows.

import { useCallback, useState } from "react";
import { toggled, withAll } from "../../format/expanded";
import type { DisplayItem } from "../../stores";
import { DetailItem } from "./DetailItem";
import { isActiveItem, type PanelEntry } from "./panels";

/** The selection and expanded rows of one pane's list. */
export interface PaneRows {
  selected: number;
  /** The selection as the keep-in-view rule sees it: null until it first moves, so a view opens at its top. */
  moved: number | null;
  expanded: ReadonlySet<number>;
  select(index: number): void;
  toggleExpanded(index: number): void;
  expandAll(count: number): void;
  collapseAll(): void;
}

export function usePaneRows(initialSelected = 0): PaneRows {
  const [selected, setSelected] = useState(initialSelected);
  const [moved, setMoved] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set());
  return {
    selected,
    moved: moved ? selected : null,
    expanded,
    select: useCallback((index: number) => {
      setSelected(index);
      setMoved(true);
    }, []),
    toggleExpanded: useCallback((index: number) => setExpanded((set) => toggled(set, index)), []),
    expandAll: useCallback((count: number) => setExpanded((set) => withAll(set, Array.from({ length: count }, (_, i) => i))), []),
    collapseAll: useCallback(() => setExpanded(new Set()), []),
  };
}

export interface ItemListProps {
  items: readonly DisplayItem[];
  rows: PaneRows;
  /** The panel open next to this pane; its item's row is marked active. */
  next: PanelEntry | undefined;
  onToggle: (index: number) => void;
}

export function ItemList({ items, rows, next, onToggle }: ItemListProps) {
  if (items.length === 0) return null;
  return (
    <div className="detail-items" data-stick-children="">
      <div className="detail-items__section-label">Items ({items.length})</div>
      {items.map((item, index) => (
        <DetailItem
          key={item.id || index}
          item={item}
          index={index}
          selected={index === rows.selected}
          expanded={rows.expanded.has(index)}
          active={isActiveItem(item, next)}
          onToggle={onToggle}
          onToggleExpanded={rows.toggleExpanded}
        />
      ))}
    </div>
  );
}
