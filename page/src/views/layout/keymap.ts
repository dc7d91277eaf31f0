// The page's key maps: what a key press does in the current context, and
// what the page's effects change. One window-wide handler (useAppKeys) asks
// keyEffect and applies the effect through reduceApp; the detail view asks
// detailKeyEffect first, in its own handler. A press with no effect keeps
// its default behaviour, and so does every press that is not a page key
// (isPageKey: Ctrl, Alt or Meta held, for copy, select all, the browser's
// and the shell's shortcuts, or a press in a text field).

import { toggled } from "../../format/expanded";
import type { AppState, ViewName } from "../../stores";
import type { TreeRow } from "../picker/projectTree";

export interface KeyContext {
  view: ViewName;
  treeFocused: boolean;
  /** The settings dialog or a pop-out is open: it takes Escape, and view keys are ignored. */
  dialogOpen: boolean;
  /** A session has been opened (it stays open while the picker shows). */
  sessionOpen: boolean;
  hasTeams: boolean;
  messageCount: number;
  selectedMessage: number;
  /** Rows of the picker as shown. */
  pickerCount: number;
  pickerSelection: number;
  treeRows: readonly TreeRow[];
  treeHighlight: number;
}

export type KeyEffect =
  | { type: "toggleHints" }
  | { type: "treeHighlight"; index: number }
  | { type: "treeSelect"; key: string | null }
  | { type: "treeLeave" }
  | { type: "treeToggle"; key: string }
  | { type: "focusTree" }
  | { type: "selectMessage"; index: number }
  | { type: "toggleMessage"; index: number }
  | { type: "openDetail"; index: number }
  | { type: "expandAll" }
  | { type: "collapseAll" }
  | { type: "view"; view: ViewName }
  | { type: "selectPickerRow"; index: number }
  | { type: "openPickerRow"; index: number }
  | { type: "focusSearch" };

const next = (index: number, count: number) => Math.max(0, Math.min(index + 1, count - 1));
const previous = (index: number) => Math.max(0, index - 1);

function treeEffect(ctx: KeyContext, key: string): KeyEffect | null {
  const row = ctx.treeRows[ctx.treeHighlight];
  const foldable = row !== undefined && row.hasChildren && row.key !== null;
  switch (key) {
    case "j":
    case "ArrowDown":
      return { type: "treeHighlight", index: next(ctx.treeHighlight, ctx.treeRows.length) };
    case "k":
    case "ArrowUp":
      return { type: "treeHighlight", index: previous(ctx.treeHighlight) };
    case "Enter":
      return row !== undefined && !row.isGroup ? { type: "treeSelect", key: row.key } : null;
    case "Escape":
    case "l":
      return { type: "treeLeave" };
    case " ":
      return foldable ? { type: "treeToggle", key: row.key! } : null;
    case "ArrowRight":
      return foldable && !row.isExpanded ? { type: "treeToggle", key: row.key! } : { type: "treeLeave" };
    case "ArrowLeft":
      return foldable && row.isExpanded ? { type: "treeToggle", key: row.key! } : null;
    default:
      return null;
  }
}

function listEffect(ctx: KeyContext, key: string): KeyEffect | null {
  const last = Math.max(0, ctx.messageCount - 1);
  switch (key) {
    case "j":
    case "ArrowDown":
      return { type: "selectMessage", index: next(ctx.selectedMessage, ctx.messageCount) };
    case "k":
    case "ArrowUp":
      return { type: "selectMessage", index: previous(ctx.selectedMessage) };
    case "G":
      return { type: "selectMessage", index: last };
    case "g":
      return { type: "selectMessage", index: 0 };
    case "Tab":
      return ctx.messageCount > 0 ? { type: "toggleMessage", index: ctx.selectedMessage } : null;
    case "Enter":
      return ctx.messageCount > 0 ? { type: "openDetail", index: ctx.selectedMessage } : null;
    case "e":
      return { type: "expandAll" };
    case "c":
      return { type: "collapseAll" };
    case "t":
      return ctx.hasTeams ? { type: "view", view: "team" } : null;
    case "d":
      return ctx.sessionOpen ? { type: "view", view: "debug" } : null;
    case "q":
    case "Escape":
    case "s":
      return { type: "view", view: "picker" };
    case "h":
    case "ArrowLeft":
      return { type: "focusTree" };
    default:
      return null;
  }
}

function pickerEffect(ctx: KeyContext, key: string): KeyEffect | null {
  switch (key) {
    case "j":
    case "ArrowDown":
      return { type: "selectPickerRow", index: next(ctx.pickerSelection, ctx.pickerCount) };
    case "k":
    case "ArrowUp":
      return { type: "selectPickerRow", index: previous(ctx.pickerSelection) };
    case "Enter":
      return ctx.pickerSelection < ctx.pickerCount ? { type: "openPickerRow", index: ctx.pickerSelection } : null;
    case "q":
    case "Escape":
      return ctx.sessionOpen ? { type: "view", view: "list" } : null;
    case "/":
      return { type: "focusSearch" };
    case "h":
    case "ArrowLeft":
      return { type: "focusTree" };
    default:
      return null;
  }
}

/** The effect of pressing `key` (its key value: "G" and "g" differ) in `ctx`, or null for none. */
export function keyEffect(ctx: KeyContext, key: string): KeyEffect | null {
  if (ctx.dialogOpen) return null;
  if (key === "?") return { type: "toggleHints" };
  if (ctx.treeFocused) return treeEffect(ctx, key);
  switch (ctx.view) {
    case "list":
      return listEffect(ctx, key);
    case "picker":
      return pickerEffect(ctx, key);
    case "team":
    case "debug":
      return key === "q" || key === "Escape" ? { type: "view", view: "list" } : null;
    case "detail":
      return null;
  }
}

