// The hint bar's keys and labels for each view, and which labels act when
// clicked.

import type { ViewName } from "../../stores";

export type HintAction = "debug" | "sessions" | "tasks" | "back";

/** The view each clickable hint shows. */
export const HINT_VIEWS: Record<HintAction, ViewName> = {
  debug: "debug",
  sessions: "picker",
  tasks: "team",
  back: "list",
};

export interface Hint {
  key: string;
  label: string;
  /** Set when a click on the item runs an action of the view. */
  action?: HintAction;
}

export function hintsFor(view: ViewName, hasTeams: boolean, sessionOpen: boolean): Hint[] {
  switch (view) {
    case "list":
      return [
        { key: "j/k", label: "nav" },
        { key: "↑/↓", label: "scroll" },
        { key: "G/g", label: "jump" },
        { key: "Tab", label: "toggle" },
        { key: "Enter", label: "detail" },
        { key: "d", label: "debug", action: "debug" },
        ...(hasTeams ? [{ key: "t", label: "tasks", action: "tasks" as const }] : []),
        { key: "e/c", label: "expand/collapse" },
        { key: "q", label: "sessions", action: "sessions" },
      ];
    case "detail":
      return [
        { key: "j/k", label: "items" },
        { key: "Tab", label: "toggle" },
        { key: "Enter", label: "open" },
        { key: "h/l", label: "panels" },
        { key: "q/Esc", label: "back", action: "back" },
      ];
    case "picker":
      return [
        { key: "j/k", label: "nav" },
        { key: "Enter", label: "open" },
        { key: "/", label: "search" },
        sessionOpen ? { key: "q/Esc", label: "back", action: "back" } : { key: "q/Esc", label: "back" },
      ];
    case "team":
    case "debug":
      return [{ key: "q/Esc", label: "back", action: "back" }];
  }
}
