// The debug viewer's filters, applied on the page to the whole log.

import type { DebugLogEntry } from "../../stores";

export type LevelFilter = "all" | "warn" | "error";

/**
 * The entries that pass the level filter ("warn" keeps warnings and errors,
 * "error" errors only) and contain `text`, ignoring case, in their message,
 * category or extra lines. The order stays.
 */
export function filterDebugEntries(
  entries: readonly DebugLogEntry[],
  level: LevelFilter,
  text: string,
): DebugLogEntry[] {
  let rows = entries.filter((entry) => {
    const l = String(entry.level).toLowerCase();
    if (level === "warn") return l === "warn" || l === "error";
    if (level === "error") return l === "error";
    return true;
  });
  if (text !== "") {
    const needle = text.toLowerCase();
    rows = rows.filter(
      (entry) =>
        entry.message.toLowerCase().includes(needle) ||
        entry.category.toLowerCase().includes(needle) ||
        entry.extra.toLowerCase().includes(needle),
    );
  }
  return rows;
}
