// The application root: which view shows, the selections, the detail
// message, the settings dialog and the zoom, with the operations that open
// sessions and messages, rediscover the session list, run the settings
// sequences and start the page. Views read this store and call these
// operations; they make no backend call of their own.

import type { Caller, Logger } from "./calls";
import { consoleLogger } from "./calls";
import {
  clampZoom,
  PENDING_RESTORE_KEY,
  readFontScale,
  takePendingRestore,
  writeFontScale,
  writePendingRestore,
  type KeyValueStorage,
} from "./persist";
import { listOf, type PickerStore } from "./pickerStore";
import type { SessionStore } from "./sessionStore";
import { createStore } from "./store";
import type { DisplayMessage, SettingsView } from "./types";

export type ViewName = "picker" | "list" | "detail" | "team" | "debug";

export interface AppState {
  view: ViewName;
  /** Selected index in the message list; the last message once a session has loaded. */
  selectedMessage: number;
  /** Row number in the picker. */
  pickerSelection: number;
  hintsShown: boolean;
  /** Project key filtering the picker, null for all. */
  selectedProject: string | null;
  sidebarWidth: number;
  treeFocused: boolean;
  treeHighlight: number;
  settingsOpen: boolean;
  collapsedKeys: ReadonlySet<string>;
  /** Zoom factor of the whole page, 0.8 to 2. */
  zoom: number;
  /** The whole message shown by the detail view, once loaded. */
  detailMessage: DisplayMessage | null;
  /** Set when the detail message could not be loaded. */
  detailFailed: boolean;
  /** Indexes of expanded message rows of the list. */
  expandedMessages: ReadonlySet<number>;
}

/** Sessions opened from the picker before the page reloads itself. */
export const RELOAD_EVERY = 25;
export const RELOAD_WAIT_STEP_MS = 50;
export const RELOAD_WAIT_MAX_MS = 3000;

export interface AppEnvironment {
  caller: Caller & { callsInFlight(): number };
  session: SessionStore;
  picker: PickerStore;
  localStorage: KeyValueStorage | null;
  sessionStorage: KeyValueStorage | null;
  /** Sets the CSS zoom of the document's root element. */
  applyZoom: (factor: number) => void;
  /** Reloads the page. */
  reload: () => void;
  sleep: (ms: number) => Promise<void>;
  log?: Logger;
}

export interface AppController {
  getState(): AppState;
  subscribe(listener: () => void): () => void;
  setState(patch: Partial<AppState>): void;
  /** The start of the page: zoom, settings, discovery, and the pending restore. */
  start(): Promise<void>;
  /** Opens a session chosen in the picker (click, "Detail " or Enter); counts toward the reload. */
  openSessionFromPicker(path: string): Promise<void>;
  /** Opens a session now: starts loading it and shows the message list; once loaded, its last message is selected. */
  openSession(path: string): void;
  /** Shows the detail view of message `index` and loads it whole. */
  openDetail(index: number): Promise<void>;
  /** Lists the project directories and their sessions again. */
  rediscover(): Promise<void>;
  setZoom(factor: number): void;
  /** Sessions opened from the picker since the page loaded. */
  pickerOpens(): number;
  /** Called when the page's root goes away: stops both watches. */
  stop(): void;
}

export function initialAppState(zoom = 1): AppState {
  return {
    view: "picker",
    selectedMessage: 0,
    pickerSelection: 0,
    hintsShown: true,
    selectedProject: null,
    sidebarWidth: 180,
    treeFocused: false,
    treeHighlight: 0,
    settingsOpen: false,
    collapsedKeys: new Set(),
    zoom,
    detailMessage: null,
    detailFailed: false,
    expandedMessages: new Set(),
  };
}

