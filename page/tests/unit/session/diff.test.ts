import { describe, expect, it } from "vitest";
import { diffRows, groupChanges, lineDiff, parseEditInput, wordDiff, type LineEntry } from "../../../src/views/session/diff";

const lines = (n: number, prefix = "line") => Array.from({ length: n }, (_, i) => `${prefix} ${i}`);
const kinds = (entries: LineEntry[]) => entries.map((e) => `${e.kind[0]}:${e.text}`);

describe("lineDiff", () => {
  const cases: { name: string; a: string[]; b: string[]; want: string[] }[] = [
    { name: "identical", a: ["x", "y"], b: ["x", "y"], want: ["c:x", "c:y"] },
    { name: "removal comes first on a tie", a: ["x", "y"], b: ["y", "x"], want: ["r:x", "c:y", "a:x"] },
    { name: "empty old text", a: [""], b: ["word"], want: ["r:", "a:word"] },
    { name: "no old lines", a: [], b: ["a", "b"], want: ["a:a", "a:b"] },
    { name: "no new lines", a: ["a"], b: [], want: ["r:a"] },
    { name: "insert in the middle", a: ["a", "c"], b: ["a", "b", "c"], want: ["c:a", "a:b", "c:c"] },
  ];
  for (const c of cases) {
    it(c.name, () => expect(kinds(lineDiff(c.a, c.b))).toEqual(c.want));
  }

  it("falls back to all removed, then all added, above the cap even when lines are equal", () => {
    const a = lines(201);
    const b = lines(200);
    const result = lineDiff(a, b);
    expect(result.slice(0, 201).every((e) => e.kind === "removed")).toBe(true);
    expect(result.slice(201).every((e) => e.kind === "added")).toBe(true);
    expect(result).toHaveLength(401);
  });

  it("runs the full diff at exactly the cap", () => {
    const result = lineDiff(lines(200), lines(200));
    expect(result.every((e) => e.kind === "context")).toBe(true);
  });
});

describe("groupChanges", () => {
  it("puts each run's removals before its additions and leaves context in place", () => {
    const entries: LineEntry[] = [
      { kind: "added", text: "a1" },
      { kind: "removed", text: "r1" },
      { kind: "added", text: "a2" },
      { kind: "context", text: "c" },
      { kind: "added", text: "a3" },
      { kind: "removed", text: "r2" },
    ];
    expect(kinds(groupChanges(entries))).toEqual(["r:r1", "a:a1", "a:a2", "c:c", "r:r2", "a:a3"]);
  });
});

describe("wordDiff", () => {
  it("marks only the changed number in an assignment", () => {
    const diff = wordDiff("let x = 1;", "let x = 2;");
    expect(diff).not.toBeNull();
    expect(diff!.oldSegments).toEqual([
      { text: "let x = ", changed: false },
      { text: "1", changed: true },
      { text: ";", changed: false },
    ]);
    expect(diff!.newSegments[1]).toEqual({ text: "2", changed: true });
  });

  const none: { name: string; x: string; y: string }[] = [
    { name: "two different words", x: "alpha", y: "beta" },
    { name: "white space only on both sides", x: "   ", y: "\t " },
    { name: "empty against a word", x: "", y: "word" },
    { name: "below the threshold", x: "a b c d", y: "a x y z" },
  ];
  for (const c of none) {
    it(`gives none for ${c.name}`, () => expect(wordDiff(c.x, c.y)).toBeNull());
  }

  it("never marks blank tokens as changed", () => {
    const diff = wordDiff("a  b c", "a b c d");
    expect(diff).not.toBeNull();
    for (const segment of [...diff!.oldSegments, ...diff!.newSegments]) {
      if (segment.changed) expect(segment.text.trim()).not.toBe("");
    }
  });

  it("treats letters of any script and digits as word characters", () => {
    const diff = wordDiff("größe = 10", "größe = 12");
    expect(diff!.oldSegments.filter((s) => s.changed).map((s) => s.text)).toEqual(["10"]);
  });

  it("gives none for two long lines instead of building a huge table", () => {
    const long = (w: string) => Array.from({ length: 50_000 }, (_, i) => `${w}${i}`).join(" ");
    const started = Date.now();
    expect(wordDiff(long("a"), long("b"))).toBeNull();
    // Not a timing assertion: a table of 10^10 cells would not finish at all.
    expect(Date.now() - started).toBeLessThan(60_000);
  });
});

describe("diffRows", () => {
  it("pairs only the first removed line of a run with the added one", () => {
    const rows = diffRows(["let a = 1;", "two", "three"], ["let a = 2;"]);
    expect(rows.map((r) => r.kind)).toEqual(["removed", "removed", "removed", "added"]);
    expect(rows[0].segments.some((s) => s.changed)).toBe(true);
    expect(rows[1].segments).toEqual([{ text: "two", changed: false }]);
    expect(rows[2].segments).toEqual([{ text: "three", changed: false }]);
    expect(rows[3].segments.filter((s) => s.changed).map((s) => s.text)).toEqual(["2"]);
  });

  it("shows unrelated lines whole in the removed and added colours", () => {
    expect(diffRows(["alpha"], ["beta"])).toEqual([
      { kind: "removed", segments: [{ text: "alpha", changed: false }] },
      { kind: "added", segments: [{ text: "beta", changed: false }] },
    ]);
  });

  it("keeps context rows as one unchanged segment", () => {
    expect(diffRows(["same"], ["same"])).toEqual([{ kind: "context", segments: [{ text: "same", changed: false }] }]);
  });
});

describe("parseEditInput", () => {
  const cases: { name: string; input: string; want: ReturnType<typeof parseEditInput> }[] = [
    {
      name: "a full edit",
      input: JSON.stringify({ file_path: "/a.ts", old_string: "x\ny", new_string: "", replace_all: true }),
      want: { filePath: "/a.ts", oldLines: ["x", "y"], newLines: [""], replaceAll: true },
    },
    {
      name: "replace_all given as text",
      input: JSON.stringify({ file_path: "/a.ts", old_string: "x", new_string: "y", replace_all: "true" }),
      want: { filePath: "/a.ts", oldLines: ["x"], newLines: ["y"], replaceAll: false },
    },
    { name: "new_string missing", input: JSON.stringify({ file_path: "/a.ts", old_string: "x" }), want: null },
    { name: "old_string not a text", input: JSON.stringify({ file_path: "/a", old_string: 1, new_string: "" }), want: null },
    { name: "not JSON", input: "{file_path", want: null },
    { name: "an array", input: "[]", want: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(parseEditInput(c.input)).toEqual(c.want));
  }
});
