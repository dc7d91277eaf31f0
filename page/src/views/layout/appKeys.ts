// The page's window-wide key handler, and the one place where the page's
// effects (keys, buttons, the tree, the hint bar) change the application
// state: reduceApp says what changes, applyAppEffect runs its command and
// applies its patch.
//
//   useAppKeys(shownRows, treeRows);   // once, in the application root
//   applyAppEffect({ type: "view", view: "debug" });

import { useEffect, useRef } from "react";
import { app, sessionStore } from "../../stores";
import type { TreeRow } from "../picker/projectTree";
import { isPopoutOpen } from "../session/PopoutDialog";
import { isPageKey, keyEffect, reduceApp, type AppCommand, type KeyEffect } from "./keymap";

function run(command: AppCommand): void {
  switch (command.type) {
    case "openDetail":
      void app.openDetail(command.index);
      return;
    case "openSession":
      void app.openSessionFromPicker(command.path);
      return;
    case "loadDebugLog":
      void sessionStore.loadDebugLog(sessionStore.getState().sessionPath);
      return;
    case "focusSearch":
      document.querySelector<HTMLInputElement>(".picker__search")?.focus();
      return;
  }
}

/** Applies `effect` to the page; `pickerRows` are the picker's rows as shown (for opening one). */
export function applyAppEffect(effect: KeyEffect, pickerRows: readonly { path: string }[] = []): void {
  const change = reduceApp(app.getState(), effect, { pickerRows, roles: sessionStore.getState().roles });
  if (change.command) run(change.command);
  if (change.patch) app.setState(change.patch);
}

/** Installs the page's key map for as long as the calling component is mounted. */
export function useAppKeys(shownRows: readonly { path: string }[], treeRows: readonly TreeRow[]): void {
  // What the handler reads at the time of a press.
  const latest = useRef({ shownRows, treeRows });
  latest.current = { shownRows, treeRows };

  useEffect(() => {
    function onKeyDown(event: KeyboardEvent): void {
      if (!isPageKey(event)) return;
      const s = app.getState();
      const session = sessionStore.getState();
      const { shownRows: rows, treeRows: tree } = latest.current;
      const effect = keyEffect(
        {
          view: s.view,
          treeFocused: s.treeFocused,
          dialogOpen: s.settingsOpen || isPopoutOpen(),
          sessionOpen: session.sessionPath !== "",
          hasTeams: session.teams.length > 0,
          messageCount: session.count,
          selectedMessage: s.selectedMessage,
          pickerCount: rows.length,
          pickerSelection: s.pickerSelection,
          treeRows: tree,
          treeHighlight: Math.min(s.treeHighlight, Math.max(0, tree.length - 1)),
        },
        event.key,
      );
      if (effect === null) return;
      event.preventDefault();
      applyAppEffect(effect, rows);
    }

    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