export function createAppController(env: AppEnvironment): AppController {
  const log = env.log ?? consoleLogger;
  const store = createStore<AppState>(initialAppState());
  let opensFromPicker = 0;
  let detailGeneration = 0;

  function setZoom(factor: number): void {
    if (!Number.isFinite(factor)) return;
    const zoom = clampZoom(factor);
    store.setState({ zoom });
    env.applyZoom(zoom);
    writeFontScale(env.localStorage, zoom);
  }

  // The session whose load is awaited to select its last message: the list
  // opens at its end, and the selection is where the user looks. Set in the
  // same change of the session store that ends the load, so the list's first
  // picture already has it.
  let selectLastOf: string | null = null;
  env.session.subscribe(() => {
    if (selectLastOf === null) return;
    const session = env.session.getState();
    if (session.sessionPath !== selectLastOf) {
      selectLastOf = null;
      return;
    }
    if (session.loading) return;
    selectLastOf = null;
    store.setState({ selectedMessage: Math.max(0, session.count - 1) });
  });

  function openSession(path: string): void {
    selectLastOf = path;
    void env.session.loadSession(path);
    store.setState({
      view: "list",
      selectedMessage: 0,
      expandedMessages: new Set(),
      detailMessage: null,
      detailFailed: false,
    });
  }

  async function openSessionFromPicker(path: string): Promise<void> {
    opensFromPicker += 1;
    if (opensFromPicker < RELOAD_EVERY) {
      openSession(path);
      return;
    }
    try {
      if (env.sessionStorage === null) throw new Error("no session storage");
      writePendingRestore(env.sessionStorage, path);
      for (let waited = 0; env.caller.callsInFlight() > 0 && waited < RELOAD_WAIT_MAX_MS; waited += RELOAD_WAIT_STEP_MS) {
        await env.sleep(RELOAD_WAIT_STEP_MS);
      }
      env.reload();
    } catch {
      try {
        env.sessionStorage?.removeItem(PENDING_RESTORE_KEY);
      } catch {
        // Nothing was stored.
      }
      openSession(path);
    }
  }

  async function openDetail(index: number): Promise<void> {
    const d = ++detailGeneration;
    store.setState({ selectedMessage: index, detailMessage: null, detailFailed: false, view: "detail" });
    env.session.clearWindow();
    const message = await env.session.loadFullMessage(index);
    if (d !== detailGeneration) return;
    store.setState(message ? { detailMessage: message } : { detailFailed: true });
  }

  async function rediscover(): Promise<void> {
    let dirs: string[];
    try {
      dirs = listOf(await env.caller.callCommand<string[]>("get_project_dirs"));
    } catch (error) {
      log("Failed to get project dirs:", error);
      return;
    }
    if (dirs.length > 0) await env.picker.discoverSessions(dirs);
    else env.picker.clear();
  }

  async function start(): Promise<void> {
    setZoomQuietly(readFontScale(env.localStorage));
    const restore = takePendingRestore(env.sessionStorage);
    const settingsStep = (async () => {
      let settings: SettingsView | null = null;
      try {
        settings = await env.caller.callCommand<SettingsView>("get_settings");
      } catch {
        settings = null;
      }
      if (!settings || !settings.effective_dir_exists) {
        store.setState({ settingsOpen: true });
        return;
      }
      await rediscover();
    })();
    if (restore !== null) openSession(restore);
    await settingsStep;
  }

  function setZoomQuietly(zoom: number): void {
    store.setState({ zoom });
    env.applyZoom(zoom);
  }

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    setState: store.setState,
    start,
    openSessionFromPicker,
    openSession,
    openDetail,
    rediscover,
    setZoom,
    pickerOpens: () => opensFromPicker,
    stop() {
      env.caller.callCommand("unwatch_session").catch(() => {});
      env.caller.callCommand("unwatch_picker").catch(() => {});
    },
  };
}

/** The settings dialog's calls; each returns the view to show or throws the error to show. */
export function createSettingsCalls(caller: Caller, rediscover: () => Promise<void>, log: Logger = consoleLogger) {
  return {
    /** On open: the settings, then the WSL distributions; either may be null after a logged failure. */
    async load(): Promise<{ settings: SettingsView | null; distros: string[] | null }> {
      let settings: SettingsView | null = null;
      let distros: string[] | null = null;
      try {
        settings = await caller.callCommand<SettingsView>("get_settings");
      } catch (error) {
        log("Failed to load settings:", error);
      }
      try {
        distros = listOf(await caller.callCommand<string[] | null>("list_wsl_distros"));
      } catch (error) {
        log("Failed to list WSL distros:", error);
      }
      return { settings, distros };
    },
    /**
     * Save: the folder (trimmed, empty resets it), then the distributions;
     * then starts a rediscovery and gives the view to show. A failure of
     * either call throws, and the dialog stays open showing it.
     */
    async save(directory: string, distros: string[]): Promise<SettingsView | null> {
      const trimmed = directory.trim();
      const first = await caller.callCommand<SettingsView | null>("set_projects_dir", {
        path: trimmed === "" ? null : trimmed,
      });
      const second = await caller.callCommand<SettingsView | null>("set_wsl_distros", { distros });
      void rediscover();
      return second ?? first ?? null;
    },
    /** Reset to default: drops the folder override only, then rediscover. */
    async reset(): Promise<SettingsView | null> {
      const view = await caller.callCommand<SettingsView | null>("set_projects_dir", { path: null });
      void rediscover();
      return view ?? null;
    },
  };
}
