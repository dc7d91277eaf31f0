// A page that shows the board of teams and the debug viewer on fixed
// records, without a backend. The hash picks the scene: #teams,
// #deleted-teams, #debug. Served by Vite for the browser tests only.

import { createRoot } from "react-dom/client";
import "../../../src/theme/theme.css";
import "../../../src/views/layout/layout.css";
import type { DebugLogEntry, TeamInfo } from "../../../src/stores/types";
import { TeamBoard } from "../../../src/views/board/TeamBoard";
import { DebugViewer } from "../../../src/views/debug/DebugViewer";
import { viewActionsRef } from "../../../src/views/layout/viewActions";

declare global {
  interface Window {
    sideFixture: { actions: typeof viewActionsRef };
  }
}
window.sideFixture = { actions: viewActionsRef };

const team = (fields: Partial<TeamInfo>): TeamInfo => ({
  name: "",
  description: "",
  tasks: [],
  members: [],
  member_colors: {},
  member_ongoing: {},
  deleted: false,
  ...fields,
});

const TEAMS: TeamInfo[] = [
  team({
    name: "review-crew",
    description: "Reviews the login change",
    members: ["alice", "bob", "carol"],
    member_colors: { alice: "GREEN", bob: "mauve" },
    member_ongoing: { bob: true },
    tasks: [
      { id: "1", subject: "Read the diff", status: "completed", owner: "alice" },
      { id: "2", subject: "Run the tests", status: "in_progress", owner: "bob" },
      { id: "3", subject: "Write the summary", status: "pending", owner: "" },
      { id: "4", subject: "Spelled with a blank", status: "in  progress", owner: "" },
    ],
  }),
  team({ name: "gone", deleted: true, members: ["x"] }),
  team({ members: [], tasks: [] }),
];

const entry = (line_num: number, level: string, message: string, extra = "", count = 1): DebugLogEntry => ({
  timestamp: `2026-11-20T09:00:0${line_num}Z`,
  level: level as DebugLogEntry["level"],
  category: "cat",
  message,
  extra,
  line_num,
  count,
});

const ENTRIES: DebugLogEntry[] = [
  entry(1, "Debug", "Loaded hooks"),
  entry(2, "Warn", "Retrying request", "attempt 2 of 5", 3),
  entry(3, "Error", "Bash failed", "exit code 1"),
  entry(4, "Debug", "Plain line"),
];

function Scene() {
  switch (window.location.hash) {
    case "#teams":
      return <TeamBoard teams={TEAMS} />;
    case "#deleted-teams":
      return <TeamBoard teams={[team({ name: "gone", deleted: true })]} />;
    default:
      return <DebugViewer entries={ENTRIES} viewActionsRef={viewActionsRef} />;
  }
}

createRoot(document.getElementById("root")!).render(
  <div className="app">
    <main className="main-content">
      <Scene />
    </main>
  </div>,
);
