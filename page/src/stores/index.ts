// The page's stores, bound to the page's bridge. Views import from here:
//
//   const count = useSession((s) => s.count);
//   sessionStore.ensureRange(start, end);
//   const sessions = usePicker((s) => s.sessions);
//   const view = useApp((s) => s.view);
//   app.openSessionFromPicker(path);
//
// Tests build their own instances with createSessionStore,
// createPickerStore and createAppController and a fake caller.

import { useEffect } from "react";
import { bridge, useEvent } from "../bridge";
import { createAppController, createSettingsCalls, type AppController, type AppState } from "./appStore";
import type { KeyValueStorage } from "./persist";
import { createPickerStore, type PickerState, type PickerStore } from "./pickerStore";
import { createSessionStore, type SessionState, type SessionStore } from "./sessionStore";
import { useStore } from "./store";
import type { SessionUpdate } from "./types";

export * from "./types";
export { filterSessions, projectKey, UNKNOWN_PROJECT } from "./pickerStore";
export type { PickerState, PickerStore } from "./pickerStore";
export type { SessionState, SessionStore } from "./sessionStore";
export type { AppState, AppController, ViewName } from "./appStore";
export { ZOOM_STEPS } from "./persist";
export { useStore } from "./store";
export { useVisibleRows, createVisibleRows, DEBOUNCE_MS, HEARTBEAT_MS } from "./visibleRows";

// Everything below reaches the window only when used, so importing this
// module (in a unit test, say) has no effect.
const pageCaller = {
  callCommand: <T,>(name: string, args?: Record<string, unknown>) => bridge().callCommand<T>(name, args),
  callsInFlight: () => bridge().callsInFlight(),
};

function pageStorage(kind: "localStorage" | "sessionStorage"): KeyValueStorage {
  const get = () => window[kind];
  return {
    getItem: (key) => get().getItem(key),
    setItem: (key, value) => get().setItem(key, value),
    removeItem: (key) => get().removeItem(key),
  };
}

export const sessionStore: SessionStore = createSessionStore(pageCaller);
export const pickerStore: PickerStore = createPickerStore(pageCaller);
export const app: AppController = createAppController({
  caller: pageCaller,
  session: sessionStore,
  picker: pickerStore,
  localStorage: pageStorage("localStorage"),
  sessionStorage: pageStorage("sessionStorage"),
  applyZoom: (factor) => {
    document.documentElement.style.setProperty("zoom", String(factor));
  },
  reload: () => window.location.reload(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});
export const settingsCalls = createSettingsCalls(pageCaller, () => app.rediscover());

export function useSession<T = SessionState>(select?: (state: SessionState) => T): T {
  return useStore(sessionStore, select);
}

export function usePicker<T = PickerState>(select?: (state: PickerState) => T): T {
  return useStore(pickerStore, select);
}

export function useApp<T = AppState>(select?: (state: AppState) => T): T {
  return useStore(app, select);
}

let started = false;

/**
 * Runs the start sequence (zoom, settings, discovery, pending restore) once
 * per page load. The page's entry calls it before its first render, so the
 * first commands are answered while the page renders; usePageData calls it
 * too.
 */
export function startPageData(): void {
  if (started) return;
  started = true;
  void app.start();
}

/**
 * Runs the page's data flow for as long as the calling component (the
 * application root) is mounted: the start sequence once per page load, both
 * events, the live ongoing flag on the picker row, and the unwatch calls
 * when it goes.
 */
export function usePageData(): void {
  useEvent<SessionUpdate>("session-update", (event) => void sessionStore.applyUpdate(event.payload));
  useEvent("picker-refresh", () => void pickerStore.handlePickerRefresh());

  useEffect(() => {
    startPageData();
    return () => app.stop();
  }, []);

  const path = useSession((s) => s.sessionPath);
  const ongoing = useSession((s) => s.ongoing);
  useEffect(() => {
    if (path !== "") pickerStore.updateSessionOngoing(path, ongoing);
  }, [path, ongoing]);
}
