import { describe, expect, it } from "vitest";
import { collapsedText, COLLAPSED_CHARS } from "../../../src/views/session/MessageRow";
import { CHUNK, chunksOf } from "../../../src/views/session/PlainText";

describe("collapsedText", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");
  const cases: { name: string; text: string; want: string }[] = [
    { name: "short text whole", text: "one\ntwo", want: "one\ntwo" },
    { name: "exactly 12 lines", text: lines(12), want: lines(12) },
    { name: "the first 12 of 13 lines", text: lines(13), want: lines(12) },
    { name: "empty", text: "", want: "" },
    { name: "one huge line cut", text: "x".repeat(1_000_000), want: "x".repeat(COLLAPSED_CHARS) },
    { name: "long lines cut by characters", text: `${"a".repeat(3000)}\n${"b".repeat(3000)}\nc`, want: `${"a".repeat(3000)}\n${"b".repeat(COLLAPSED_CHARS - 3001)}` },
  ];
  for (const c of cases) it(c.name, () => expect(collapsedText(c.text)).toBe(c.want));
});

describe("chunksOf", () => {
  it("keeps a short text whole", () => expect(chunksOf("abc")).toEqual(["abc"]));

  it("cuts at line feeds and loses nothing", () => {
    const text = "0123456789\n".repeat(10_000);
    const chunks = chunksOf(text);
    expect(chunks.join("")).toBe(text);
    expect(chunks.length).toBeGreaterThan(1);
    for (const chunk of chunks.slice(0, -1)) expect(chunk.endsWith("\n")).toBe(true);
  });

  it("never splits a surrogate pair inside one long line", () => {
    // The leading letter puts a high surrogate right before the cut.
    const text = "a" + "😀".repeat(CHUNK);
    const chunks = chunksOf(text);
    expect(chunks.join("")).toBe(text);
    for (const chunk of chunks) {
      expect(/^[\udc00-\udfff]/.test(chunk)).toBe(false);
      expect(/[\ud800-\udbff]$/.test(chunk)).toBe(false);
    }
  });
});
