// The project tree of the sidebar: one node per project folder under the
// projects root, nested by the folder names the agent gives to worktrees
// ("<project>--corvin-worktrees-<name>", "<project>--worktrees-<name>",
// "<project>-worktrees-<name>"), flattened into the rows the sidebar shows.
//
// Keys are project folder names. Two synthetic forms exist:
//   "__virtual:" + parent key + ":" + part   an intermediate node
//   "__group:" + kind + ":" + parent key     a worktree group row
// and "unknown" holds the sessions whose path names no folder.

import { lastPathPart } from "../../format/format";
import type { SessionInfo } from "../../stores";
import { projectKey } from "../../stores/pickerStore";

export interface Project {
  name: string;
  key: string;
  sessionCount: number;
  hasOngoing: boolean;
}

export interface TreeNode {
  node: Project;
  children: TreeNode[];
}

export interface TreeRow {
  /** The project key; null for "All Projects". */
  key: string | null;
  name: string;
  count: number;
  ongoing: boolean;
  depth: number;
  isGroup: boolean;
  hasChildren: boolean;
  isExpanded: boolean;
}

export type WorktreeKind = "corvin-worktrees" | "worktrees";

export { projectKey, UNKNOWN_PROJECT } from "../../stores/pickerStore";

/** A readable name for a project key: the last part of the directory it encodes. */
export function decodeProjectKey(key: string): string {
  const parts = key.replaceAll("-", "/").split("/").filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : key;
}

const collator = new Intl.Collator();
const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);

/** One project per key, named after its newest session's working directory, sorted by name. */
export function collectProjects(sessions: readonly SessionInfo[]): Project[] {
  const byKey = new Map<string, Project>();
  for (const row of sessions) {
    const key = projectKey(row.path);
    let project = byKey.get(key);
    if (!project) {
      project = { name: lastPathPart(row.cwd) || decodeProjectKey(key), key, sessionCount: 0, hasOngoing: false };
      byKey.set(key, project);
    }
    project.sessionCount += 1;
    if (row.is_ongoing) project.hasOngoing = true;
  }
  return [...byKey.values()].sort(byName);
}

/** The key of the project a worktree folder belongs to, or null. */
export function worktreeParentKey(key: string): string | null {
  for (const marker of ["--corvin-worktrees-", "--worktrees-"]) {
    const at = key.indexOf(marker);
    if (at > 0) return key.slice(0, at);
  }
  return null;
}

function stripLeadingDashes(text: string): string {
  return text.replace(/^-+/, "");
}

/** The projects nested under their parents, each level sorted by name. */
export function buildProjectTree(projects: readonly Project[]): TreeNode[] {
  const keys = new Set(projects.map((p) => p.key));
  const all: Project[] = projects.map((p) => ({ ...p }));
  const virtualParents = new Set<string>();
  for (const p of projects) {
    const parent = worktreeParentKey(p.key);
    if (parent === null || keys.has(parent) || virtualParents.has(parent)) continue;
    const insideOther = projects.some((o) => o.key !== p.key && p.key.startsWith(`${o.key}-`));
    if (insideOther) continue;
    virtualParents.add(parent);
    all.push({ name: decodeProjectKey(parent), key: parent, sessionCount: 0, hasOngoing: false });
  }

  // Shortest keys first, so every parent is placed before its children.
  const ordered = all.map((p, i) => ({ p, i })).sort((a, b) => a.p.key.length - b.p.key.length || a.i - b.i);
  const placed: TreeNode[] = [];
  const roots: TreeNode[] = [];
  for (const { p } of ordered) {
    const node: TreeNode = { node: p, children: [] };
    let parent: TreeNode | null = null;
    for (const candidate of placed) {
      const k = candidate.node.key;
      if (p.key.startsWith(`${k}-`) && (parent === null || k.length > parent.node.key.length)) parent = candidate;
    }
    placed.push(node);
    if (parent === null) {
      roots.push(node);
      continue;
    }
    const rest = p.key.slice(parent.node.key.length);
    const pieces = rest.split("--").slice(0, -1).map(stripLeadingDashes).filter((piece) => piece.length > 0);
    let current = parent;
    for (const piece of pieces) {
      const key = `__virtual:${current.node.key}:${piece}`;
      let next = current.children.find((c) => c.node.key === key);
      if (!next) {
        next = { node: { name: piece, key, sessionCount: 0, hasOngoing: false }, children: [] };
        current.children.push(next);
      }
      next.node.sessionCount += p.sessionCount;
      if (p.hasOngoing) next.node.hasOngoing = true;
      current = next;
    }
    if (pieces.length === 0 && p.name === "") p.name = stripLeadingDashes(rest) || decodeProjectKey(p.key);
    current.children.push(node);
  }

  const sortLevel = (nodes: TreeNode[]) => {
    nodes.sort((a, b) => byName(a.node, b.node));
    for (const n of nodes) sortLevel(n.children);
  };
  sortLevel(roots);
  return roots;
}

