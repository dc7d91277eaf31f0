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

  it("defines the palette's colour variables with their values, and a class for each icon colour", () => {
    const css = readFileSync(new URL("../../src/theme/theme.css", import.meta.url), "utf8");
    const variables = [...css.matchAll(/^\s*(--[a-z-]+):\s*([^;]+);/gm)].map((m) => [m[1], m[2]]);
    const palette = `
      --bg #1a1a2e  --bg-surface #16213e  --bg-elevated #224  --bg-hover #2a2a4a
      --picker-selected-bg #3a3a3a  --border #5f5f87  --scrollbar-thumb #446  --scrollbar-track transparent
      --text-primary #d0d0d0  --text-secondary #8a8a8a  --text-dim #767676  --text-muted #585858
      --accent #5fafff  --error red  --info #5f87ff  --ongoing #5faf00  --git-branch #af5fff
      --token-high #ff8700  --token-input #5f87af  --token-output #5faf5f  --agent-panel #63b3ed
      --model-grande #ff5f87  --model-medio #5fafff  --model-piccolo #87d787
      --context-ok #87d787  --context-warn #ff8700  --context-crit red
      --pill-bypass red  --pill-accept-edits #af5fff  --pill-plan #87d787
      --icon-corvin #d4a017  --icon-user #5fafff  --icon-system #8a8aaa  --icon-warning #ff8700
      --icon-thinking #e0c050  --icon-output #63b3ed  --icon-tool #9a8aef  --icon-hook #87d787
      --icon-tokens #d4a017  --icon-duration #8a8aaa  --icon-agents #63b3ed  --icon-spawn #af5fff
      --icon-search #5fafff  --icon-edit #e0c050  --icon-read #87d787  --icon-bash #9a8aef
      --icon-web #5fafff  --icon-mcp #af5fff  --icon-cron #8a8aaa  --icon-git #af5fff`;
    const words = palette.trim().split(/\s+/);
    const expected = words.flatMap((word, i) => (i % 2 === 0 ? [[word, words[i + 1]]] : []));
    expect(variables).toEqual(expected);
    for (const [name] of variables.filter(([v]) => v.startsWith("--icon-"))) {
      expect(css).toContain(`.icon--${name.slice("--icon-".length)} { color: var(${name}); }`);
    }
  });
});
