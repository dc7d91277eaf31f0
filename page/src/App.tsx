// The application root: the frame of the page (info bar, toolbar, project
// tree, main area, hint bar, settings dialog) and the view shown in the main
// area. The page's keys and effects are in views/layout/appKeys.

import { useEffect, useMemo, useRef } from "react";
import { callCommand, isShellMode } from "./bridge";
import { app, filterSessions, pickerStore, useApp, usePageData, usePicker, useSession, type ViewName } from "./stores";
import { TeamBoard } from "./views/board/TeamBoard";
import { DebugViewer } from "./views/debug/DebugViewer";
import { DetailPending } from "./views/layout/DetailPending";
import { HintBar } from "./views/layout/HintBar";
import { applyAppEffect, useAppKeys } from "./views/layout/appKeys";
import { HINT_VIEWS, hintsFor } from "./views/layout/hints";
import { InfoBar } from "./views/layout/InfoBar";
import { ResizeHandle } from "./views/layout/ResizeHandle";
import { scrollViewTo } from "./views/layout/scrollView";
import { Toolbar } from "./views/layout/Toolbar";
import { viewActionsRef } from "./views/layout/viewActions";
import { BrailleSpinner } from "./theme/marks";
import { pickerRows } from "./views/picker/groupByDate";
import { projectTreeRows } from "./views/picker/projectTree";
import { ProjectTree, SIDEBAR_MAX, SIDEBAR_MIN } from "./views/picker/ProjectTree";
import { SessionPicker } from "./views/picker/SessionPicker";
import { DetailView, MessageListScreen } from "./views/session";
import { SettingsDialog } from "./views/settings/SettingsDialog";
import "./views/layout/layout.css";

const changeView = (view: ViewName) => applyAppEffect({ type: "view", view });
const selectProject = (key: string | null) => applyAppEffect({ type: "treeSelect", key });
const toggleCollapsed = (key: string) => applyAppEffect({ type: "treeToggle", key });
const expandAllMessages = () => applyAppEffect({ type: "expandAll" });
const collapseAllMessages = () => applyAppEffect({ type: "collapseAll" });

function openInBrowser(): void {
  callCommand("switch_to_browser").catch(() => {});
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

  useAppKeys(shownRows, treeRows);

  // A selection past the end of a shrunken session moves to its last message.
  useEffect(() => {
    if (view === "list" && count > 0 && app.getState().selectedMessage >= count) {
      app.setState({ selectedMessage: count - 1 });
    }
  }, [count, view]);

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
        onToggle={() => applyAppEffect({ type: "toggleHints" })}
        onAction={(action) => changeView(HINT_VIEWS[action])}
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
