// The names, summaries and icons of the items of a message, as the item
// rows, the panels and the pop-out show them.

import type { DisplayItem, DisplayMessage } from "../../stores";

/** The first n characters (code points) of text, and whether there were more; never walks the whole text. */
export function firstChars(text: string, n: number): { head: string; more: boolean } {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === n) return { head: text.slice(0, end), more: true };
    count++;
    end += ch.length;
  }
  return { head: text, more: false };
}

function cut(text: string, n: number): string {
  const { head, more } = firstChars(text, n);
  return more ? firstChars(head, n - 1).head + "…" : head;
}

export function itemName(item: DisplayItem): string {
  switch (item.item_type) {
    case "Thinking":
      return "Thinking";
    case "Output":
      return "Output";
    case "ToolCall":
      return item.tool_name || "Tool";
    case "Subagent":
      return item.subagent_type || "Subagent";
    case "TeammateMessage":
      return item.team_member_name || "Teammate";
    case "HookEvent":
      return item.hook_event || "Hook";
    default:
      return String(item.item_type);
  }
}

export function itemSummary(item: DisplayItem): string {
  switch (item.item_type) {
    case "ToolCall":
      return item.tool_summary;
    case "Subagent":
      return item.subagent_desc;
    case "TeammateMessage":
      return firstChars(item.text, 100).head;
    case "Thinking": {
      if (item.text === "") return "Content not recorded";
      const { head, more } = firstChars(item.text, 80);
      return more ? head + "…" : head;
    }
    case "HookEvent":
      if (item.hook_name) return item.hook_command ? `${item.hook_name}: ${cut(item.hook_command, 60)}` : item.hook_name;
      return cut(item.hook_command, 80);
    default:
      return "";
  }
}

export function hasSubagentMessages(item: DisplayItem): boolean {
  return item.subagent_messages.length > 0;
}

/** Whether the detail shows the text as markdown: only when no item is an "Output". */
export function showsContent(message: DisplayMessage): boolean {
  return message.content !== "" && !message.items.some((item) => item.item_type === "Output");
}

/** The hint to run the agent with --debug: tool calls or subagents but no hook events. */
export function showsDebugHint(message: DisplayMessage): boolean {
  const items = message.items;
  return (
    items.some((item) => item.item_type === "ToolCall" || item.item_type === "Subagent") &&
    !items.some((item) => item.item_type === "HookEvent")
  );
}
