// The diff of an Edit tool call: the text it replaced against the text it
// wrote, line by line by longest common subsequence, with a word diff inside
// the paired lines of each changed run. Both tables are bounded so that a
// huge edit can never stall the page: past the cap the lines are simply all
// removed, then all added, and a pair of long lines is shown whole.

export interface EditInput {
  filePath: string;
  oldLines: string[];
  newLines: string[];
  replaceAll: boolean;
}

export type LineKind = "context" | "removed" | "added";

export interface LineEntry {
  kind: LineKind;
  text: string;
}

export interface Segment {
  text: string;
  changed: boolean;
}

export interface DiffRow {
  kind: LineKind;
  segments: Segment[];
}

export interface WordDiff {
  oldSegments: Segment[];
  newSegments: Segment[];
}

/** Largest product of the two sides' sizes for which a table is built. */
export const LINE_CAP = 40_000;
/** Below this share of matched words a pair of lines is shown whole. */
export const WORD_DIFF_THRESHOLD = 0.3;

/** The Edit input of a tool input text, or null when it is not one. */
export function parseEditInput(toolInput: string): EditInput | null {
  let value: unknown;
  try {
    value = JSON.parse(toolInput);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const input = value as Record<string, unknown>;
  const { file_path: filePath, old_string: oldText, new_string: newText } = input;
  if (typeof filePath !== "string" || typeof oldText !== "string" || typeof newText !== "string") return null;
  return {
    filePath,
    oldLines: oldText.split("\n"),
    newLines: newText.split("\n"),
    replaceAll: input.replace_all === true,
  };
}

/**
 * Marks the common subsequence of a and b: returns, for each side, which
 * elements are matched. On a tie the element of a is passed over first.
 * The caller keeps a.length * b.length within the cap.
 */
function matchLcs(a: readonly string[], b: readonly string[]): { inA: boolean[]; inB: boolean[]; walk: [number, number][] } {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const inA = new Array<boolean>(n).fill(false);
  const inB = new Array<boolean>(m).fill(false);
  // The walk in order: [i, -1] passes a[i], [-1, j] passes b[j], [i, j] matches.
  const walk: [number, number][] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      inA[i] = true;
      inB[j] = true;
      walk.push([i, j]);
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      walk.push([i, -1]);
      i++;
    } else {
      walk.push([-1, j]);
      j++;
    }
  }
  for (; i < n; i++) walk.push([i, -1]);
  for (; j < m; j++) walk.push([-1, j]);
  return { inA, inB, walk };
}

/** The line diff of a against b; past the cap, all of a removed then all of b added. */
export function lineDiff(a: readonly string[], b: readonly string[]): LineEntry[] {
  if (a.length * b.length > LINE_CAP || a.length === 0 || b.length === 0) {
    return [
      ...a.map((text): LineEntry => ({ kind: "removed", text })),
      ...b.map((text): LineEntry => ({ kind: "added", text })),
    ];
  }
  return matchLcs(a, b).walk.map(([i, j]): LineEntry => {
    if (i >= 0 && j >= 0) return { kind: "context", text: a[i] };
    if (i >= 0) return { kind: "removed", text: a[i] };
    return { kind: "added", text: b[j] };
  });
}

/** Each run of changed lines rewritten as its removed lines, then its added lines. */
export function groupChanges(entries: readonly LineEntry[]): LineEntry[] {
  const out: LineEntry[] = [];
  let removed: LineEntry[] = [];
  let added: LineEntry[] = [];
  const flush = () => {
    out.push(...removed, ...added);
    removed = [];
    added = [];
  };
  for (const entry of entries) {
    if (entry.kind === "context") {
      flush();
      out.push(entry);
    } else if (entry.kind === "removed") {
      removed.push(entry);
    } else {
      added.push(entry);
    }
  }
  flush();
  return out;
}

const TOKEN_RE = /[\p{L}\p{Nd}_]+|\s+|[^\p{L}\p{Nd}_\s]+/gu;
const BLANK_RE = /^\s+$/u;

/** A line as runs of word characters, of white space, and of anything else. */
export function tokenize(line: string): string[] {
  return line.match(TOKEN_RE) ?? [];
}

function segmentsOf(tokens: readonly string[], matched: readonly boolean[], blank: readonly boolean[]): Segment[] {
  const segments: Segment[] = [];
  tokens.forEach((token, i) => {
    const changed = !matched[i] && !blank[i];
    const last = segments[segments.length - 1];
    if (last && last.changed === changed) last.text += token;
    else segments.push({ text: token, changed });
  });
  return segments;
}

/**
 * The changed words of a pair of lines, or null when the lines share too
 * little to be worth marking, or are too long to compare (the same cap as
 * the line table, on the product of their token counts).
 */
export function wordDiff(x: string, y: string): WordDiff | null {
  const a = tokenize(x);
  const b = tokenize(y);
  if (a.length * b.length > LINE_CAP) return null;
  const blankA = a.map((t) => BLANK_RE.test(t));
  const blankB = b.map((t) => BLANK_RE.test(t));
  const { inA, inB } =
    a.length > 0 && b.length > 0
      ? matchLcs(a, b)
      : { inA: new Array<boolean>(a.length).fill(false), inB: new Array<boolean>(b.length).fill(false) };
  const nonBlankA = blankA.filter((blank) => !blank).length;
  const nonBlankB = blankB.filter((blank) => !blank).length;
  const c = Math.max(nonBlankA, nonBlankB);
  if (c === 0) return null;
  const k = inA.filter((matched, i) => matched && !blankA[i]).length;
  if (k / c < WORD_DIFF_THRESHOLD) return null;
  return { oldSegments: segmentsOf(a, inA, blankA), newSegments: segmentsOf(b, inB, blankB) };
}

function whole(kind: LineKind, text: string): DiffRow {
  return { kind, segments: [{ text, changed: false }] };
}

/** The rows to render for the old and new lines of an edit. */
export function diffRows(a: readonly string[], b: readonly string[]): DiffRow[] {
  const entries = groupChanges(lineDiff(a, b));
  const rows: DiffRow[] = [];
  let i = 0;
  while (i < entries.length) {
    if (entries[i].kind === "context") {
      rows.push(whole("context", entries[i].text));
      i++;
      continue;
    }
    const removed: string[] = [];
    const added: string[] = [];
    for (; i < entries.length && entries[i].kind !== "context"; i++) {
      (entries[i].kind === "removed" ? removed : added).push(entries[i].text);
    }
    const pairs = Math.min(removed.length, added.length);
    const words = Array.from({ length: pairs }, (_, k) => wordDiff(removed[k], added[k]));
    removed.forEach((text, k) => {
      const diff = k < pairs ? words[k] : null;
      rows.push(diff ? { kind: "removed", segments: diff.oldSegments } : whole("removed", text));
    });
    added.forEach((text, k) => {
      const diff = k < pairs ? words[k] : null;
      rows.push(diff ? { kind: "added", segments: diff.newSegments } : whole("added", text));
    });
  }
  return rows;
}
