// The side-panel stack of the detail view as plain state changes, and what
// a panel receives from the view and hands back to it. Panel d is pane
// d + 1: pane 0 is the main pane, and `widths` has one entry per pane (null:
// the pane shares the free width).

import type { DisplayItem, DisplayMessage } from "../../stores";

export type PanelKind = "agent-list" | "agent-detail";

export interface PanelEntry {
  kind: PanelKind;
  item: DisplayItem;
  /** The subagent message an "agent-detail" panel shows. */
  msg?: DisplayMessage;
  key: string;
}

export interface PanelState {
  panels: PanelEntry[];
  widths: (number | null)[];
  /** 0 for the main pane, d + 1 for panel d. */
  focused: number;
}

/** What the detail view's keys and toolbar do in a focused panel. */
export interface PanelNav {
  moveUp(): void;
  moveDown(): void;
  toggle(): void;
  enter(): void;
  itemCount: number;
  expandAll(): void;
  collapseAll(): void;
}

/** What the detail view hands each side panel. */
export interface AgentPanelProps {
  depth: number;
  entry: PanelEntry;
  /** The panel right of this one, if any. */
  next: PanelEntry | undefined;
  focused: boolean;
  width: number | null;
  onFocus: (depth: number) => void;
  onClose: (depth: number) => void;
  onOpenMessage: (depth: number, message: DisplayMessage) => void;
  onBackToList: (depth: number) => void;
  onOpenNested: (depth: number, item: DisplayItem) => void;
  registerNav: (depth: number, nav: PanelNav | null) => void;
}

export const MIN_PANE_WIDTH = 100;

export function initialPanels(): PanelState {
  return { panels: [], widths: [null], focused: 0 };
}

function listPanel(item: DisplayItem, depth: number): PanelEntry {
  return { kind: "agent-list", item, key: item.agent_id || `panel-${depth}` };
}

function listKey(entry: PanelEntry): string {
  return entry.kind === "agent-detail" ? entry.key.replace(/:detail$/, "") : entry.key;
}

/** Toggling an item with subagent messages in the main pane. */
export function toggleFromMain(state: PanelState, item: DisplayItem): PanelState {
  const [only] = state.panels;
  if (state.panels.length === 1 && only.kind === "agent-list" && only.item.agent_id === item.agent_id) {
    return { panels: [], widths: state.widths.slice(0, 1), focused: 0 };
  }
  return { panels: [listPanel(item, 0)], widths: state.widths.slice(0, 1), focused: 1 };
}

/** Opening the subagent of an item shown in panel d (an "agent-detail"). */
export function openNested(state: PanelState, d: number, item: DisplayItem): PanelState {
  const panels = [...state.panels.slice(0, d + 1), listPanel(item, d + 1)];
  const widths = state.widths.slice(0, d + 2);
  while (widths.length < d + 2) widths.push(null);
  return { panels, widths, focused: d + 2 };
}

/** Showing one message of the "agent-list" panel d in its place. */
export function openMessage(state: PanelState, d: number, msg: DisplayMessage): PanelState {
  const list = state.panels[d];
  if (!list) return state;
  const detail: PanelEntry = { kind: "agent-detail", item: list.item, msg, key: `${listKey(list)}:detail` };
  return { ...state, panels: [...state.panels.slice(0, d), detail] };
}

/** The back button of the "agent-detail" panel d: the list of its item again. */
export function backToList(state: PanelState, d: number): PanelState {
  const detail = state.panels[d];
  if (!detail || detail.kind !== "agent-detail") return state;
  const panels = [...state.panels];
  panels[d] = { kind: "agent-list", item: detail.item, key: listKey(detail) };
  return { ...state, panels };
}

/** Closing panel d and every panel after it. */
export function closePanel(state: PanelState, d: number): PanelState {
  if (d < 0 || d >= state.panels.length) return state;
  return {
    panels: state.panels.slice(0, d),
    widths: state.widths.slice(0, d + 1),
    focused: state.focused > d ? d : state.focused,
  };
}

/** Pane `pane` given `width` pixels (rounded, at least MIN_PANE_WIDTH). */
export function setPaneWidth(state: PanelState, pane: number, width: number): PanelState {
  const widths = [...state.widths];
  while (widths.length <= pane) widths.push(null);
  widths[pane] = Math.max(MIN_PANE_WIDTH, Math.round(width));
  return { ...state, widths };
}

/** Pane `pane` after a drag of dx pixels from `startWidth`. */
export function resizePane(state: PanelState, pane: number, startWidth: number, dx: number): PanelState {
  return setPaneWidth(state, pane, startWidth + dx);
}

/** The item with this agent id among `items` and, recursively, their subagents' items. */
export function findItemByAgent(items: readonly DisplayItem[], agentId: string): DisplayItem | null {
  if (!agentId) return null;
  const stack: DisplayItem[] = [...items].reverse();
  while (stack.length > 0) {
    const item = stack.pop()!;
    if (item.agent_id === agentId) return item;
    for (let m = item.subagent_messages.length - 1; m >= 0; m--) {
      const nested = item.subagent_messages[m].items;
      for (let k = nested.length - 1; k >= 0; k--) stack.push(nested[k]);
    }
  }
  return null;
}

/**
 * After the message's items were replaced: every panel takes the new item
 * with its agent id, and an "agent-detail" panel the new subagent message
 * with the same timestamp and role. A panel whose item is gone keeps the
 * old one.
 */
export function rebindPanels(panels: readonly PanelEntry[], items: readonly DisplayItem[]): PanelEntry[] {
  return panels.map((panel) => {
    const item = findItemByAgent(items, panel.item.agent_id);
    if (!item) return panel;
    if (panel.kind === "agent-detail" && panel.msg) {
      const old = panel.msg;
      const msg = item.subagent_messages.find((m) => m.timestamp === old.timestamp && m.role === old.role) ?? old;
      return { ...panel, item, msg };
    }
    return { ...panel, item };
  });
}

/** Whether `item` is the one whose panel is open next to its pane. */
export function isActiveItem(item: DisplayItem, next: PanelEntry | undefined): boolean {
  return next !== undefined && item.agent_id !== "" && item.agent_id === next.item.agent_id;
}
