// The open session. The list asks for the windows of 100 messages that
// overlap what it renders (ensureRange); windows more than one window away
// from that range are dropped. Every loadSession starts a new generation, and
// replies started under an older one are dropped, so a slow reply of the
// previous session never lands in the new one. The debug log follows the
// same rule: opening a session empties it once, at the start, so a log asked
// for while the session is still loading is kept.

import type { Caller, Logger } from "./calls";
import { consoleLogger } from "./calls";
import { createStore } from "./store";
import type {
  DebugLogEntry,
  DisplayMessage,
  GitInfo,
  Role,
  SessionMeta,
  SessionTotals,
  SessionUpdate,
  SessionView,
  TeamInfo,
} from "./types";

export const WINDOW_SIZE = 100;

export interface SessionState {
  /** Number of display messages of the session. */
  count: number;
  /** Role of every message, by index. */
  roles: Role[];
  contextTokens: number;
  teams: TeamInfo[];
  /** Live: the agent is still active in the session. */
  ongoing: boolean;
  meta: SessionMeta;
  sessionTotals: SessionTotals;
  /** Path of the open session file; stays set when the user goes back to the picker. */
  sessionPath: string;
  gitInfo: GitInfo | null;
  debugEntries: DebugLogEntry[];
  /** True from loadSession until its last window arrived or it failed. */
  loading: boolean;
  /** Goes up whenever the message cache changes; read getMessage again then. */
  cacheVersion: number;
}

export function emptyTotals(): SessionTotals {
  return {
    total_tokens: 0,
    input_tokens: 0,
    output_tokens: 0,
    cache_read_tokens: 0,
    cache_creation_tokens: 0,
    cost_usd: 0,
    model: "",
  };
}

function initialState(): SessionState {
  return {
    count: 0,
    roles: [],
    contextTokens: 0,
    teams: [],
    ongoing: false,
    meta: { cwd: "", git_branch: "", permission_mode: "" },
    sessionTotals: emptyTotals(),
    sessionPath: "",
    gitInfo: null,
    debugEntries: [],
    loading: false,
    cacheVersion: 0,
  };
}

export interface SessionStore {
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  /** Opens a session: header, git facts, the last 100 messages, then the watch. */
  loadSession(path: string): Promise<void>;
  /** Makes sure the messages of [start, end) are loaded (or being loaded). */
  ensureRange(start: number, end: number): Promise<void>;
  /** The cached message at `index` (a light copy), or undefined. */
  getMessage(index: number): DisplayMessage | undefined;
  /** Empties the message cache and the loaded windows. */
  clearWindow(): void;
  /** The whole message at `index` (tool inputs and results included), or null. */
  loadFullMessage(index: number): Promise<DisplayMessage | null>;
  /** Fills debugEntries with the session's whole debug log. */
  loadDebugLog(sessionPath: string): Promise<void>;
  /** Applies a "session-update" event to the open session. */
  applyUpdate(update: SessionUpdate): Promise<void>;
  /** Window numbers currently loaded and in flight (for tests and diagnostics). */
  windows(): { loaded: number[]; inFlight: number[] };
}

function windowOf(index: number): number {
  return Math.floor(index / WINDOW_SIZE);
}

function windowSpan(start: number, end: number): [number, number] {
  return [windowOf(Math.max(0, start)), windowOf(Math.max(start, end - 1))];
}

/** The session-wide part of a load_session reply. */
function headerOf(view: SessionView): Partial<SessionState> {
  return {
    count: view.count,
    roles: view.roles,
    contextTokens: view.context_tokens,
    teams: view.teams,
    ongoing: view.ongoing,
    meta: view.meta,
    sessionTotals: view.session_totals,
  };
}

