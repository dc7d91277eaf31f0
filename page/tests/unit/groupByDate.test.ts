import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { groupByDate, pickerRows } from "../../src/views/picker/groupByDate";
import { row } from "./sessions";

// Local midnight matters here, so the zone is one that is not UTC.
const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "America/New_York";
});
afterAll(() => {
  process.env.TZ = zone;
});

// 2026-03-20 15:00 in New York (UTC-4 since 8 March).
const NOW = new Date("2026-03-20T19:00:00Z");

describe("groupByDate", () => {
  it.each([
    ["2026-03-20T04:00:00Z", "Today"], // local midnight today
    ["2026-03-20T03:59:59Z", "Yesterday"], // 23:59:59 yesterday
    ["2026-03-19T04:00:00Z", "Yesterday"],
    ["2026-03-19T03:59:59Z", "This Week"],
    ["2026-03-13T04:00:00Z", "This Week"],
    ["2026-03-13T03:59:59Z", "This Month"],
    ["2026-02-18T04:00:00Z", "This Month"],
    ["2026-02-18T03:59:59Z", "Older"],
    ["not a time", "Older"],
    ["", "Older"],
  ])("%s falls into %s", (time, category) => {
    const groups = groupByDate([row("/p/a.jsonl", { mod_time: time })], NOW);
    expect(groups.map((g) => g.category)).toEqual([category]);
  });

  it("orders groups by age, sorts each newest first, and drops empty groups", () => {
    const sessions = [
      row("/p/old.jsonl", { mod_time: "2025-01-01T00:00:00Z" }),
      row("/p/bad.jsonl", { mod_time: "garbage" }),
      row("/p/morning.jsonl", { mod_time: "2026-03-20T12:00:00Z" }),
      row("/p/oldest.jsonl", { mod_time: "2024-06-01T00:00:00Z" }),
      row("/p/noon.jsonl", { mod_time: "2026-03-20T16:00:00Z" }),
    ];
    const groups = groupByDate(sessions, NOW);
    expect(groups.map((g) => [g.category, g.items.map((s) => s.path)])).toEqual([
      ["Today", ["/p/noon.jsonl", "/p/morning.jsonl"]],
      ["Older", ["/p/old.jsonl", "/p/oldest.jsonl", "/p/bad.jsonl"]],
    ]);
    expect(pickerRows(sessions, NOW).map((s) => s.path)).toEqual([
      "/p/noon.jsonl",
      "/p/morning.jsonl",
      "/p/old.jsonl",
      "/p/oldest.jsonl",
      "/p/bad.jsonl",
    ]);
  });
});
