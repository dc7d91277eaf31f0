import { describe, expect, it } from "vitest";
import { itemName, itemSummary, showsContent, showsDebugHint } from "../../../src/views/session/items";
import { item, msg } from "./builders";

describe("item name and summary", () => {
  const long = "x".repeat(120);
  const cases: { name: string; fields: Parameters<typeof item>[0]; wantName: string; wantSummary: string }[] = [
    { name: "thinking", fields: { item_type: "Thinking", text: "short thought" }, wantName: "Thinking", wantSummary: "short thought" },
    { name: "thinking cut", fields: { item_type: "Thinking", text: long }, wantName: "Thinking", wantSummary: "x".repeat(80) + "…" },
    { name: "thinking empty", fields: { item_type: "Thinking" }, wantName: "Thinking", wantSummary: "Content not recorded" },
    { name: "output", fields: { item_type: "Output", text: "done" }, wantName: "Output", wantSummary: "" },
    { name: "tool call", fields: { tool_name: "Bash", tool_summary: "ls -la" }, wantName: "Bash", wantSummary: "ls -la" },
    { name: "tool without name", fields: {}, wantName: "Tool", wantSummary: "" },
    { name: "subagent", fields: { item_type: "Subagent", subagent_type: "explorer", subagent_desc: "Find it" }, wantName: "explorer", wantSummary: "Find it" },
    { name: "subagent without type", fields: { item_type: "Subagent" }, wantName: "Subagent", wantSummary: "" },
    { name: "teammate", fields: { item_type: "TeammateMessage", team_member_name: "ada", text: long }, wantName: "ada", wantSummary: "x".repeat(100) },
    { name: "teammate without name", fields: { item_type: "TeammateMessage" }, wantName: "Teammate", wantSummary: "" },
    {
      name: "hook with name and command",
      fields: { item_type: "HookEvent", hook_event: "PreToolUse", hook_name: "lint", hook_command: "y".repeat(70) },
      wantName: "PreToolUse",
      wantSummary: "lint: " + "y".repeat(59) + "…",
    },
    { name: "hook with name only", fields: { item_type: "HookEvent", hook_name: "lint" }, wantName: "Hook", wantSummary: "lint" },
    {
      name: "hook with command only",
      fields: { item_type: "HookEvent", hook_command: "z".repeat(90) },
      wantName: "Hook",
      wantSummary: "z".repeat(79) + "…",
    },
    { name: "unknown kind", fields: { item_type: "Mystery" as never }, wantName: "Mystery", wantSummary: "" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const it_ = item(c.fields);
      expect(itemName(it_)).toBe(c.wantName);
      expect(itemSummary(it_)).toBe(c.wantSummary);
    });
  }

  it("counts characters, not UTF-16 units", () => {
    const emoji = "😀".repeat(90);
    expect(itemSummary(item({ item_type: "Thinking", text: emoji }))).toBe("😀".repeat(80) + "…");
  });
});

describe("detail parts", () => {
  it("shows the content only without an Output item", () => {
    expect(showsContent(msg({ content: "hi" }))).toBe(true);
    expect(showsContent(msg({ content: "hi", items: [item({ item_type: "Output" })] }))).toBe(false);
    expect(showsContent(msg({ content: "" }))).toBe(false);
  });

  it("hints at --debug for tool calls without hook events", () => {
    expect(showsDebugHint(msg({ items: [item()] }))).toBe(true);
    expect(showsDebugHint(msg({ items: [item({ item_type: "Subagent" })] }))).toBe(true);
    expect(showsDebugHint(msg({ items: [item(), item({ item_type: "HookEvent" })] }))).toBe(false);
    expect(showsDebugHint(msg({ items: [item({ item_type: "Thinking" })] }))).toBe(false);
  });
});
