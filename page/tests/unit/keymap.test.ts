import { describe, expect, it } from "vitest";
import { hintsFor } from "../../src/views/layout/hints";
import { initialAppState, type AppState } from "../../src/stores/appStore";
import {
  detailKeyEffect,
  keyEffect,
  reduceApp,
  type AppChange,
  type DetailKeyContext,
  type DetailKeyEffect,
  type KeyContext,
  type KeyEffect,
} from "../../src/views/layout/keymap";
import type { TreeRow } from "../../src/views/picker/projectTree";

const tree = (key: string | null, extra: Partial<TreeRow> = {}): TreeRow => ({
  key,
  name: key ?? "All Projects",
  count: 1,
  ongoing: false,
  depth: 0,
  isGroup: false,
  hasChildren: false,
  isExpanded: true,
  ...extra,
});

const TREE: TreeRow[] = [
  tree(null),
  tree("app", { hasChildren: true }),
  tree("__group:worktrees:app", { isGroup: true, hasChildren: true, isExpanded: false, depth: 1 }),
  tree("site"),
];

const base: KeyContext = {
  view: "list",
  treeFocused: false,
  dialogOpen: false,
  sessionOpen: true,
  hasTeams: false,
  messageCount: 10,
  selectedMessage: 4,
  pickerCount: 3,
  pickerSelection: 1,
  treeRows: TREE,
  treeHighlight: 1,
};

type Case = [string, Partial<KeyContext>, string, ReturnType<typeof keyEffect>];

