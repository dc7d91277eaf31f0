import { describe, expect, it } from "vitest";
import {
  decodeProjectKey,
  projectKey,
  projectTreeRows,
  worktreeKind,
  worktreeName,
  worktreeParentKey,
  type WorktreeKind,
} from "../../src/views/picker/projectTree";
import { row } from "./sessions";

// Sessions in the named project folders: "key" or "key*n" for n sessions,
// "key!" for an ongoing one.
function sessionsIn(...specs: string[]) {
  return specs.flatMap((spec) => {
    const m = /^(.*?)(!)?(?:\*(\d+))?$/.exec(spec)!;
    const [, key, ongoing, n] = m;
    return Array.from({ length: Number(n ?? 1) }, (_, i) =>
      row(`/home/u/.corvin/projects/${key}/s${i}.jsonl`, { cwd: "", is_ongoing: ongoing === "!" }),
    );
  });
}

// One line per row: indentation by depth, the name, the count, and marks
// for group rows (g), collapsed rows (+) and ongoing rows (~).
function picture(sessions: ReturnType<typeof sessionsIn>, collapsed: string[] = []): string[] {
  return projectTreeRows(sessions, new Set(collapsed)).map(
    (r) =>
      `${"  ".repeat(r.depth)}${r.name} ${r.count}${r.isGroup ? " g" : ""}${r.isExpanded ? "" : " +"}${r.ongoing ? " ~" : ""}`,
  );
}

