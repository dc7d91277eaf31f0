// Date groups of the session picker, and the order its rows are shown in.

import type { SessionInfo } from "../../stores";

export type DateCategory = "Today" | "Yesterday" | "This Week" | "This Month" | "Older";

export interface DateGroup {
  category: DateCategory;
  items: SessionInfo[];
}

const DAY_MS = 86_400_000;
const CATEGORIES: DateCategory[] = ["Today", "Yesterday", "This Week", "This Month", "Older"];

/** Milliseconds of a session's time; an unreadable time counts as the oldest. */
function timeOf(row: SessionInfo): number {
  const t = Date.parse(row.mod_time);
  return Number.isNaN(t) ? Number.NEGATIVE_INFINITY : t;
}

/**
 * The sessions in date groups (Today, Yesterday, This Week, This Month,
 * Older), counted back from the local midnight that began `now`'s day. Each
 * group is sorted newest first; empty groups are left out.
 */
export function groupByDate(sessions: readonly SessionInfo[], now: Date = new Date()): DateGroup[] {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const bounds = [midnight, midnight - DAY_MS, midnight - 7 * DAY_MS, midnight - 30 * DAY_MS];
  const buckets: SessionInfo[][] = CATEGORIES.map(() => []);
  for (const row of sessions) {
    const t = timeOf(row);
    let at = bounds.findIndex((bound) => t >= bound);
    if (at < 0) at = CATEGORIES.length - 1;
    buckets[at].push(row);
  }
  const groups: DateGroup[] = [];
  buckets.forEach((items, i) => {
    if (items.length === 0) return;
    // A stable sort: rows with equal times keep the list's order.
    items.sort((a, b) => {
      const ta = timeOf(a);
      const tb = timeOf(b);
      return ta === tb ? 0 : tb > ta ? 1 : -1;
    });
    groups.push({ category: CATEGORIES[i], items });
  });
  return groups;
}

/** The rows as the picker shows them, numbered 0, 1, 2, ... across the groups. */
export function pickerRows(sessions: readonly SessionInfo[], now: Date = new Date()): SessionInfo[] {
  return groupByDate(sessions, now).flatMap((group) => group.items);
}
