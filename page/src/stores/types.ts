// The JSON values the backend sends, as the page reads them. Keys are the
// backend's snake_case keys.

export type Role = "user" | "corvin" | "system" | "compact" | "recap";

export type ItemType = "Thinking" | "Output" | "ToolCall" | "Subagent" | "TeammateMessage" | "HookEvent";

export type ToolCategory =
  | "Read" | "Edit" | "Write" | "Bash" | "Grep" | "Glob" | "Task" | "Tool" | "Web" | "Cron" | "Mcp" | "Other";

export interface DisplayItem {
  id: string;
  item_type: ItemType;
  text: string;
  tool_name: string;
  tool_summary: string;
  tool_category: ToolCategory;
  /** JSON text; empty in the windows of the message list (light copies). */
  tool_input: string;
  /** Empty in the windows of the message list (light copies). */
  tool_result: string;
  /** Pretty JSON text, empty when none (and in light copies). */
  tool_result_json: string;
  tool_error: boolean;
  duration_ms: number;
  subagent_type: string;
  subagent_desc: string;
  subagent_prompt: string;
  subagent_messages: DisplayMessage[];
  subagent_ongoing: boolean;
  agent_id: string;
  team_member_name: string;
  team_color: string;
  hook_event: string;
  hook_name: string;
  hook_command: string;
  hook_metadata: string;
  hook_source_agent_name: string;
  hook_requesting_agent_uuid: string;
  is_orphan: boolean;
}

/** The last visible output of an agent message; dropped in light copies. */
export type LastOutput = Record<string, unknown>;

export interface DisplayMessage {
  role: Role;
  model: string;
  content: string;
  timestamp: string;
  thinking_count: number;
  tool_call_count: number;
  output_count: number;
  tokens_raw: number;
  input_tokens: number;
  output_tokens: number;
  cache_read_tokens: number;
  cache_creation_tokens: number;
  context_tokens: number;
  duration_ms: number;
  items: DisplayItem[];
  last_output: LastOutput | null;
  is_error: boolean;
  teammate_spawns: number;
  teammate_messages: number;
  subagent_label: string;
}

export interface TeamTask {
  id: string;
  subject: string;
  /** "pending", "in_progress", "completed" or another text. */
  status: string;
  owner: string;
}

export interface TeamInfo {
  name: string;
  description: string;
  tasks: TeamTask[];
  members: string[];
  /** Member name to colour name; map it through teamColor before use. */
  member_colors: Record<string, string>;
  member_ongoing: Record<string, boolean>;
  deleted: boolean;
}

export interface SessionMeta {
  cwd: string;
  git_branch: string;
  permission_mode: string;
}

export interface SessionTotals {
  total_tokens: number;
  input_tokens: number;
  output_tokens: number;
  cache_read_tokens: number;
  cache_creation_tokens: number;
  /** null when the backend's value was not finite. */
  cost_usd: number | null;
  model: string;
}

/** The reply of load_session: a window of messages and the session's header. */
export interface SessionView {
  messages: DisplayMessage[];
  teams: TeamInfo[];
  path: string;
  ongoing: boolean;
  meta: SessionMeta;
  session_totals: SessionTotals;
  count: number;
  start: number;
  roles: Role[];
  context_tokens: number;
}

/** The payload of "session-update". */
export interface SessionUpdate {
  count: number;
  roles: Role[];
  context_tokens: number;
  teams: TeamInfo[];
  ongoing: boolean;
  permission_mode: string;
  session_totals: SessionTotals;
}

/** One row of the session list. */
export interface SessionInfo {
  path: string;
  session_id: string;
  /** RFC 3339, UTC. */
  mod_time: string;
  first_message: string;
  name: string | null;
  turn_count: number;
  is_ongoing: boolean;
  total_tokens: number;
  input_tokens: number;
  output_tokens: number;
  cache_read_tokens: number;
  cache_creation_tokens: number;
  cost_usd: number | null;
  duration_ms: number;
  model: string;
  cwd: string;
  git_branch: string;
  permission_mode: string;
}

export interface GitInfo {
  branch: string;
  dirty: boolean;
  worktree_dirs: string[];
}

export type DebugLevel = "Debug" | "Warn" | "Error";

export interface DebugLogEntry {
  timestamp: string;
  level: DebugLevel;
  category: string;
  message: string;
  extra: string;
  line_num: number;
  count: number;
}

export interface SettingsView {
  projects_dir: string | null;
  default_dir: string;
  effective_dir: string;
  effective_dir_exists: boolean;
  wsl_distros: string[];
}