describe("project tree", () => {
  it.each([
    {
      what: "no sessions: only All Projects",
      sessions: [],
      rows: ["All Projects 0"],
    },
    {
      what: "a worktree of a project goes into a corvin-worktrees group",
      sessions: sessionsIn("C--Users-u-app*2", "C--Users-u-app--corvin-worktrees-fix!"),
      rows: ["All Projects 3", "app 2", "  corvin-worktrees 1 g ~", "    fix 1 ~"],
    },
    {
      what: "a worktree without its project gets a virtual parent with no sessions",
      sessions: sessionsIn("C--Users-u-app--corvin-worktrees-fix*3"),
      rows: ["All Projects 3", "app 0", "  corvin-worktrees 3 g", "    fix 3"],
    },
    {
      what: "a double-dash folder inside a project lands under a virtual node",
      sessions: sessionsIn("C--Users-u-app", "C--Users-u-app-web--x*2"),
      rows: ["All Projects 3", "app 1", "  web 2", "    x 2"],
    },
    {
      what: "keys without double dashes group by -worktrees-",
      sessions: sessionsIn("-home-u-app", "-home-u-app-worktrees-b"),
      rows: ["All Projects 2", "app 1", "  worktrees 1 g", "    b 1"],
    },
    {
      what: "with a double dash only the last piece decides the group",
      sessions: sessionsIn("C--Users-u-app", "C--Users-u-app-worktrees-b", "C--Users-u-app--worktrees-c"),
      rows: ["All Projects 3", "app 1", "  worktrees 1 g", "    c 1", "  b 1"],
    },
    {
      what: "a path without a folder counts under unknown; names sort",
      sessions: [row("loose.jsonl", { cwd: "" }), ...sessionsIn("-w-zeta", "-w-alpha")],
      rows: ["All Projects 3", "alpha 1", "unknown 1", "zeta 1"],
    },
    {
      what: "projects under any root: the home's, another folder, a WSL share",
      sessions: [
        row("/home/u/.corvin/projects/-home-u-app/a.jsonl", { cwd: "" }),
        row("/srv/transcripts/-home-u-app/b.jsonl", { cwd: "" }),
        row("\\\\wsl.localhost\\Ubuntu\\home\\u\\.corvin\\projects\\-home-u-site\\c.jsonl", { cwd: "" }),
        row("\\\\wsl.localhost\\Ubuntu\\home\\u\\.corvin\\projects\\-home-u-app--worktrees-fix\\d.jsonl", { cwd: "" }),
      ],
      rows: ["All Projects 4", "app 2", "  worktrees 1 g", "    fix 1", "site 1"],
    },
  ])("$what", ({ sessions, rows }) => {
    expect(picture(sessions)).toEqual(rows);
  });

  it("collapsing hides what is below a row but keeps the row; All Projects cannot collapse", () => {
    const sessions = sessionsIn("C--Users-u-app", "C--Users-u-app--corvin-worktrees-fix", "C--Users-u-app-web--x");
    expect(picture(sessions, ["__group:corvin-worktrees:C--Users-u-app"])).toEqual([
      "All Projects 3",
      "app 1",
      "  corvin-worktrees 1 g +",
      "  web 1",
      "    x 1",
    ]);
    expect(picture(sessions, ["C--Users-u-app"])).toEqual(["All Projects 3", "app 1 +"]);
    const rows = projectTreeRows(sessions, new Set());
    expect(rows[0]).toMatchObject({ key: null, hasChildren: false });
    expect(rows.map((r) => r.key)).toContain("__virtual:C--Users-u-app:web");
  });

  it("names a project after its newest session's working directory, with either separator", () => {
    const sessions = [
      row("C:\\Users\\u\\.corvin\\projects\\C--Users-u-app\\a.jsonl", { cwd: "C:\\Users\\u\\app" }),
      row("C:\\Users\\u\\.corvin\\projects\\C--Users-u-app\\b.jsonl", { cwd: "C:\\elsewhere" }),
      row("/home/u/.corvin/projects/-home-u-site/c.jsonl", { cwd: "/home/u/site/" }),
    ];
    expect(picture(sessions)).toEqual(["All Projects 3", "app 2", "site 1"]);
  });

  it.each([
    ["/home/u/.corvin/projects/-home-u-app/s.jsonl", "-home-u-app"],
    ["C:\\Users\\u\\.corvin\\projects\\C--Users-u-app\\s.jsonl", "C--Users-u-app"],
    ["\\\\wsl.localhost\\Ubuntu\\home\\u\\.corvin\\projects\\-home-u-app\\s.jsonl", "-home-u-app"],
    ["/srv/transcripts/-home-u-app/s.jsonl", "-home-u-app"],
    ["examples/corvin/projects/-home-dev-infra/s.jsonl", "-home-dev-infra"],
    ["D:\\mixed/folder\\s.jsonl", "folder"],
    ["s.jsonl", "unknown"],
    ["/s.jsonl", "unknown"],
    ["", "unknown"],
  ])("projectKey(%s) is %s", (path, key) => {
    expect(projectKey(path)).toBe(key);
  });

  it.each([
    ["-home-u-app", "app"],
    ["C--Users-u-my-app", "app"],
    ["---", "---"],
  ])("decodeProjectKey(%s) is %s", (key, name) => {
    expect(decodeProjectKey(key)).toBe(name);
  });

  it.each([
    ["C--Users-u-app--corvin-worktrees-fix", "C--Users-u-app"],
    ["C--Users-u-app--worktrees-fix", "C--Users-u-app"],
    ["--worktrees-fix", null],
    ["-home-u-app-worktrees-b", null],
  ])("worktreeParentKey(%s) is %s", (key, parent) => {
    expect(worktreeParentKey(key)).toBe(parent);
  });

  it.each([
    ["C--Users-u-app", "C--Users-u-app--corvin-worktrees-fix", "corvin-worktrees", "fix"],
    ["C--Users-u-app", "C--Users-u-app--worktrees-fix", "worktrees", "fix"],
    ["-home-u-app", "-home-u-app-worktrees-b", "worktrees", "b"],
    ["-home-u-app", "-home-u-app-worktrees-", "worktrees", "worktrees"],
    ["C--Users-u-app", "C--Users-u-app-worktrees-b", null, null],
    ["-home-u-app", "-home-u-app-web", null, null],
  ])("worktreeKind and worktreeName of %s / %s", (parent, child, kind, name) => {
    expect(worktreeKind(parent, child)).toBe(kind);
    if (kind !== null) expect(worktreeName(parent, child, kind as WorktreeKind)).toBe(name);
  });
});
