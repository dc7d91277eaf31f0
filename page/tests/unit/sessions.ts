// Builders of backend replies for the store tests.
import type { DisplayMessage, Role, SessionInfo, SessionView } from "../../src/stores/types";

export function message(index: number, text = `message ${index}`): DisplayMessage {
  return {
    role: index % 2 === 0 ? "user" : "corvin",
    model: "",
    content: text,
    timestamp: "",
    thinking_count: 0,
    tool_call_count: 0,
    output_count: 0,
    tokens_raw: 0,
    input_tokens: 0,
    output_tokens: 0,
    cache_read_tokens: 0,
    cache_creation_tokens: 0,
    context_tokens: 0,
    duration_ms: 0,
    items: [],
    last_output: null,
    is_error: false,
    teammate_spawns: 0,
    teammate_messages: 0,
    subagent_label: "",
  };
}

/** The reply of load_session for a session of `count` messages. */
export function view(path: string, count: number, start: number, limit: number, opts: { cwd?: string; text?: string; mode?: string } = {}): SessionView {
  const from = Math.min(start, count);
  const to = limit === 0 ? from : Math.min(count, from + limit);
  const messages: DisplayMessage[] = [];
  for (let i = from; i < to; i++) messages.push(message(i, `${opts.text ?? path} #${i}`));
  const roles: Role[] = Array.from({ length: count }, (_, i) => (i % 2 === 0 ? "user" : "corvin"));
  return {
    messages,
    teams: [],
    path,
    ongoing: false,
    meta: { cwd: opts.cwd ?? "", git_branch: "main", permission_mode: opts.mode ?? "default" },
    session_totals: {
      total_tokens: count,
      input_tokens: 0,
      output_tokens: 0,
      cache_read_tokens: 0,
      cache_creation_tokens: 0,
      cost_usd: 0,
      model: "",
    },
    count,
    start: from,
    roles,
    context_tokens: 0,
  };
}

export function row(path: string, fields: Partial<SessionInfo> = {}): SessionInfo {
  return {
    path,
    session_id: path.split(/[/\\]/).pop()!.replace(/\.jsonl$/, ""),
    mod_time: "2025-01-01T00:00:00Z",
    first_message: "",
    name: null,
    turn_count: 0,
    is_ongoing: false,
    total_tokens: 0,
    input_tokens: 0,
    output_tokens: 0,
    cache_read_tokens: 0,
    cache_creation_tokens: 0,
    cost_usd: 0,
    duration_ms: 0,
    model: "",
    cwd: "",
    git_branch: "",
    permission_mode: "default",
    ...fields,
  };
}
