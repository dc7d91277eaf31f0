import { describe, expect, it } from "vitest";
import { listStats, messageRoleModifier, messageStats, messageTime, roleClass, roleLabel, detailTitle, statParts, type MessageStats } from "../../../src/views/session/stats";
import { item, msg } from "./builders";

const zero: MessageStats = { tokens: 0, toolCount: 0, thinkingCount: 0, outputCount: 0, durationMs: 0, agentCount: 0, spawnCount: 0 };

describe("statParts", () => {
  const cases: { name: string; stats: Partial<MessageStats>; want: [string, string][] }[] = [
    { name: "all zero gives nothing", stats: {}, want: [] },
    { name: "one tool", stats: { toolCount: 1 }, want: [["message__stat", "1 tool"]] },
    { name: "two tools", stats: { toolCount: 2 }, want: [["message__stat", "2 tools"]] },
    { name: "tokens at the limit", stats: { tokens: 150_000 }, want: [["message__stat", "150.0k tok"]] },
    { name: "tokens above it", stats: { tokens: 150_001 }, want: [["message__stat message__stat--tokens-high", "150.0k tok"]] },
    {
      name: "every part in order",
      stats: { tokens: 999, toolCount: 3, thinkingCount: 2, outputCount: 1, durationMs: 125_400, agentCount: 1, spawnCount: 2 },
      want: [
        ["message__stat", "999 tok"],
        ["message__stat", "3 tools"],
        ["message__stat", "2 think"],
        ["message__stat", "1 out"],
        ["message__stat", "2m 5s"],
        ["message__stat message__stat--agents", "1 agent"],
        ["message__stat", "2 spawns"],
      ],
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(statParts({ ...zero, ...c.stats }).map((p) => [p.className, p.text])).toEqual(c.want));
  }
});

describe("message stats", () => {
  const sub = msg({ tokens_raw: 10, tool_call_count: 1, thinking_count: 2, output_count: 3, duration_ms: 500, teammate_spawns: 4 });
  it("counts subagent items and items with subagent messages as agents", () => {
    const m = msg({
      teammate_spawns: 2,
      items: [item({ item_type: "Subagent" }), item({ subagent_messages: [sub] }), item()],
    });
    expect(messageStats(m)).toMatchObject({ agentCount: 2, spawnCount: 2 });
  });

  it("sums a list of messages, leaving duration and spawns at 0", () => {
    const nested = msg({ tokens_raw: 5, items: [item({ item_type: "Subagent" })] });
    expect(listStats([sub, nested])).toEqual({
      tokens: 15,
      toolCount: 1,
      thinkingCount: 2,
      outputCount: 3,
      durationMs: 0,
      agentCount: 1,
      spawnCount: 0,
    });
  });
});

describe("roles", () => {
  const cases: [string, boolean, string, string, string, string][] = [
    // role, is_error, placeholder class, row modifier, list label, detail title
    ["user", false, "user", "message--user", "User", "User"],
    ["corvin", false, "corvin", "message--corvin", "Corvin", "Corvin"],
    ["compact", false, "compact", "message--compact", "Compacted Message", "System"],
    ["recap", false, "compact", "message--compact", "Session Recap", "System"],
    ["system", false, "system", "message--system", "System", "System"],
    ["system", true, "system", "message--system-error", "System", "System"],
  ];
  for (const [role, isError, placeholder, modifier, label, title] of cases) {
    it(`${role}${isError ? " with error" : ""}`, () => {
      expect(roleClass(role)).toBe(placeholder);
      expect(messageRoleModifier(role, isError)).toBe(modifier);
      expect(roleLabel(role)).toBe(label);
      expect(detailTitle(role)).toBe(title);
    });
  }
});

describe("messageTime", () => {
  const cases: [string, string][] = [
    ["2026-11-20 09:00:05", "2026-11-20 09:00:05"],
    ["2026-11-20T09:00:05Z", "2026-11-20 09:00:05"],
    ["", ""],
    ["yesterday", ""],
  ];
  for (const [text, want] of cases) it(JSON.stringify(text), () => expect(messageTime(text)).toBe(want));
});
