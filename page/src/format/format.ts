// Text formats shared by every view. Each is a plain, total function of its
// input; only formatTimestamp can give an empty text (for an unreadable time).

/** Token counts: 1.5k, 2.0M, or the plain integer below 1,000. */
export function formatTokens(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`;
  return `${Math.trunc(count)}`;
}

/** US dollars with two decimals and no currency sign (views put the cost icon in front). */
export function formatCost(usd: number): string {
  return usd.toFixed(2);
}

/** Milliseconds as "2m 5s", "42s" or "9.5s". */
export function formatDuration(ms: number): string {
  const s = ms / 1000;
  if (s >= 60) {
    const minutes = Math.floor(s / 60);
    return `${minutes}m ${Math.floor(s - minutes * 60)}s`;
  }
  if (s >= 10) return `${Math.round(s)}s`;
  return `${s.toFixed(1)}s`;
}

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

function daysInMonth(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/**
 * An RFC 3339 time as local "YYYY-MM-DD HH:MM:SS"; empty when unreadable.
 * Fields out of range (February 30, hour 24) make it unreadable rather than
 * rolling over into the next day; a leap second counts as the next minute.
 */
export function formatTimestamp(text: string): string {
  const m = RFC3339.exec(text);
  if (!m) return "";
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const offsetHours = m[9] === undefined ? 0 : Number(m[9]);
  const offsetMinutes = m[10] === undefined ? 0 : Number(m[10]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return "";
  if (hour > 23 || minute > 59 || second > 60 || offsetHours > 23 || offsetMinutes > 59) return "";
  const sign = m[8] === "-" ? -1 : 1;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  date.setTime(date.getTime() - sign * (offsetHours * 60 + offsetMinutes) * 60_000);
  if (Number.isNaN(date.getTime())) return "";
  return (
    `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
  );
}

/** The text cut to n characters (code points), the last one replaced by "…" when cut. */
export function truncate(text: string, n: number): string {
  const chars = Array.from(text);
  if (chars.length <= n) return text;
  return chars.slice(0, Math.max(0, n - 1)).join("") + "…";
}

/** The last non-empty part of a slash- or backslash-separated path. */
export function lastPathPart(path: string): string {
  if (!path) return "";
  const parts = path.split(/[/\\]/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** The text up to its first line feed. */
export function firstLine(text: string): string {
  const at = text.indexOf("\n");
  return at < 0 ? text : text.slice(0, at);
}

/** The first n lines joined by line feeds. */
export function firstLines(text: string, n: number): string {
  return text.split("\n").slice(0, Math.max(0, n)).join("\n");
}

/** A short model label: "corvin-grande-4-5-20250101" gives "grande4.5". */
export function modelLabel(name: string): string {
  let rest = name;
  const bracket = rest.indexOf("[");
  if (bracket >= 0) rest = rest.slice(0, bracket);
  if (rest.startsWith("corvin-")) rest = rest.slice("corvin-".length);
  if (!rest.includes("-")) return rest;
  const [family, ...parts] = rest.split("-");
  const version = parts.filter((p) => !/^\d{8}$/.test(p)).slice(0, 2);
  return family + version.join(".");
}

/** The colour of a model family (case-sensitive match inside the name). */
export function modelColor(name: string): string {
  if (name.includes("grande")) return "#ff5f87";
  if (name.includes("medio")) return "#5fafff";
  if (name.includes("piccolo")) return "#87d787";
  return "#8a8a8a";
}

const PERMISSION_LABELS: Record<string, string> = {
  acceptEdits: "auto-edit",
  bypassPermissions: "yolo",
  plan: "plan",
  default: "default",
};

/** The pill text of a permission mode; unknown modes are shown as they are. */
export function permissionLabel(mode: string): string {
  return Object.hasOwn(PERMISSION_LABELS, mode) ? PERMISSION_LABELS[mode] : mode;
}

/** Percent of a 1,000,000-token context used, rounded down, at most 100; -1 hides it. */
export function contextPercent(tokens: number): number {
  if (tokens <= 0) return -1;
  return Math.min(100, Math.floor((tokens * 100) / 1_000_000));
}

/** The colour of a context percentage. */
export function contextColor(percent: number): string {
  if (percent < 50) return "#87d787";
  if (percent < 80) return "#ff8700";
  return "#ff0000";
}

const TEAM_COLORS: Record<string, string> = {
  blue: "#5fafff",
  green: "#87d787",
  red: "#ff5f87",
  yellow: "#ffdf00",
  purple: "#d787ff",
  cyan: "#5fafaf",
  orange: "#ff8700",
  pink: "#ff87af",
};

/**
 * The colour of a team member's colour name (case-insensitive). Colours from
 * transcripts reach styles only through this table; anything else is blue.
 */
export function teamColor(name: string | null | undefined): string {
  const key = (name ?? "").toLowerCase();
  return Object.hasOwn(TEAM_COLORS, key) ? TEAM_COLORS[key] : "#5fafff";
}
