// The application root: the frame of the page (info bar, toolbar, project
// tree, main area, hint bar, settings dialog), the view shown in the main
// area, and the one key handler of the page.

import { useEffect, useMemo, useRef } from "react";
import { callCommand, isShellMode } from "./bridge";
import { toggled } from "./format/expanded";
import { app, filterSessions, pickerStore, sessionStore, useApp, usePageData, usePicker, useSession, type ViewName } from "./stores";
import { TeamBoard } from "./views/board/TeamBoard";
import { DebugViewer } from "./views/debug/DebugViewer";
import { DetailPending } from "./views/layout/DetailPending";
import { HintBar } from "./views/layout/HintBar";
import { hintsFor, type HintAction } from "./views/layout/hints";
import { InfoBar } from "./views/layout/InfoBar";
import { isShortcut, isTypingTarget, keyEffect, type KeyEffect } from "./views/layout/keymap";
import { ResizeHandle } from "./views/layout/ResizeHandle";
import { scrollViewTo } from "./views/layout/scrollView";
import { Toolbar } from "./views/layout/Toolbar";
import { viewActionsRef } from "./views/layout/viewActions";
import { BrailleSpinner } from "./theme/marks";
import { pickerRows } from "./views/picker/groupByDate";
import { projectTreeRows } from "./views/picker/projectTree";
import { ProjectTree, SIDEBAR_MAX, SIDEBAR_MIN } from "./views/picker/ProjectTree";
import { SessionPicker } from "./views/picker/SessionPicker";
import { DetailView, isPopoutOpen, MessageListScreen } from "./views/session";
import { SettingsDialog } from "./views/settings/SettingsDialog";
import "./views/layout/layout.css";

/** Shows `view`; entering the debug viewer reloads the debug log. */
function changeView(view: ViewName): void {
  if (view === "debug") void sessionStore.loadDebugLog(sessionStore.getState().sessionPath);
  app.setState({ view });
}

/** Selects a project in the tree (null for all): filters the picker and shows it. */
function selectProject(key: string | null): void {
  app.setState({ selectedProject: key, pickerSelection: 0, treeFocused: false, view: "picker" });
}

function toggleCollapsed(key: string): void {
  app.setState({ collapsedKeys: toggled(app.getState().collapsedKeys, key) });
}

/** Expands every message of the agent, loaded or not. */
function expandAllMessages(): void {
  const roles = sessionStore.getState().roles;
  const indexes = new Set<number>();
  roles.forEach((role, i) => {
    if (role === "corvin") indexes.add(i);
  });
  app.setState({ expandedMessages: indexes });
}

function collapseAllMessages(): void {
  app.setState({ expandedMessages: new Set() });
}

function openInBrowser(): void {
  callCommand("switch_to_browser").catch(() => {});
}

function runHint(action: HintAction): void {
  switch (action) {
    case "debug":
      changeView("debug");
      return;
    case "sessions":
      changeView("picker");
      return;
    case "tasks":
      changeView("team");
      return;
    case "back":
      changeView("list");
      return;
  }
}