function lastDoubleDashPiece(key: string): string {
  const pieces = key.split("--");
  return pieces[pieces.length - 1];
}

/** Whether a child folder is a worktree of its parent, and of which kind. */
export function worktreeKind(parentKey: string, childKey: string): WorktreeKind | null {
  if (childKey.includes("--")) {
    const piece = lastDoubleDashPiece(childKey);
    if (piece.startsWith("corvin-worktrees")) return "corvin-worktrees";
    if (piece.startsWith("worktrees")) return "worktrees";
    return null;
  }
  return childKey.slice(parentKey.length).startsWith("-worktrees-") ? "worktrees" : null;
}

/** The name a worktree row shows: the worktree's own folder name. */
export function worktreeName(parentKey: string, childKey: string, kind: WorktreeKind): string {
  if (childKey.includes("--")) {
    const piece = lastDoubleDashPiece(childKey);
    const prefix = kind === "corvin-worktrees" ? "corvin-worktrees-" : "worktrees-";
    return piece.startsWith(prefix) ? piece.slice(prefix.length) : decodeProjectKey(childKey);
  }
  const rest = stripLeadingDashes(childKey.slice(parentKey.length + "-worktrees-".length));
  return rest || decodeProjectKey(childKey);
}

function nodeRow(n: TreeNode, depth: number, collapsed: ReadonlySet<string>, name = n.node.name): TreeRow {
  return {
    key: n.node.key,
    name,
    count: n.node.sessionCount,
    ongoing: n.node.hasOngoing,
    depth,
    isGroup: false,
    hasChildren: n.children.length > 0,
    isExpanded: !collapsed.has(n.node.key),
  };
}

/** The rows of the tree, depth first; worktree children are gathered under one group row per kind. */
export function flattenProjectTree(nodes: readonly TreeNode[], collapsed: ReadonlySet<string>, depth = 0): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const n of nodes) {
    rows.push(nodeRow(n, depth, collapsed));
    if (collapsed.has(n.node.key)) continue;
    const groups = new Map<WorktreeKind, TreeNode[]>();
    const plain: TreeNode[] = [];
    for (const child of n.children) {
      const kind = worktreeKind(n.node.key, child.node.key);
      if (kind === null) {
        plain.push(child);
        continue;
      }
      const members = groups.get(kind);
      if (members) members.push(child);
      else groups.set(kind, [child]);
    }
    for (const [kind, members] of groups) {
      const key = `__group:${kind}:${n.node.key}`;
      rows.push({
        key,
        name: kind,
        count: members.reduce((sum, m) => sum + m.node.sessionCount, 0),
        ongoing: members.some((m) => m.node.hasOngoing),
        depth: depth + 1,
        isGroup: true,
        hasChildren: true,
        isExpanded: !collapsed.has(key),
      });
      if (collapsed.has(key)) continue;
      for (const member of members) {
        rows.push(nodeRow(member, depth + 2, collapsed, worktreeName(n.node.key, member.node.key, kind)));
        if (!collapsed.has(member.node.key)) rows.push(...flattenProjectTree(member.children, collapsed, depth + 3));
      }
    }
    rows.push(...flattenProjectTree(plain, collapsed, depth + 1));
  }
  return rows;
}

/** The sidebar's rows: "All Projects" first, then the tree of every session's project. */
export function projectTreeRows(sessions: readonly SessionInfo[], collapsed: ReadonlySet<string>): TreeRow[] {
  return [
    {
      key: null,
      name: "All Projects",
      count: sessions.length,
      ongoing: false,
      depth: 0,
      isGroup: false,
      hasChildren: false,
      isExpanded: true,
    },
    ...flattenProjectTree(buildProjectTree(collectProjects(sessions)), collapsed),
  ];
}
