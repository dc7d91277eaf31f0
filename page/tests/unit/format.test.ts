import { describe, expect, it } from "vitest";
import {
  contextColor,
  contextPercent,
  firstLine,
  firstLines,
  formatCost,
  formatDuration,
  formatTimestamp,
  formatTokens,
  lastPathPart,
  modelColor,
  modelLabel,
  permissionLabel,
  teamColor,
  truncate,
} from "../../src/format/format";

function table<I, O>(fn: (input: I) => O, cases: [I, O][]) {
  for (const [input, expected] of cases) {
    expect([input, fn(input)]).toEqual([input, expected]);
  }
}

describe("formats", () => {
  it("formatTokens", () =>
    table(formatTokens, [
      [0, "0"],
      [999, "999"],
      [1_000, "1.0k"],
      [1_500, "1.5k"],
      [999_999, "1000.0k"],
      [1_000_000, "1.0M"],
      [2_000_000, "2.0M"],
    ]));

  it("formatCost", () =>
    table(formatCost, [
      [0, "0.00"],
      [1.005, "1.00"],
      [12.5, "12.50"],
      [0.126, "0.13"],
    ]));

  it("formatDuration", () =>
    table(formatDuration, [
      [0, "0.0s"],
      [9_949, "9.9s"],
      [9_999, "10.0s"],
      [10_000, "10s"],
      [59_999, "60s"],
      [60_000, "1m 0s"],
      [125_400, "2m 5s"],
      [3_600_000, "60m 0s"],
    ]));

  it("formatTimestamp reads RFC 3339 into local time", () => {
    // The unit run pins TZ=UTC (see vitest.config.ts).
    table(formatTimestamp, [
      ["", ""],
      ["not a time", ""],
      ["2025-01-02", ""],
      ["2025-13-02T03:04:05Z", ""],
      ["2025-01-02T03:04:05Z", "2025-01-02 03:04:05"],
      ["2025-01-02T03:04:05.987654321Z", "2025-01-02 03:04:05"],
      ["2025-01-02T01:04:05-02:30", "2025-01-02 03:34:05"],
      ["2025-12-31T23:59:59+01:00", "2025-12-31 22:59:59"],
      ["2025-12-31 23:30:00-01:00", "2026-01-01 00:30:00"],
      ["2025-01-02t03:04:05z", "2025-01-02 03:04:05"],
      // Out-of-range fields are unreadable, never rolled into the next day.
      ["2025-02-29T00:00:00Z", ""],
      ["2024-02-29T00:00:00Z", "2024-02-29 00:00:00"],
      ["2025-04-31T10:00:00Z", ""],
      ["2025-01-01T24:00:00Z", ""],
      ["2025-01-01T10:60:00Z", ""],
      ["2025-01-01T10:00:00+24:00", ""],
      ["2025-06-30T23:59:60Z", "2025-07-01 00:00:00"],
      ["2025-01-02T03:04:05", ""],
      [" 2025-01-02T03:04:05Z", ""],
      ["0099-05-06T07:08:09Z", "0099-05-06 07:08:09"],
    ]);
  });

  it("truncate counts characters, not UTF-16 units", () => {
    const cases: [string, number, string][] = [
      ["hello", 5, "hello"],
      ["hello!", 5, "hell…"],
      ["", 3, ""],
      ["😀😀😀", 3, "😀😀😀"],
      ["😀😀😀😀", 3, "😀😀…"],
    ];
    for (const [text, n, expected] of cases) expect(truncate(text, n)).toBe(expected);
  });

  it("lastPathPart", () =>
    table(lastPathPart, [
      ["", ""],
      ["/", "/"],
      ["\\\\", "\\\\"],
      ["a/b/c.jsonl", "c.jsonl"],
      ["C:\\Users\\dev\\proj\\", "proj"],
      ["/home/dev/x//", "x"],
      ["name", "name"],
    ]));

  it("firstLine and firstLines", () => {
    expect(firstLine("one\ntwo")).toBe("one");
    expect(firstLine("one")).toBe("one");
    expect(firstLine("\nrest")).toBe("");
    expect(firstLines("a\nb\nc\nd", 2)).toBe("a\nb");
    expect(firstLines("a\nb", 5)).toBe("a\nb");
  });

  it("modelLabel", () =>
    table(modelLabel, [
      ["corvin-grande-4-5-20250929", "grande4.5"],
      ["corvin-medio-4-20250514", "medio4"],
      ["corvin-piccolo-3-5-1-20240101", "piccolo3.5"],
      ["corvin-grande-4-5[1m]", "grande4.5"],
      ["grande", "grande"],
      ["corvin-grande", "grande"],
      ["synthetic", "synthetic"],
      ["gpt[x-y]", "gpt"],
      ["", ""],
    ]));

  it("modelColor is case-sensitive", () =>
    table(modelColor, [
      ["corvin-grande-4", "#ff5f87"],
      ["corvin-medio-4", "#5fafff"],
      ["corvin-piccolo-3", "#87d787"],
      ["corvin-Grande-4", "#8a8a8a"],
      ["", "#8a8a8a"],
    ]));

  it("permissionLabel", () =>
    table(permissionLabel, [
      ["acceptEdits", "auto-edit"],
      ["bypassPermissions", "yolo"],
      ["plan", "plan"],
      ["default", "default"],
      ["custom", "custom"],
      ["toString", "toString"],
    ]));

  it("contextPercent and contextColor", () => {
    table(contextPercent, [
      [0, -1],
      [-5, -1],
      [5_000, 0],
      [10_000, 1],
      [499_999, 49],
      [2_000_000, 100],
    ]);
    table(contextColor, [
      [0, "#87d787"],
      [49, "#87d787"],
      [50, "#ff8700"],
      [79, "#ff8700"],
      [80, "#ff0000"],
      [100, "#ff0000"],
    ]);
  });

  it("teamColor maps only known names", () =>
    table(teamColor, [
      ["blue", "#5fafff"],
      ["GREEN", "#87d787"],
      ["Red", "#ff5f87"],
      ["yellow", "#ffdf00"],
      ["purple", "#d787ff"],
      ["cyan", "#5fafaf"],
      ["orange", "#ff8700"],
      ["pink", "#ff87af"],
      ["red; background: url(x)", "#5fafff"],
      ["constructor", "#5fafff"],
      ["", "#5fafff"],
      [null, "#5fafff"],
    ]));
});
