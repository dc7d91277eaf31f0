import { describe, expect, it } from "vitest";
import {
  backToList,
  closePanel,
  initialPanels,
  openMessage,
  openNested,
  rebindPanels,
  resizePane,
  setPaneWidth,
  toggleFromMain,
} from "../../../src/views/session/panels";
import { item, msg } from "./builders";

const sub1 = msg({ content: "first", timestamp: "t1", role: "corvin" });
const sub2 = msg({ content: "second", timestamp: "t2", role: "corvin" });
const nestedAgent = item({ item_type: "Subagent", agent_id: "n1", subagent_messages: [msg({ content: "deep" })] });
const agentA = item({ item_type: "Subagent", agent_id: "a1", subagent_messages: [sub1, { ...sub2, items: [nestedAgent] }] });
const agentB = item({ item_type: "Subagent", agent_id: "b1", subagent_messages: [sub1] });

describe("panel stack", () => {
  it("toggles the same agent's panel from the main pane", () => {
    const opened = toggleFromMain(initialPanels(), agentA);
    expect(opened.panels.map((p) => [p.kind, p.key])).toEqual([["agent-list", "a1"]]);
    expect(opened.focused).toBe(1);
    const closed = toggleFromMain(opened, agentA);
    expect(closed.panels).toEqual([]);
    expect(closed.focused).toBe(0);
  });

  it("replaces the stack when another agent is opened from the main pane", () => {
    let s = toggleFromMain(initialPanels(), agentA);
    s = resizePane(s, 0, 300, 20);
    s = resizePane(s, 1, 300, 20);
    s = toggleFromMain(s, agentB);
    expect(s.panels.map((p) => p.key)).toEqual(["b1"]);
    expect(s.widths).toEqual([320]);
  });

  it("opens a message, nests a panel from it and drops panels right of it", () => {
    let s = toggleFromMain(initialPanels(), agentA);
    s = openMessage(s, 0, agentA.subagent_messages[1]);
    expect(s.panels.map((p) => [p.kind, p.key])).toEqual([["agent-detail", "a1:detail"]]);
    expect(s.focused).toBe(1);
    s = openNested(s, 0, nestedAgent);
    expect(s.panels.map((p) => p.key)).toEqual(["a1:detail", "n1"]);
    expect(s.focused).toBe(2);
    s = openNested(s, 0, agentB);
    expect(s.panels.map((p) => p.key)).toEqual(["a1:detail", "b1"]);
    expect(s.widths).toHaveLength(2);
  });

  it("goes back from a message to the list of its agent", () => {
    let s = openMessage(toggleFromMain(initialPanels(), agentA), 0, sub1);
    s = backToList(s, 0);
    expect(s.panels.map((p) => [p.kind, p.key])).toEqual([["agent-list", "a1"]]);
  });

  it("closing a panel drops it and later ones and pulls the focus back", () => {
    let s = openMessage(toggleFromMain(initialPanels(), agentA), 0, sub2);
    s = openNested(s, 0, nestedAgent);
    s = closePanel(s, 0);
    expect(s.panels).toEqual([]);
    expect(s.focused).toBe(0);
    expect(s.widths).toHaveLength(1);
  });

  it("keys panels without an agent id by depth", () => {
    const anonymous = item({ item_type: "Subagent", subagent_messages: [sub1] });
    expect(toggleFromMain(initialPanels(), anonymous).panels[0].key).toBe("panel-0");
  });

  it("does not let a pane shrink below 100 pixels", () => {
    expect(resizePane(initialPanels(), 0, 300, -500).widths[0]).toBe(100);
  });

  it.each([
    ["sets the main pane", 0, 250.4, [250]],
    ["adds shared panes before a panel's", 2, 300.6, [null, null, 301]],
    ["keeps at least 100 pixels", 1, 40, [null, 100]],
  ] as const)("pane width: %s", (_name, pane, width, widths) => {
    expect(setPaneWidth(initialPanels(), pane, width).widths).toEqual(widths);
  });

  it("re-binds panels to the new items by agent id, and messages by time and role", () => {
    let s = openMessage(toggleFromMain(initialPanels(), agentA), 0, agentA.subagent_messages[1]);
    s = openNested(s, 0, nestedAgent);
    const newSub2 = { ...sub2, content: "second, grown", items: [{ ...nestedAgent, text: "new" }] };
    const newA = { ...agentA, subagent_messages: [sub1, newSub2] };
    const rebound = rebindPanels(s.panels, [item(), newA]);
    expect(rebound[0].item).toBe(newA);
    expect(rebound[0].msg?.content).toBe("second, grown");
    expect(rebound[1].item.text).toBe("new");
    expect(rebindPanels(s.panels, [])[0]).toBe(s.panels[0]);
  });
});
