import { describe, expect, it } from "vitest";
import type { DebugLogEntry } from "../../src/stores";
import { filterDebugEntries, type LevelFilter } from "../../src/views/debug/debugFilter";

const entry = (line_num: number, level: string, message: string, category = "", extra = ""): DebugLogEntry => ({
  timestamp: "",
  level: level as DebugLogEntry["level"],
  category,
  message,
  extra,
  line_num,
  count: 1,
});

const LOG = [
  entry(1, "Debug", "Loaded hooks", "hooks"),
  entry(2, "Warn", "Retrying request", "net", "attempt 2\nBackoff 400ms"),
  entry(3, "Error", "Bash failed", "tool"),
  entry(4, "INFO", "Started", "Net"),
];

describe("debug filter", () => {
  it.each<[LevelFilter, string, number[]]>([
    ["all", "", [1, 2, 3, 4]],
    ["warn", "", [2, 3]],
    ["error", "", [3]],
    ["all", "NET", [2, 4]], // the category, ignoring case
    ["all", "backoff", [2]], // only the extra lines match
    ["all", "failed", [3]],
    ["warn", "hooks", []],
    ["error", "retrying", []],
  ])("level %s with text %j keeps lines %j", (level, text, lines) => {
    expect(filterDebugEntries(LOG, level, text).map((e) => e.line_num)).toEqual(lines);
  });
});
