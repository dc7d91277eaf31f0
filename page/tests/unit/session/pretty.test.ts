import { describe, expect, it } from "vitest";
import { prettifyJsonLines, prettyForm, reindentJson } from "../../../src/views/session/pretty";

const FENCE = "```";

describe("prettifyJsonLines", () => {
  const cases: { name: string; text: string; want: string }[] = [
    {
      name: "label and object",
      text: 'Result: {"status": "ok", "n": 1}',
      want: `Result:\n${FENCE}json\n{\n  "status": "ok",\n  "n": 1\n}\n${FENCE}`,
    },
    {
      name: "a line that is only an array",
      text: '  [1, 2, 3, "four", "five"]',
      want: `${FENCE}json\n[\n  1,\n  2,\n  3,\n  "four",\n  "five"\n]\n${FENCE}`,
    },
    { name: "empty object", text: "Result: {}              ", want: "Result: {}              " },
    { name: "object followed by text", text: '{"status": "ok"} and more', want: '{"status": "ok"} and more' },
    { name: "fewer than 15 characters", text: 'see {"a": 1}', want: 'see {"a": 1}' },
    { name: "no bracket", text: "plain words", want: "plain words" },
    {
      name: "inside a fence",
      text: `${FENCE}\n{"status": "ok", "n": 1}\n${FENCE}`,
      want: `${FENCE}\n{"status": "ok", "n": 1}\n${FENCE}`,
    },
    {
      name: "a later brace wins when the first does not parse",
      text: 'a {b} then {"key": "value"}',
      want: `a {b} then\n${FENCE}json\n{\n  "key": "value"\n}\n${FENCE}`,
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(prettifyJsonLines(c.text)).toBe(c.want));
  }

  it("keeps integers beyond 2^53 as written", () => {
    expect(prettifyJsonLines('id: {"id": 12345678901234567890123}')).toContain('"id": 12345678901234567890123');
  });

  it("leaves a line of 100,000 brackets alone", () => {
    const line = "[".repeat(100_000);
    expect(prettifyJsonLines(line)).toBe(line);
  });

  it("tries at most 64 positions on a line", () => {
    const line = "{x ".repeat(70) + '{"key": "value", "n": 1}';
    expect(prettifyJsonLines(line)).toBe(line);
  });
});

describe("pretty form", () => {
  it("re-indents like JSON.stringify with two spaces", () => {
    const text = '{"a":[1,{"b":null},[]],"c":{},"d":"x\\"y,z","e":-1.5e3}';
    expect(reindentJson(text)).toBe(JSON.stringify(JSON.parse(text), null, 2).replace("-1500", "-1.5e3"));
  });

  it("keeps numbers as written and leaves other text alone", () => {
    expect(prettyForm("[9007199254740993]")).toBe("[\n  9007199254740993\n]");
    expect(prettyForm("not json")).toBe("not json");
    expect(prettyForm("")).toBe("");
  });

  it("handles deep nesting without recursion", () => {
    const deep = "[".repeat(5000) + "]".repeat(5000);
    expect(prettyForm(deep).split("\n")).toHaveLength(9999);
  });
});