export function createSessionStore(caller: Caller, log: Logger = consoleLogger): SessionStore {
  const store = createStore<SessionState>(initialState());
  let generation = 0;
  let requestPath = "";
  let loaded = new Set<number>();
  let inFlight = new Set<number>();
  let remembered = { start: 0, end: 0 };
  let cache = new Map<number, DisplayMessage>();

  function cacheChanged(patch: Partial<SessionState> = {}) {
    store.setState({ ...patch, cacheVersion: store.getState().cacheVersion + 1 });
  }

  async function fetchWindow(w: number, g: number, path: string): Promise<void> {
    try {
      const view = await caller.callCommand<SessionView>("load_session", {
        path,
        start: w * WINDOW_SIZE,
        limit: WINDOW_SIZE,
      });
      if (generation !== g) return;
      loaded.add(w);
      view.messages.forEach((message, i) => cache.set(view.start + i, message));
      cacheChanged(headerOf(view));
    } catch (error) {
      log("Failed to fetch message window:", error);
    } finally {
      if (generation === g) inFlight.delete(w);
    }
  }

  async function ensureRange(start: number, end: number): Promise<void> {
    if (!requestPath) return;
    remembered = { start, end };
    const [first, last] = windowSpan(start, end);
    const keepFrom = Math.max(0, first - 1);
    const keepTo = last + 1;
    let evicted = false;
    for (const index of [...cache.keys()]) {
      const w = windowOf(index);
      if (w < keepFrom || w > keepTo) {
        cache.delete(index);
        evicted = true;
      }
    }
    for (const w of [...loaded]) if (w < keepFrom || w > keepTo) loaded.delete(w);
    if (evicted) cacheChanged();

    const g = generation;
    const fetches: Promise<void>[] = [];
    for (let w = first; w <= last; w++) {
      if (loaded.has(w) || inFlight.has(w)) continue;
      inFlight.add(w);
      fetches.push(fetchWindow(w, g, requestPath));
    }
    await Promise.all(fetches);
  }

  async function loadSession(path: string): Promise<void> {
    const g = ++generation;
    requestPath = path;
    loaded = new Set();
    inFlight = new Set();
    remembered = { start: 0, end: 0 };
    cache = new Map();
    store.setState({
      ...initialState(),
      sessionPath: path,
      loading: true,
      cacheVersion: store.getState().cacheVersion + 1,
    });

    try {
      await caller.callCommand("unwatch_session");
    } catch {
      // The previous watch may already be gone.
    }

    try {
      const header = await caller.callCommand<SessionView>("load_session", { path, start: 0, limit: 0 });
      if (generation !== g) return;
      let gitInfo: GitInfo | null = null;
      if (header.meta.cwd !== "") {
        try {
          gitInfo = await caller.callCommand<GitInfo>("get_git_info", { cwd: header.meta.cwd });
        } catch {
          gitInfo = null;
        }
        if (generation !== g) return;
      }
      store.setState({ ...headerOf(header), gitInfo });
      const count = header.count;
      if (count > 0) {
        await ensureRange(Math.max(0, count - WINDOW_SIZE), count);
        if (generation !== g) return;
      }
      store.setState({ loading: false });
      caller.callCommand("watch_session", { path }).catch(() => {});
    } catch (error) {
      log("Failed to load session:", error);
      if (generation === g) store.setState({ loading: false });
    }
  }

  async function applyUpdate(update: SessionUpdate): Promise<void> {
    const state = store.getState();
    // While a session is opening, an update can only come from the previous
    // session's watcher: it must not overwrite the new header. With no
    // session open there is nothing to update.
    if (state.loading || !requestPath) return;
    store.setState({
      count: update.count,
      roles: update.roles,
      contextTokens: update.context_tokens,
      teams: update.teams,
      ongoing: update.ongoing,
      sessionTotals: update.session_totals,
      meta: update.permission_mode
        ? { ...state.meta, permission_mode: update.permission_mode }
        : state.meta,
    });
    const { start, end } = remembered;
    const [first, last] = windowSpan(start, end);
    for (let w = first; w <= last; w++) loaded.delete(w);
    await ensureRange(start, end);
  }

  async function loadFullMessage(index: number): Promise<DisplayMessage | null> {
    if (!requestPath) return null;
    const g = generation;
    try {
      const message = await caller.callCommand<DisplayMessage | null>("load_message", {
        path: requestPath,
        index,
      });
      if (generation !== g) return null;
      return message ?? null;
    } catch (error) {
      log("Failed to load message:", error);
      return null;
    }
  }

  async function loadDebugLog(sessionPath: string): Promise<void> {
    const g = generation;
    try {
      const entries = await caller.callCommand<DebugLogEntry[]>("get_debug_log", { sessionPath });
      if (generation !== g) return;
      store.setState({ debugEntries: Array.isArray(entries) ? entries : [] });
    } catch (error) {
      log("Failed to load debug log:", error);
    }
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    loadSession,
    ensureRange,
    getMessage: (index) => cache.get(index),
    clearWindow() {
      cache = new Map();
      loaded = new Set();
      cacheChanged();
    },
    loadFullMessage,
    loadDebugLog,
    applyUpdate,
    windows: () => ({
      loaded: [...loaded].sort((a, b) => a - b),
      inFlight: [...inFlight].sort((a, b) => a - b),
    }),
  };
}