const cases: Case[] = [
  // the message list
  ["list: next", {}, "j", { type: "selectMessage", index: 5 }],
  ["list: next stops at the last", { selectedMessage: 9 }, "ArrowDown", { type: "selectMessage", index: 9 }],
  ["list: previous stops at the first", { selectedMessage: 0 }, "k", { type: "selectMessage", index: 0 }],
  ["list: G is the last", {}, "G", { type: "selectMessage", index: 9 }],
  ["list: g is the first", {}, "g", { type: "selectMessage", index: 0 }],
  ["list: Tab toggles", {}, "Tab", { type: "toggleMessage", index: 4 }],
  ["list: Enter opens the detail", {}, "Enter", { type: "openDetail", index: 4 }],
  ["list: Enter without messages", { messageCount: 0, selectedMessage: 0 }, "Enter", null],
  ["list: e and c", {}, "e", { type: "expandAll" }],
  ["list: c", {}, "c", { type: "collapseAll" }],
  ["list: t without teams does nothing", {}, "t", null],
  ["list: t with teams", { hasTeams: true }, "t", { type: "view", view: "team" }],
  ["list: d", {}, "d", { type: "view", view: "debug" }],
  ["list: d with no session", { sessionOpen: false }, "d", null],
  ["list: q", {}, "q", { type: "view", view: "picker" }],
  ["list: Escape", {}, "Escape", { type: "view", view: "picker" }],
  ["list: s", {}, "s", { type: "view", view: "picker" }],
  ["list: h", {}, "h", { type: "focusTree" }],
  ["list: keys are case-sensitive", {}, "J", null],
  // the picker
  ["picker: next", { view: "picker" }, "j", { type: "selectPickerRow", index: 2 }],
  ["picker: next stops at the last", { view: "picker", pickerSelection: 2 }, "j", { type: "selectPickerRow", index: 2 }],
  ["picker: previous", { view: "picker" }, "ArrowUp", { type: "selectPickerRow", index: 0 }],
  ["picker: Enter opens the shown row", { view: "picker" }, "Enter", { type: "openPickerRow", index: 1 }],
  ["picker: Enter on an empty list", { view: "picker", pickerCount: 0, pickerSelection: 0 }, "Enter", null],
  ["picker: q back to the list", { view: "picker" }, "q", { type: "view", view: "list" }],
  ["picker: Escape with no session", { view: "picker", sessionOpen: false }, "Escape", null],
  ["picker: / focuses the search", { view: "picker" }, "/", { type: "focusSearch" }],
  ["picker: ArrowLeft", { view: "picker" }, "ArrowLeft", { type: "focusTree" }],
  ["picker: s is not bound", { view: "picker" }, "s", null],
  // the other views
  ["team: Escape", { view: "team" }, "Escape", { type: "view", view: "list" }],
  ["debug: q", { view: "debug" }, "q", { type: "view", view: "list" }],
  ["debug: j is not bound", { view: "debug" }, "j", null],
  ["detail: its own map handles keys", { view: "detail" }, "q", null],
  ["every view: ?", { view: "detail" }, "?", { type: "toggleHints" }],
  // the focused tree replaces the view's map
  ["tree: down", { treeFocused: true }, "j", { type: "treeHighlight", index: 2 }],
  ["tree: down stops at the last", { treeFocused: true, treeHighlight: 3 }, "ArrowDown", { type: "treeHighlight", index: 3 }],
  ["tree: up", { treeFocused: true }, "k", { type: "treeHighlight", index: 0 }],
  ["tree: Enter selects", { treeFocused: true }, "Enter", { type: "treeSelect", key: "app" }],
  ["tree: Enter on All Projects", { treeFocused: true, treeHighlight: 0 }, "Enter", { type: "treeSelect", key: null }],
  ["tree: Enter on a group does nothing", { treeFocused: true, treeHighlight: 2 }, "Enter", null],
  ["tree: Escape leaves", { treeFocused: true }, "Escape", { type: "treeLeave" }],
  ["tree: l leaves", { treeFocused: true }, "l", { type: "treeLeave" }],
  ["tree: space toggles", { treeFocused: true }, " ", { type: "treeToggle", key: "app" }],
  ["tree: space on a leaf", { treeFocused: true, treeHighlight: 3 }, " ", null],
  ["tree: space on All Projects", { treeFocused: true, treeHighlight: 0 }, " ", null],
  ["tree: right on an expanded row leaves", { treeFocused: true }, "ArrowRight", { type: "treeLeave" }],
  ["tree: right expands a collapsed group", { treeFocused: true, treeHighlight: 2 }, "ArrowRight", { type: "treeToggle", key: "__group:worktrees:app" }],
  ["tree: left collapses an expanded row", { treeFocused: true }, "ArrowLeft", { type: "treeToggle", key: "app" }],
  ["tree: left on a collapsed row", { treeFocused: true, treeHighlight: 2 }, "ArrowLeft", null],
  ["tree: the view's keys are off", { treeFocused: true }, "q", null],
  ["tree: ? still works", { treeFocused: true }, "?", { type: "toggleHints" }],
  // a dialog takes the keys
  ["dialog: Escape is the dialog's", { dialogOpen: true }, "Escape", null],
  ["dialog: view keys are ignored", { dialogOpen: true, view: "picker" }, "j", null],
  ["dialog: ? too", { dialogOpen: true }, "?", null],
];

describe("key map", () => {
  it.each(cases)("%s", (_name, ctx, key, effect) => {
    expect(keyEffect({ ...base, ...ctx }, key)).toEqual(effect);
  });
});

const detail: DetailKeyContext = { focused: 0, panelCount: 0, itemCount: 5, selected: 2 };
const inPanel: Partial<DetailKeyContext> = { focused: 1, panelCount: 2 };

const detailCases: [string, Partial<DetailKeyContext>, string, DetailKeyEffect | null][] = [
  ["main: next", {}, "j", { type: "select", index: 3 }],
  ["main: next stops at the last", { selected: 4 }, "ArrowDown", { type: "select", index: 4 }],
  ["main: next without items", { itemCount: 0, selected: 0 }, "j", { type: "select", index: 0 }],
  ["main: previous stops at the first", { selected: 0 }, "k", { type: "select", index: 0 }],
  ["main: Tab toggles the selected item", {}, "Tab", { type: "toggleMain", index: 2 }],
  ["main: Enter too", {}, "Enter", { type: "toggleMain", index: 2 }],
  ["panel: down is the panel's", inPanel, "j", { type: "panel", action: "moveDown" }],
  ["panel: up", inPanel, "ArrowUp", { type: "panel", action: "moveUp" }],
  ["panel: Tab toggles", inPanel, "Tab", { type: "panel", action: "toggle" }],
  ["panel: Enter enters", inPanel, "Enter", { type: "panel", action: "enter" }],
  ["h moves the focus left", inPanel, "h", { type: "focusLeft" }],
  ["l moves it right", {}, "ArrowRight", { type: "focusRight" }],
  ["q goes back with panels open", inPanel, "q", { type: "back" }],
  ["Escape closes the last panel", inPanel, "Escape", { type: "closeLastPanel" }],
  ["Escape without panels goes back", {}, "Escape", { type: "back" }],
  ["? is the page's", {}, "?", null],
  ["e is not bound", {}, "e", null],
];

