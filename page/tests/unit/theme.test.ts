import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { toggled, withAll } from "../../src/format/expanded";
import { scrollAlignment } from "../../src/format/keepInView";
import { toolIcon } from "../../src/theme/icons";

describe("keepInView", () => {
  const box = { top: 100, bottom: 300, height: 200 };
  it("scrolls only rows that are not fully visible", () => {
    const cases: [string, { top: number; bottom: number; height: number }, "start" | "nearest" | null][] = [
      ["inside", { top: 120, bottom: 140, height: 20 }, null],
      ["touching both edges", { top: 100, bottom: 300, height: 200 }, null],
      ["above", { top: 90, bottom: 110, height: 20 }, "start"],
      ["below", { top: 290, bottom: 310, height: 20 }, "nearest"],
      ["taller than the box", { top: 110, bottom: 320, height: 210 }, "start"],
    ];
    for (const [name, row, expected] of cases) expect([name, scrollAlignment(row, box)]).toEqual([name, expected]);
  });
});

describe("expanded set", () => {
  it("toggles and adds without changing the old set", () => {
    const empty = new Set<number>();
    const one = toggled(empty, 3);
    expect([...one]).toEqual([3]);
    expect([...toggled(one, 3)]).toEqual([]);
    expect([...withAll(one, [1, 3, 5])].sort()).toEqual([1, 3, 5]);
    expect(empty.size).toBe(0);
  });
});

describe("theme", () => {
  it("picks the icon of each tool category", () => {
    const cases: [string, string, string][] = [
      ["Read", "read", "icon--read"],
      ["Edit", "edit", "icon--edit"],
      ["Write", "edit", "icon--edit"],
      ["Bash", "bash", "icon--bash"],
      ["Grep", "search", "icon--search"],
      ["Glob", "search", "icon--search"],
      ["Task", "task", "icon--tool"],
      ["Tool", "tool", "icon--tool"],
      ["Other", "tool", "icon--tool"],
      ["Unheard", "tool", "icon--tool"],
      ["Web", "web", "icon--web"],
      ["Cron", "cron", "icon--cron"],
      ["Mcp", "mcp", "icon--mcp"],
    ];
    for (const [category, name, className] of cases) {
      expect([category, toolIcon(category)]).toEqual([category, { name, className }]);
    }
  });

  it("defines the fifty colour variables and a class for each icon colour", () => {
    const css = readFileSync(new URL("../../src/theme/theme.css", import.meta.url), "utf8");
    const variables = [...css.matchAll(/^\s*(--[a-z-]+):/gm)].map((m) => m[1]);
    expect(new Set(variables).size).toBe(variables.length);
    expect(variables).toHaveLength(50);
    for (const name of variables.filter((v) => v.startsWith("--icon-"))) {
      expect(css).toContain(`.icon--${name.slice("--icon-".length)} { color: var(${name}); }`);
    }
  });
});