/** What the page's detail view knows at a key press. */
export interface DetailKeyContext {
  /** The focused pane: 0 for the main pane, d + 1 for side panel d. */
  focused: number;
  panelCount: number;
  /** Items of the main pane, and the selected one. */
  itemCount: number;
  selected: number;
}

export type DetailKeyEffect =
  | { type: "select"; index: number }
  | { type: "toggleMain"; index: number }
  | { type: "panel"; action: "moveUp" | "moveDown" | "toggle" | "enter" }
  | { type: "focusLeft" }
  | { type: "focusRight" }
  | { type: "closeLastPanel" }
  | { type: "back" };

/**
 * The effect of `key` in the detail view, or null for none (the page's map
 * then has it). The main pane's keys move its selection; a focused side
 * panel gets them as its own moves.
 */
export function detailKeyEffect(ctx: DetailKeyContext, key: string): DetailKeyEffect | null {
  const inMain = ctx.focused === 0;
  switch (key) {
    case "j":
    case "ArrowDown":
      return inMain
        ? { type: "select", index: Math.max(0, Math.min(ctx.itemCount - 1, ctx.selected + 1)) }
        : { type: "panel", action: "moveDown" };
    case "k":
    case "ArrowUp":
      return inMain ? { type: "select", index: previous(ctx.selected) } : { type: "panel", action: "moveUp" };
    case "Tab":
      return inMain ? { type: "toggleMain", index: ctx.selected } : { type: "panel", action: "toggle" };
    case "Enter":
      return inMain ? { type: "toggleMain", index: ctx.selected } : { type: "panel", action: "enter" };
    case "h":
    case "ArrowLeft":
      return { type: "focusLeft" };
    case "l":
    case "ArrowRight":
      return { type: "focusRight" };
    case "q":
      return { type: "back" };
    case "Escape":
      return ctx.panelCount > 0 ? { type: "closeLastPanel" } : { type: "back" };
    default:
      return null;
  }
}

/** What the page shows at the time of an effect, beyond its state. */
export interface AppShown {
  /** Rows of the picker as shown. */
  pickerRows: readonly { path: string }[];
  /** Roles of the open session's messages. */
  roles: readonly string[];
}

/** The part of an effect outside the page's state. */
export type AppCommand =
  | { type: "openDetail"; index: number }
  | { type: "openSession"; path: string }
  | { type: "loadDebugLog" }
  | { type: "focusSearch" };

/** A page effect as a change of state and a command, run before the change. */
export interface AppChange {
  patch?: Partial<AppState>;
  command?: AppCommand;
}

/**
 * What `effect` does to the page in `state`. Showing the debug viewer
 * reloads the debug log; selecting a project filters the picker and shows
 * it; expanding all expands every message of the agent, loaded or not.
 */
export function reduceApp(state: AppState, effect: KeyEffect, shown: AppShown): AppChange {
  switch (effect.type) {
    case "toggleHints":
      return { patch: { hintsShown: !state.hintsShown } };
    case "treeHighlight":
      return { patch: { treeHighlight: effect.index } };
    case "treeSelect":
      return { patch: { selectedProject: effect.key, pickerSelection: 0, treeFocused: false, view: "picker" } };
    case "treeLeave":
      return { patch: { treeFocused: false } };
    case "treeToggle":
      return { patch: { collapsedKeys: toggled(state.collapsedKeys, effect.key) } };
    case "focusTree":
      return { patch: { treeFocused: true } };
    case "selectMessage":
      return { patch: { selectedMessage: effect.index } };
    case "toggleMessage":
      return { patch: { expandedMessages: toggled(state.expandedMessages, effect.index) } };
    case "openDetail":
      return { command: { type: "openDetail", index: effect.index } };
    case "expandAll": {
      const indexes = new Set<number>();
      shown.roles.forEach((role, i) => {
        if (role === "corvin") indexes.add(i);
      });
      return { patch: { expandedMessages: indexes } };
    }
    case "collapseAll":
      return { patch: { expandedMessages: new Set() } };
    case "view":
      return effect.view === "debug"
        ? { patch: { view: "debug" }, command: { type: "loadDebugLog" } }
        : { patch: { view: effect.view } };
    case "selectPickerRow":
      return { patch: { pickerSelection: effect.index } };
    case "openPickerRow": {
      const row = shown.pickerRows[effect.index];
      return row ? { command: { type: "openSession", path: row.path } } : {};
    }
    case "focusSearch":
      return { command: { type: "focusSearch" } };
  }
}

/**
 * Whether a press is one of the page's keys: not held with Ctrl, Alt or
 * Meta, and not in a place where the user types. Both key handlers leave
 * every other press to the browser.
 */
export function isPageKey(event: KeyboardEvent): boolean {
  return !isShortcut(event) && !isTypingTarget(event.target);
}

/** Whether a press holds Ctrl, Alt or Meta: such presses are the browser's and the shell's, never the page's keys. */
export function isShortcut(event: { ctrlKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  return event.ctrlKey || event.altKey || event.metaKey;
}

/** Whether a key press comes from a place where the user types (the key map ignores those). */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  if (tag === "textarea" || element.isContentEditable === true) return true;
  return tag === "input" && !NON_TEXT_INPUTS.has((element as HTMLInputElement).type);
}

const NON_TEXT_INPUTS = new Set(["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"]);
