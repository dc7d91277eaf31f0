// Pretty forms of JSON texts for the detail view. Values are re-indented
// from their own text, never converted, so a number is shown exactly as the
// agent wrote it (an id beyond 2^53 keeps its digits).

/** Lines longer than this are left alone by prettifyJsonLines. */
export const MAX_PRETTIFY_LINE = 64 * 1024;
/** At most this many "{" or "[" positions are tried on one line. */
export const MAX_PRETTIFY_STARTS = 64;
const MIN_CANDIDATE_LENGTH = 15;
const FENCE = "```";

/**
 * `text`, known to be valid JSON, printed with an indentation of two spaces.
 * Works on the text alone, with no recursion, so depth costs nothing.
 */
export function reindentJson(text: string): string {
  const out: string[] = [];
  let depth = 0;
  let i = 0;
  const n = text.length;
  const newline = () => "\n" + "  ".repeat(depth);
  while (i < n) {
    const ch = text[i];
    if (ch === " " || ch === "\t" || ch === "\n" || ch === "\r") {
      i++;
      continue;
    }
    if (ch === '"') {
      let j = i + 1;
      while (j < n && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      out.push(text.slice(i, j + 1));
      i = j + 1;
      continue;
    }
    if (ch === "{" || ch === "[") {
      // An empty object or array stays on one line, as JSON.stringify prints it.
      let j = i + 1;
      while (j < n && (text[j] === " " || text[j] === "\t" || text[j] === "\n" || text[j] === "\r")) j++;
      const close = ch === "{" ? "}" : "]";
      if (text[j] === close) {
        out.push(ch + close);
        i = j + 1;
        continue;
      }
      depth++;
      out.push(ch + newline());
      i++;
      continue;
    }
    if (ch === "}" || ch === "]") {
      depth--;
      out.push(newline() + ch);
      i++;
      continue;
    }
    if (ch === ",") {
      out.push("," + newline());
      i++;
      continue;
    }
    if (ch === ":") {
      out.push(": ");
      i++;
      continue;
    }
    // A number, true, false or null: copied as written.
    let j = i + 1;
    while (j < n && !' \t\n\r,:{}[]"'.includes(text[j])) j++;
    out.push(text.slice(i, j));
    i = j;
  }
  return out.join("");
}

/** The JSON value of `text` printed with an indentation of 2, or `text` unchanged when it is not JSON. */
export function prettyForm(text: string): string {
  try {
    JSON.parse(text);
  } catch {
    return text;
  }
  return reindentJson(text);
}

function isNonEmptyContainer(value: unknown): boolean {
  if (Array.isArray(value)) return value.length > 0;
  return value !== null && typeof value === "object" && Object.keys(value).length > 0;
}

function prettifyLine(line: string): string {
  const trimmed = line.trim();
  if (!trimmed.includes("{") && !trimmed.includes("[")) return line;
  if (trimmed.length > MAX_PRETTIFY_LINE) return line;
  let tries = 0;
  for (let p = 0; p < trimmed.length; p++) {
    const ch = trimmed[p];
    if (ch !== "{" && ch !== "[") continue;
    if (trimmed.length - p < MIN_CANDIDATE_LENGTH) break;
    if (++tries > MAX_PRETTIFY_STARTS) break;
    const rest = trimmed.slice(p);
    let value: unknown;
    try {
      value = JSON.parse(rest);
    } catch {
      continue;
    }
    if (!isNonEmptyContainer(value)) continue;
    const before = trimmed.slice(0, p).trimEnd();
    return `${before}${before ? "\n" : ""}${FENCE}json\n${reindentJson(rest)}\n${FENCE}`;
  }
  return line;
}

/**
 * Turns lines of prose that end in a JSON object or array into the text
 * before it plus a fenced json block. Fenced blocks pass through untouched.
 */
export function prettifyJsonLines(text: string): string {
  let fenced = false;
  return text
    .split("\n")
    .map((line) => {
      if (line.trimStart().startsWith(FENCE)) {
        fenced = !fenced;
        return line;
      }
      return fenced ? line : prettifyLine(line);
    })
    .join("\n");
}
