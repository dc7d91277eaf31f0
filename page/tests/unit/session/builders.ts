// Display messages and items for the session view tests.
import type { DisplayItem, DisplayMessage } from "../../../src/stores/types";
import { message } from "../sessions";

export function item(fields: Partial<DisplayItem> = {}): DisplayItem {
  return {
    id: "",
    item_type: "ToolCall",
    text: "",
    tool_name: "",
    tool_summary: "",
    tool_category: "Other",
    tool_input: "",
    tool_result: "",
    tool_result_json: "",
    tool_error: false,
    duration_ms: 0,
    subagent_type: "",
    subagent_desc: "",
    subagent_prompt: "",
    subagent_messages: [],
    subagent_ongoing: false,
    agent_id: "",
    team_member_name: "",
    team_color: "",
    hook_event: "",
    hook_name: "",
    hook_command: "",
    hook_metadata: "",
    hook_source_agent_name: "",
    hook_requesting_agent_uuid: "",
    is_orphan: false,
    ...fields,
  };
}

export function msg(fields: Partial<DisplayMessage> = {}): DisplayMessage {
  return { ...message(1), ...fields };
}
