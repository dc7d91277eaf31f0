// A page that shows the session views on fixed messages, without a backend:
// the detail view of a rich agent turn (markdown, highlighted code, an Edit
// diff, subagents with a nested one), a detail holding huge texts, and the
// message list over a fake session. The hash picks the scene: #detail,
// #huge, #list. Served by Vite for the browser tests only; never in dist/.

import { useCallback, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/theme/theme.css";
import { installLinkHandler } from "../../../src/bridge/links";
import type { DisplayMessage, Role } from "../../../src/stores/types";
import "../../../src/views/layout/layout.css";
import { viewActionsRef as viewActionsSlot } from "../../../src/views/layout/viewActions";
import { DetailView, MessageList } from "../../../src/views/session";
import { item, msg } from "../../unit/session/builders";

declare global {
  interface Window {
    fixture: { opened: string[]; ranges: [number, number][]; actions: typeof viewActionsSlot };
  }
}
window.fixture = { opened: [], ranges: [], actions: viewActionsSlot };
installLinkHandler(document, (url) => window.fixture.opened.push(url));

const FENCE = "```";

function message(fields: Partial<DisplayMessage>): DisplayMessage {
  return msg({ role: "corvin", model: "corvin-grande-4-5-20260101", timestamp: "2026-11-20T09:00:05Z", ...fields });
}

const editInput = JSON.stringify({
  file_path: "/work/demo/src/login.test.ts",
  old_string: 'it("logs in", async () => {\n  await sleep(2000);\n  let retries = 3;\n  expect(page.url()).toBe("/home");\n});',
  new_string:
    'it("logs in", async () => {\n  await page.waitForResponse("/api/login");\n  let retries = 5;\n  expect(page.url()).toBe("/home");\n});',
  replace_all: true,
});

const nested = item({
  id: "n",
  item_type: "Subagent",
  subagent_type: "verifier",
  subagent_desc: "Run the test a hundred times",
  agent_id: "agent-nested",
  subagent_messages: [
    message({ role: "user", content: "Run the login test 100 times and report failures.", model: "" }),
    message({ content: "All 100 runs passed.", tokens_raw: 4200, output_count: 1 }),
  ],
});

const explorer = item({
  id: "s1",
  item_type: "Subagent",
  subagent_type: "explorer",
  subagent_desc: "Find where the login test waits",
  subagent_prompt: "Find every place where the login test sleeps.\nList file and line.",
  agent_id: "agent-explorer",
  duration_ms: 12_300,
  subagent_messages: [
    message({ role: "user", content: "Find every place where the login test sleeps.", model: "" }),
    message({
      content: "Found one sleep in **src/login.test.ts** line 2. Starting a verifier.",
      tokens_raw: 18_000,
      tool_call_count: 1,
      items: [item({ id: "g", tool_name: "Grep", tool_category: "Grep", tool_summary: "sleep(" }), nested],
    }),
  ],
});

const reviewer = item({
  id: "s2",
  item_type: "Subagent",
  subagent_type: "reviewer",
  subagent_desc: "Review the change",
  agent_id: "agent-reviewer",
  team_color: "green",
  subagent_ongoing: true,
  subagent_messages: [
    message({ role: "user", content: "Review the diff of login.test.ts", model: "" }),
    message({ content: "Looks good; the wait is now on the response.", model: "corvin-medio-4-20260101" }),
  ],
});

const content = [
  "## Plan",
  "",
  "The login test waits on a **timer**. I will wait on the response instead:",
  "",
  `${FENCE}ts`,
  "async function waitForLogin(page: Page): Promise<void> {",
  '  const reply = await page.waitForResponse("/api/login");',
  "  if (!reply.ok()) throw new Error(`login failed: ${reply.status()}`);",
  "}",
  FENCE,
  "",
  'Current config: {"retries": 3, "timeoutMs": 2000, "id": 12345678901234567890}',
  "",
  'Raw markup stays text: <img src=x onerror="window.fixture.hacked=1"> and <script>window.fixture.hacked=2</script>',
  "",
  "Links: [bad](javascript:window.fixture.hacked=3) [relative](other.html) [web](https://example.invalid/docs)",
].join("\n");

const detailMessage = message({
  content,
  tokens_raw: 182_000,
  duration_ms: 125_400,
  tool_call_count: 3,
  thinking_count: 1,
  items: [
    item({ id: "t", item_type: "Thinking", text: "The test sleeps for two seconds; the login reply is what matters." }),
    item({
      id: "e",
      tool_name: "Edit",
      tool_category: "Edit",
      tool_summary: "src/login.test.ts",
      tool_input: editInput,
      tool_result: "The file has been updated.",
      duration_ms: 40,
    }),
    item({
      id: "b",
      tool_name: "Bash",
      tool_category: "Bash",
      tool_summary: "npm test -- login",
      tool_input: '{"command": "npm test -- login", "timeout": 120000}',
      tool_result: '{"passed": 12, "failed": 0, "big": 9007199254740993}',
      duration_ms: 8_200,
    }),
    explorer,
    reviewer,
    item({ id: "h", item_type: "HookEvent", hook_event: "PostToolUse", hook_name: "lint", hook_command: "npm run lint" }),
  ],
});

function huge(): DisplayMessage {
  const tenMb = "lorem ipsum dolor sit amet ".repeat(400_000);
  const tokens = (w: string) => Array.from({ length: 50_000 }, (_, i) => `${w}${i}`).join(" ");
  return message({
    content: tenMb,
    items: [
      item({ id: "brackets", item_type: "Output", text: "[".repeat(100_000) }),
      item({
        id: "edit",
        tool_name: "Edit",
        tool_category: "Edit",
        tool_summary: "big.txt",
        tool_input: JSON.stringify({ file_path: "/big.txt", old_string: tokens("a"), new_string: tokens("b") }),
      }),
      item({ id: "result", tool_name: "Read", tool_category: "Read", tool_input: "{}", tool_result: tenMb }),
    ],
  });
}

function DetailScene({ message: m }: { message: DisplayMessage }) {
  const [shown, setShown] = useState(true);
  if (!shown) return <div id="back-pressed">back</div>;
  return <DetailView message={m} ongoing onBack={() => setShown(false)} viewActionsRef={viewActionsSlot} />;
}

const LIST_COUNT = 5000;
const roles: Role[] = Array.from({ length: LIST_COUNT }, (_, i) => (i % 2 === 0 ? "user" : "corvin"));

function ListScene() {
  const [selected, setSelected] = useState(LIST_COUNT - 1);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const getMessage = useCallback(
    (index: number) =>
      index % 7 === 3
        ? undefined
        : message({
            role: roles[index],
            content: `Message ${index}\n${"line of text\n".repeat(index % 15)}`,
            tool_call_count: index % 3,
            tokens_raw: index * 100,
            items: index % 3 ? [item({})] : [],
          }),
    [],
  );
  return (
    <MessageList
      count={LIST_COUNT}
      getMessage={getMessage}
      roles={roles}
      selectedIndex={selected}
      expandedSet={expanded}
      ongoing
      onRangeChange={(s, e) => window.fixture.ranges.push([s, e])}
      onSelect={setSelected}
      onToggle={(i) => setExpanded((set) => new Set(set.has(i) ? [...set].filter((x) => x !== i) : [...set, i]))}
      onOpenDetail={(i) => window.fixture.opened.push(`detail:${i}`)}
      viewActionsRef={viewActionsSlot}
      onExpandAll={() => setExpanded(new Set(roles.flatMap((r, i) => (r === "corvin" ? [i] : []))))}
      onCollapseAll={() => setExpanded(new Set())}
    />
  );
}

const scene = location.hash.slice(1) || "detail";
createRoot(document.getElementById("root")!).render(
  <div style={{ height: "100vh", display: "flex", flexDirection: "column" }}>
    {scene === "list" ? <ListScene /> : <DetailScene message={scene === "huge" ? huge() : detailMessage} />}
  </div>,
);
