// The page's key map: what a key press does in the current context. One
// window-wide handler (in the application root) asks keyEffect and applies
// the effect; a press with no effect keeps its default behaviour, and so does
// every press with Ctrl, Alt or Meta held (copy, select all, the browser's
// and the shell's shortcuts). The detail view adds its own map, installed by
// that view.

import type { ViewName } from "../../stores";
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