export function App() {
  usePageData();
  const state = useApp();
  const allSessions = usePicker((s) => s.sessions);
  const pickerLoading = usePicker((s) => s.loading);
  const searchQuery = usePicker((s) => s.searchQuery);
  const sessionPath = useSession((s) => s.sessionPath);
  const sessionLoading = useSession((s) => s.loading);
  const count = useSession((s) => s.count);
  const ongoing = useSession((s) => s.ongoing);
  const teams = useSession((s) => s.teams);
  const debugEntries = useSession((s) => s.debugEntries);
  const mainRef = useRef<HTMLElement>(null);

  const { view, selectedProject, collapsedKeys } = state;
  const sessionOpen = sessionPath !== "";
  const hasTeams = teams.length > 0;
  const filtered = useMemo(
    () => filterSessions(allSessions, searchQuery, selectedProject),
    [allSessions, searchQuery, selectedProject],
  );
  const shownRows = useMemo(() => pickerRows(filtered), [filtered]);
  const treeRows = useMemo(() => projectTreeRows(allSessions, collapsedKeys), [allSessions, collapsedKeys]);

  // What the key handler reads at the time of a press.
  const latest = useRef({ shownRows, treeRows });
  latest.current = { shownRows, treeRows };

  // A selection past the end of a shrunken session moves to its last message.
  useEffect(() => {
    if (view === "list" && count > 0 && app.getState().selectedMessage >= count) {
      app.setState({ selectedMessage: count - 1 });
    }
  }, [count, view]);

  useEffect(() => {
    function apply(effect: KeyEffect): void {
      const s = app.getState();
      switch (effect.type) {
        case "toggleHints":
          return app.setState({ hintsShown: !s.hintsShown });
        case "treeHighlight":
          return app.setState({ treeHighlight: effect.index });
        case "treeSelect":
          return selectProject(effect.key);
        case "treeLeave":
          return app.setState({ treeFocused: false });
        case "treeToggle":
          return toggleCollapsed(effect.key);
        case "focusTree":
          return app.setState({ treeFocused: true });
        case "selectMessage":
          return app.setState({ selectedMessage: effect.index });
        case "toggleMessage":
          return app.setState({ expandedMessages: toggled(s.expandedMessages, effect.index) });
        case "openDetail":
          void app.openDetail(effect.index);
          return;
        case "expandAll":
          return expandAllMessages();
        case "collapseAll":
          return collapseAllMessages();
        case "view":
          return changeView(effect.view);
        case "selectPickerRow":
          return app.setState({ pickerSelection: effect.index });
        case "openPickerRow": {
          const row = latest.current.shownRows[effect.index];
          if (row) void app.openSessionFromPicker(row.path);
          return;
        }
        case "focusSearch":
          document.querySelector<HTMLInputElement>(".picker__search")?.focus();
          return;
      }
    }

    function onKeyDown(event: KeyboardEvent): void {
      if (isShortcut(event) || isTypingTarget(event.target)) return;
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
      apply(effect);
    }

    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const backToList = () => changeView("list");
  let main;
  switch (view) {
    case "picker":
      main = (
        <SessionPicker
          sessions={filtered}
          loading={pickerLoading}
          searchQuery={searchQuery}
          selectedIndex={state.pickerSelection}
          onSelect={(path) => void app.openSessionFromPicker(path)}
          onSearchChange={(text) => pickerStore.setSearchQuery(text)}
          onSelectIndex={(index) => app.setState({ pickerSelection: index })}
          onVisiblePathsChange={() => void pickerStore.refresh()}
        />
      );
      break;
    case "list":
      main = sessionLoading ? (
        <div className="session-loading">
          <BrailleSpinner /> Loading session...
        </div>
      ) : (
        <MessageListScreen viewActionsRef={viewActionsRef} onExpandAll={expandAllMessages} onCollapseAll={collapseAllMessages} />
      );
      break;
    case "detail":
      main = (
        <DetailPending
          message={state.detailMessage}
          failed={state.detailFailed}
          selectedIndex={state.selectedMessage}
          count={count}
          onBack={backToList}
        >
          {(message) => (
            <DetailView
              key={state.selectedMessage}
              message={message}
              ongoing={ongoing}
              onBack={backToList}
              viewActionsRef={viewActionsRef}
            />
          )}
        </DetailPending>
      );
      break;
    case "team":
      main = <TeamBoard teams={teams} />;
      break;
    case "debug":
      main = <DebugViewer entries={debugEntries} viewActionsRef={viewActionsRef} />;
      break;
  }

  return (
    <div className="app">
      {sessionOpen && view !== "picker" ? <InfoBar /> : null}
      <Toolbar
        view={view}
        sessionOpen={sessionOpen}
        hasTeams={hasTeams}
        shellMode={isShellMode()}
        viewActionsRef={viewActionsRef}
        onBackToMessages={backToList}
        onSessions={() => changeView("picker")}
        onTeams={() => changeView("team")}
        onDebug={() => changeView("debug")}
        onTop={() => scrollViewTo(mainRef.current, "top", viewActionsRef.current)}
        onBottom={() => scrollViewTo(mainRef.current, "bottom", viewActionsRef.current)}
        onOpenInBrowser={openInBrowser}
        onSettings={() => app.setState({ settingsOpen: true })}
      />
      <div className="app-body">
        <ProjectTree
          sessions={allSessions}
          selectedProject={selectedProject}
          highlightedIndex={state.treeHighlight}
          isFocused={state.treeFocused}
          collapsedKeys={collapsedKeys}
          onSelectProject={selectProject}
          onToggleCollapse={toggleCollapsed}
          onRefresh={() => void app.rediscover()}
          onFocus={() => app.setState({ treeFocused: true })}
          refreshing={pickerLoading}
          width={state.sidebarWidth}
        />
        <ResizeHandle
          width={state.sidebarWidth}
          min={SIDEBAR_MIN}
          onResize={(width) => app.setState({ sidebarWidth: Math.min(SIDEBAR_MAX, width) })}
        />
        <main
          className="main-content"
          ref={mainRef}
          onClick={() => {
            if (app.getState().treeFocused) app.setState({ treeFocused: false });
          }}
        >
          {main}
        </main>
      </div>
      <HintBar
        hints={hintsFor(view, hasTeams, sessionOpen)}
        shown={state.hintsShown}
        onToggle={() => app.setState({ hintsShown: !app.getState().hintsShown })}
        onAction={runHint}
      />
      {state.settingsOpen ? (
        <SettingsDialog
          onClose={() => app.setState({ settingsOpen: false })}
          fontScale={state.zoom}
          onFontScaleChange={(factor) => app.setZoom(factor)}
        />
      ) : null}
    </div>
  );
}