describe("detail key map", () => {
  it.each(detailCases)("%s", (_name, ctx, key, effect) => {
    expect(detailKeyEffect({ ...detail, ...ctx }, key)).toEqual(effect);
  });
});

const appState: AppState = {
  ...initialAppState(),
  view: "list",
  hintsShown: true,
  collapsedKeys: new Set(["app"]),
  expandedMessages: new Set([1]),
};
const shown = { pickerRows: [{ path: "/a.jsonl" }, { path: "/b.jsonl" }], roles: ["user", "corvin", "user", "corvin"] };

const appCases: [string, KeyEffect, AppChange][] = [
  ["? hides the hints", { type: "toggleHints" }, { patch: { hintsShown: false } }],
  ["a project filters the picker and shows it", { type: "treeSelect", key: "site" },
    { patch: { selectedProject: "site", pickerSelection: 0, treeFocused: false, view: "picker" } }],
  ["a tree row folds", { type: "treeToggle", key: "app" }, { patch: { collapsedKeys: new Set() } }],
  ["a tree row unfolds", { type: "treeToggle", key: "site" }, { patch: { collapsedKeys: new Set(["app", "site"]) } }],
  ["a message row toggles", { type: "toggleMessage", index: 3 }, { patch: { expandedMessages: new Set([1, 3]) } }],
  ["expand all takes the agent's messages", { type: "expandAll" }, { patch: { expandedMessages: new Set([1, 3]) } }],
  ["collapse all", { type: "collapseAll" }, { patch: { expandedMessages: new Set() } }],
  ["the debug viewer reloads its log", { type: "view", view: "debug" },
    { patch: { view: "debug" }, command: { type: "loadDebugLog" } }],
  ["another view only shows", { type: "view", view: "team" }, { patch: { view: "team" } }],
  ["Enter opens the detail", { type: "openDetail", index: 2 }, { command: { type: "openDetail", index: 2 } }],
  ["a picker row opens its session", { type: "openPickerRow", index: 1 },
    { command: { type: "openSession", path: "/b.jsonl" } }],
  ["a row no longer shown opens nothing", { type: "openPickerRow", index: 2 }, {}],
  ["/ focuses the search", { type: "focusSearch" }, { command: { type: "focusSearch" } }],
];

describe("page effects", () => {
  it.each(appCases)("%s", (_name, effect, change) => {
    expect(reduceApp(appState, effect, shown)).toEqual(change);
  });
});

describe("hint bar", () => {
  const show = (hints: ReturnType<typeof hintsFor>) => hints.map((h) => `${h.key} ${h.label}${h.action ? "*" : ""}`);
  it("lists the view's keys, with tasks only when the session has teams", () => {
    expect(show(hintsFor("list", false, true))).toEqual([
      "j/k nav", "↑/↓ scroll", "G/g jump", "Tab toggle", "Enter detail", "d debug*", "e/c expand/collapse", "q sessions*",
    ]);
    expect(show(hintsFor("list", true, true))).toContain("t tasks*");
    expect(show(hintsFor("list", true, true)).indexOf("t tasks*")).toBe(6);
    expect(show(hintsFor("picker", false, false))).toEqual(["j/k nav", "Enter open", "/ search", "q/Esc back"]);
    expect(show(hintsFor("picker", false, true))).toContain("q/Esc back*");
    expect(show(hintsFor("detail", false, true))).toEqual(["j/k items", "Tab toggle", "Enter open", "h/l panels", "q/Esc back*"]);
    expect(show(hintsFor("debug", false, true))).toEqual(["q/Esc back*"]);
  });
});
