// The session list: what the last discovery returned, newest first, plus the
// search text. The picker view shows filterSessions() of it.

import type { Caller, Logger } from "./calls";
import { consoleLogger } from "./calls";
import { createStore } from "./store";
import type { SessionInfo } from "./types";

export interface PickerState {
  /** The rows as the last discovery returned them (unfiltered). */
  sessions: SessionInfo[];
  loading: boolean;
  searchQuery: string;
  /** The project directories of the last discovery, null before the first. */
  lastDirs: string[] | null;
}

export interface PickerStore {
  getState(): PickerState;
  subscribe(listener: () => void): () => void;
  /** Lists the sessions of `dirs`, then watches them for changes. */
  discoverSessions(dirs: string[]): Promise<void>;
  /** Lists the last directories again (no loading mark, no new watch). */
  refresh(): Promise<void>;
  setSearchQuery(text: string): void;
  /** Shows the live ongoing flag of the open session on its row. */
  updateSessionOngoing(path: string, ongoing: boolean): void;
  /** Handles "picker-refresh": lists the project directories and their sessions again. */
  handlePickerRefresh(): Promise<void>;
  /** Empties the list and stops the picker watcher (no project directories left). */
  clear(): void;
}

/** A reply that should be a list; anything else counts as an empty one. */
export function listOf<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

export function createPickerStore(caller: Caller, log: Logger = consoleLogger): PickerStore {
  const store = createStore<PickerState>({
    sessions: [],
    loading: false,
    searchQuery: "",
    lastDirs: null,
  });

  const discover = (dirs: string[]) =>
    caller.callCommand<SessionInfo[]>("discover_sessions", { projectDirs: dirs }).then(listOf);

  async function discoverSessions(dirs: string[]): Promise<void> {
    store.setState({ lastDirs: dirs, loading: true });
    let rows: SessionInfo[];
    try {
      rows = await discover(dirs);
    } catch (error) {
      log("Failed to discover sessions:", error);
      store.setState({ loading: false });
      return;
    }
    store.setState({ sessions: rows, loading: false });
    caller.callCommand("watch_picker", { projectDirs: dirs }).catch(() => {});
  }

  async function refresh(): Promise<void> {
    const dirs = store.getState().lastDirs;
    if (dirs === null) return;
    try {
      store.setState({ sessions: await discover(dirs), loading: false });
    } catch (error) {
      log("Failed to refresh sessions:", error);
    }
  }

  async function handlePickerRefresh(): Promise<void> {
    try {
      const dirs = listOf(await caller.callCommand<string[]>("get_project_dirs"));
      store.setState({ lastDirs: dirs });
      store.setState({ sessions: await discover(dirs) });
    } catch {
      const dirs = store.getState().lastDirs;
      if (dirs === null) return;
      try {
        store.setState({ sessions: await discover(dirs) });
      } catch (error) {
        console.error(error);
      }
    }
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    discoverSessions,
    refresh,
    setSearchQuery: (text) => store.setState({ searchQuery: text }),
    updateSessionOngoing(path, ongoing) {
      const sessions = store.getState().sessions;
      const at = sessions.findIndex((row) => row.path === path);
      if (at < 0 || sessions[at].is_ongoing === ongoing) return;
      const next = sessions.slice();
      next[at] = { ...sessions[at], is_ongoing: ongoing };
      store.setState({ sessions: next });
    },
    handlePickerRefresh,
    clear() {
      store.setState({ sessions: [], loading: false, lastDirs: null });
      caller.callCommand("unwatch_picker").catch(() => {});
    },
  };
}

export const UNKNOWN_PROJECT = "unknown";

/**
 * The project of a session file: the name of the folder that holds it (the
 * agent keeps one folder per working directory under its projects root,
 * wherever that root is), with "/" or "\\" as separators. A path without a
 * folder part is "unknown".
 */
export function projectKey(path: string): string {
  const parts = path.split(/[/\\]/);
  const folder = parts.length >= 2 ? parts[parts.length - 2] : "";
  return folder !== "" ? folder : UNKNOWN_PROJECT;
}

/**
 * The rows the picker shows: those matching the search text (in the name,
 * first message, session id or model, ignoring case), then, when a project
 * is selected in the tree, those whose project key (the tree's) is that one.
 */
export function filterSessions(
  sessions: SessionInfo[],
  searchQuery: string,
  project: string | null,
): SessionInfo[] {
  let rows = sessions;
  if (searchQuery !== "") {
    const query = searchQuery.toLowerCase();
    rows = rows.filter(
      (row) =>
        (row.name !== null && row.name.toLowerCase().includes(query)) ||
        row.first_message.toLowerCase().includes(query) ||
        row.session_id.toLowerCase().includes(query) ||
        row.model.toLowerCase().includes(query),
    );
  }
  if (project !== null) rows = rows.filter((row) => projectKey(row.path) === project);
  return rows;
}
