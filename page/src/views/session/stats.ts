// What the stats line of a message row shows, and the role classes and
// labels of the message rows: plain functions of the display messages.

import { formatDuration, formatTimestamp, formatTokens } from "../../format/format";
import type { IconName } from "../../theme/icons";
import type { DisplayItem, DisplayMessage } from "../../stores";

export interface MessageStats {
  tokens: number;
  toolCount: number;
  thinkingCount: number;
  outputCount: number;
  durationMs: number;
  agentCount: number;
  spawnCount: number;
}

/** Token counts above this are shown in the warning colour. */
export const HIGH_TOKENS = 150_000;

function agentCount(items: readonly DisplayItem[]): number {
  return items.filter((item) => item.item_type === "Subagent" || item.subagent_messages.length > 0).length;
}

export function messageStats(message: DisplayMessage): MessageStats {
  return {
    tokens: message.tokens_raw,
    toolCount: message.tool_call_count,
    thinkingCount: message.thinking_count,
    outputCount: message.output_count,
    durationMs: message.duration_ms,
    agentCount: agentCount(message.items),
    spawnCount: message.teammate_spawns,
  };
}

/** The sums over a list of messages (a subagent's); duration and spawns stay 0. */
export function listStats(messages: readonly DisplayMessage[]): MessageStats {
  const sum: MessageStats = {
    tokens: 0,
    toolCount: 0,
    thinkingCount: 0,
    outputCount: 0,
    durationMs: 0,
    agentCount: 0,
    spawnCount: 0,
  };
  for (const message of messages) {
    sum.tokens += message.tokens_raw;
    sum.toolCount += message.tool_call_count;
    sum.thinkingCount += message.thinking_count;
    sum.outputCount += message.output_count;
    sum.agentCount += agentCount(message.items);
  }
  return sum;
}

export interface StatPart {
  key: string;
  className: string;
  icon: IconName;
  iconClass: string;
  text: string;
}

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? "s" : ""}`;

/** The parts of the stats line in order, each only when its value is above 0. */
export function statParts(stats: MessageStats): StatPart[] {
  const parts: StatPart[] = [];
  const add = (value: number, key: string, className: string, icon: IconName, iconClass: string, text: string) => {
    if (value > 0) parts.push({ key, className, icon, iconClass, text });
  };
  add(
    stats.tokens,
    "tokens",
    stats.tokens > HIGH_TOKENS ? "message__stat message__stat--tokens-high" : "message__stat",
    "tokens",
    "icon--tokens",
    `${formatTokens(stats.tokens)} tok`,
  );
  add(stats.toolCount, "tools", "message__stat", "tool", "icon--tool", plural(stats.toolCount, "tool"));
  add(stats.thinkingCount, "thinking", "message__stat", "thinking", "icon--thinking", `${stats.thinkingCount} think`);
  add(stats.outputCount, "outputs", "message__stat", "output", "icon--output", `${stats.outputCount} out`);
  add(stats.durationMs, "duration", "message__stat", "duration", "icon--duration", formatDuration(stats.durationMs));
  add(stats.agentCount, "agents", "message__stat message__stat--agents", "agents", "icon--agents", plural(stats.agentCount, "agent"));
  add(stats.spawnCount, "spawns", "message__stat", "spawn", "icon--spawn", plural(stats.spawnCount, "spawn"));
  return parts;
}

/** The role part of the placeholder and label classes. */
export function roleClass(role: string): "user" | "corvin" | "compact" | "system" {
  if (role === "user" || role === "corvin") return role;
  if (role === "compact" || role === "recap") return "compact";
  return "system";
}

/** The modifier class of a message row. */
export function messageRoleModifier(role: string, isError: boolean): string {
  const base = roleClass(role);
  if (base !== "system") return `message--${base}`;
  return isError ? "message--system-error" : "message--system";
}

export function roleLabel(role: string): string {
  switch (role) {
    case "user":
      return "User";
    case "corvin":
      return "Corvin";
    case "compact":
      return "Compacted Message";
    case "recap":
      return "Session Recap";
    default:
      return "System";
  }
}

/** The title of the detail view: compact and recap messages count as system ones there. */
export function detailTitle(role: string): string {
  if (role === "user") return "User";
  if (role === "corvin") return "Corvin";
  return "System";
}

/** Whether a message row offers its "Detail " button. */
export function hasDetail(message: DisplayMessage): boolean {
  return message.items.length > 0 || message.tool_call_count > 0 || message.thinking_count > 0;
}

const LOCAL_TIME_RE = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;

/**
 * The time of a display message as shown. Display messages carry their time
 * already as local "YYYY-MM-DD HH:MM:SS", which the RFC 3339 format would
 * reject (and every row would show no time); an RFC 3339 text is formatted.
 */
export function messageTime(timestamp: string): string {
  return LOCAL_TIME_RE.test(timestamp) ? timestamp : formatTimestamp(timestamp);
}

/** Collapsed rows show at most this many lines. */
export const COLLAPSED_LINES = 12;
