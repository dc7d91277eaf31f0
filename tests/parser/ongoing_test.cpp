// tests/parser/ongoing_test.cpp
#include "parser/ongoing.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/parse_helpers.h"

namespace skrivo::parser {
namespace {

using nlohmann::json;

// --- rows and chunks ---

ChunkItem out(std::string text) {
  // An Output row with its text under ItemText::kText; in the pending table, non-blank text as the
  // last marker of a turn is what settles it.
  ChunkItem item;
  item.item_type = ItemType::Output;
  item.set(ItemText::kText, std::move(text));
  return item;
}

// A Thinking row with no text; a thinking row after the text keeps the turn pending.
ChunkItem think() {
  ChunkItem item;
  item.item_type = ItemType::Thinking;
  return item;
}

// A ToolCall row. An empty result string stands for an unanswered call. Every call gets the id "c"
// unless one is passed, so only the approval and linking cases depend on ids.
ChunkItem call(std::string name, std::string result = "", std::optional<json> input = std::nullopt,
               std::string id = "c") {
  ChunkItem item;
  item.item_type = ItemType::ToolCall;
  item.set(ItemText::kId, std::move(id));
  item.set(ItemText::kToolName, std::move(name));
  item.set(ItemText::kToolResult, std::move(result));
  item.set_payload(ItemPayload::kToolInput, std::move(input));
  return item;
}

// A Subagent row whose tool name is Task; as with call, an empty result means the subagent has not
// reported back.
ChunkItem subagent(std::string result = "", std::string id = "s") {
  ChunkItem item;
  item.item_type = ItemType::Subagent;
  item.set(ItemText::kId, std::move(id));
  item.set(ItemText::kToolName, "Task");
  item.set(ItemText::kToolResult, std::move(result));
  return item;
}

// A row of the given kind with nothing set, for kinds the checks pass over, such as teammate
// messages and hook events.
ChunkItem of_type(ItemType type) {
  ChunkItem item;
  item.item_type = type;
  return item;
}

// Takes the row by value and returns it marked as orphaned. In the pending table orphans neither
// reopen a turn nor wait for a result, while the background-command tally still counts them.
ChunkItem orphan(ChunkItem item) {
  item.is_orphan = true;
  return item;
}

// An Ai chunk. The stop reason is written into its turn through edit_turn() and decides the cases
// whose chunks have no rows.
Chunk ai(std::vector<ChunkItem> items, std::string stop_reason = "") {
  Chunk chunk;
  chunk.kind = ChunkKind::Ai;
  chunk.items = std::move(items);
  chunk.edit_turn().stop_reason = std::move(stop_reason);
  return chunk;
}

// A default-built Chunk, used as the user's prompt; a session ending on one is pending.
Chunk user() { return Chunk{}; }

// A System chunk; background-command finishes are read from its text.
Chunk system(std::string text) {
  Chunk chunk;
  chunk.kind = ChunkKind::System;
  chunk.text = std::move(text);
  return chunk;
}

// A SendMessage input that approves a shutdown; kDecline has the same type with approve false and
// no request id.
const json kApprove = {{"type", "shutdown_response"}, {"approve", true}, {"request_id", "r1"}};
const json kDecline = {{"type", "shutdown_response"}, {"approve", false}};

// --- has_pending_activity ---

struct PendingCase {
  // Label for SCOPED_TRACE, so a failing row names itself.
  const char* name;
  std::vector<Chunk> chunks;
  // Expected result of has_pending_activity for these chunks.
  bool pending;
};

// As the table reads, the last non-blank Output settles the session unless a thinking row, a call
// or a result follows it. A non-orphaned subagent, or an Agent call still without a result, keeps
// it pending even when text comes after. Hooks, teammate messages and trailing system chunks
// change nothing. An unanswered ExitPlanMode or an approving SendMessage settles it, but an
// answered ExitPlanMode does not.
TEST(HasPendingActivity, EndsInUnfinishedWork) {
  // Chunks without rows fall back on the stop reason of the last Ai chunk: end_turn settles, while
  // tool_use or an empty reason stays pending. With no Ai chunk at all, as with no chunks, nothing
  // is pending. A result on a call that shares an approving SendMessage's id does not reopen the
  // turn.
  const PendingCase cases[] = {
      {"empty", {}, false},
      {"last chunk a prompt", {ai({out("done")}, "end_turn"), user()}, true},
      {"text last", {user(), ai({call("Bash", "ok"), out("done")})}, false},
      {"text last, a system notice after it", {ai({out("done")}), system("note")}, false},
      {"thinking after the text", {ai({out("done"), think()})}, true},
      {"call after the text", {ai({out("done"), call("Bash")})}, true},
      {"result after the text", {ai({out("look"), call("Bash", "ok")})}, true},
      {"white-space text does not close", {ai({call("Bash", "ok"), out(" \u00a0\n")})}, true},
      {"orphans give no markers", {ai({out("done"), orphan(call("Bash"))})}, false},
      {"teammate messages and hooks give no markers",
       {ai({out("done"), of_type(ItemType::TeammateMessage), of_type(ItemType::HookEvent)})},
       false},
      {"text last, a subagent still without result", {ai({subagent(), out("started it")})}, true},
      {"text last, a Task call without result",
       {ai({call("Agent"), out("x")}), ai({out("started it")})},
       true},
      {"text last, an orphaned subagent without result",
       {ai({orphan(subagent()), out("done")})},
       false},
      {"text last, the subagent answered", {ai({subagent("report"), out("done")})}, false},
      {"only white space and hooks", {ai({out("  "), of_type(ItemType::HookEvent)})}, false},
      {"plan handed over last", {ai({out("plan"), call("ExitPlanMode")})}, false},
      {"plan answered", {ai({call("ExitPlanMode", "approved")})}, true},
      {"plan handed over, a subagent still open", {ai({subagent(), call("ExitPlanMode")})}, true},
      {"shutdown approved", {ai({think(), call("SendMessage", "", kApprove)})}, false},
      {"shutdown approval answered", {ai({think(), call("SendMessage", "sent", kApprove)})}, false},
      {"shutdown declined", {ai({out("x"), call("SendMessage", "", kDecline)})}, true},
      {"result of a call sharing an approval's id closes",
       {ai({call("SendMessage", "", kApprove, "same"),
            call("Bash", "ok", json::object(), "same")})},
       false},
      {"bare agent chunks that ended their turn",
       {ai({}, "tool_use"), system("x"), ai({}, "end_turn")},
       false},
      {"bare agent chunk that did not end its turn",
       {ai({}, "end_turn"), ai({}, "tool_use")},
       true},
      {"bare agent chunk without a stop reason", {ai({}, "")}, true},
      {"no agent chunk at all", {system("a"), system("b")}, false},
  };
  // Every row runs even after a failure; the trace names the row that failed.
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_pending_activity(c.chunks), c.pending);
  }
}

// --- has_running_background_command ---

TEST(HasRunningBackgroundCommand, ComparesStartedWithFinished) {
  // Call results holding this text count as started commands. Finishes are counted from System
  // chunk text.
  const std::string started = "Command running in background with ID: b1";
  // Per the rows: a finish needs "Background command" with its capital B plus a word such as
  // completed, failed or stopped. Compact chunks never finish a command. Orphaned calls and any
  // tool name count as starts, and Subagent rows do not.
  const struct {
    const char* name;
    std::vector<Chunk> chunks;
    bool running;
  } cases[] = {
      {"empty", {}, false},
      {"two started, one completed",
       {ai({call("Bash", started), call("Bash", started)}),
        system("Background command \"x\" completed (exit code 0)")},
       true},
      {"one started, one failed",
       {ai({call("Bash", started)}), system("Background command failed")},
       false},
      {"one started, one stopped",
       {ai({call("Bash", started)}), system("Background command b1 was stopped")},
       false},
      {"lower-case text finishes nothing",
       {ai({call("Bash", started)}), system("background command completed")},
       true},
      {"no completion word finishes nothing",
       {ai({call("Bash", started)}), system("Background command still going")},
       true},
      {"a summary chunk finishes nothing",
       {ai({call("Bash", started)}),
        [] {
          // A Compact chunk whose text would read as a finish if it were a system notice.
          Chunk chunk;
          chunk.kind = ChunkKind::Compact;
          chunk.text = "Background command completed";
          return chunk;
        }()},
       true},
      {"orphaned calls and any tool count", {ai({orphan(call("Monitor", started))})}, true},
      {"subagent rows do not count", {ai({subagent(started)})}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_running_background_command(c.chunks), c.running);
    // Counted in two parts, cut anywhere, and joined: the same answer.
    for (std::size_t split = 0; split <= c.chunks.size(); ++split) {
      // BackgroundCommands is a tally. add() takes a chunk or another tally, and running() reports
      // whether more commands started than finished.
      BackgroundCommands before;
      BackgroundCommands after;
      // before takes chunks [0, split) and after takes the rest. A split of 0 leaves before empty,
      // and a split equal to size leaves after empty, so both edge joins are tried.
      for (std::size_t i = 0; i < c.chunks.size(); ++i) (i < split ? before : after).add(c.chunks[i]);
      // Finishes in after must cancel starts in before. For "one started, one failed" at split 1,
      // the start is in before and the failure in after, and the joined tally must report nothing
      // running.
      before.add(after);
      EXPECT_EQ(before.running(), c.running) << "cut before chunk " << split;
    }
  }
}

// --- is_shutdown_approval ---

TEST(IsShutdownApproval, FindsAnApprovingSendMessage) {
  // is_shutdown_approval relies on approve_true_re; if that pattern failed to compile, the test
  // stops here instead of reporting every row as false.
  ASSERT_TRUE(approve_true_re().ok()) << approve_true_re().error();
  // Only the exact name SendMessage qualifies. Within its input, any key named approve holding
  // boolean true approves, at any depth, under any type and even beside an approve false. An
  // approval spelled out inside a string, the string "true" or a longer key such as xapprove does
  // not count.
  const struct {
    const char* name;
    std::string_view tool;
    std::optional<json> input;
    bool approves;
  } cases[] = {
      {"shutdown response approving", "SendMessage", kApprove, true},
      {"shutdown response declining", "SendMessage", kDecline, false},
      {"other tool", "Bash", kApprove, false},
      {"tool name in other case", "sendMessage", kApprove, false},
      {"no input", "SendMessage", std::nullopt, false},
      {"null input", "SendMessage", json(nullptr), false},
      {"approve true under another type", "SendMessage", json{{"type", "x"}, {"approve", true}},
       true},
      {"approve true nested", "SendMessage", json{{"message", {{"body", {{"approve", true}}}}}},
       true},
      {"nested approval beside a declining one", "SendMessage",
       json{{"approve", false}, {"inner", {{"approve", true}}}}, true},
      {"approve as a string", "SendMessage", json{{"approve", "true"}}, false},
      {"approval only written inside a string", "SendMessage",
       json{{"content", R"({"approve": true})"}}, false},
      {"a whole string input", "SendMessage", json(R"("approve":true)"), false},
      {"a longer key", "SendMessage", json{{"xapprove", true}}, false},
  };
  // Absent and null input are separate rows, since std::optional<json> can be empty or hold a JSON
  // null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_shutdown_approval(c.tool, c.input), c.approves);
  }
}

// --- freshness ---

constexpr UtcTime kNow{1'700'000'000, 500'000'000};

// Fresh means no more than 60 s before now, measured to the nanosecond, or any time after now.
TEST(IsFresh, AtMostSixtySecondsOldOrInTheFuture) {
  // kNow carries half a second of nanos, so "60 s and 1 ns ago" is seconds − 60 with nanos
  // 499'999'999, just past the limit. The int64 extremes check that far-off times still give the
  // right answer.
  const struct {
    const char* name;
    UtcTime time;
    bool fresh;
  } cases[] = {
      {"now", kNow, true},
      {"exactly 60 s ago", {kNow.seconds - 60, kNow.nanos}, true},
      {"60 s and 1 ns ago", {kNow.seconds - 60, kNow.nanos - 1}, false},
      {"61 s ago", {kNow.seconds - 61, kNow.nanos}, false},
      {"1 s in the future", {kNow.seconds + 1, kNow.nanos}, true},
      {"far in the future", {std::numeric_limits<std::int64_t>::max(), 999'999'999}, true},
      {"far in the past", {std::numeric_limits<std::int64_t>::min(), 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_fresh(c.time, kNow), c.fresh);
  }
}

// With no time there is nothing to call fresh, whether or not now is passed.
TEST(ModifiedWithinMinute, AbsentTimeIsNotFresh) {
  EXPECT_FALSE(modified_within_minute(std::nullopt, kNow));
  EXPECT_FALSE(modified_within_minute(std::nullopt));
  EXPECT_TRUE(modified_within_minute(UtcTime{kNow.seconds - 60, kNow.nanos}, kNow));
  EXPECT_FALSE(modified_within_minute(UtcTime{kNow.seconds - 120, kNow.nanos}, kNow));
  // Without a second argument, the current clock is used, so a time read just before counts as
  // fresh.
  EXPECT_TRUE(modified_within_minute(utc_now()));
}

// --- session_is_ongoing ---

SubagentProcess process(std::vector<Chunk> chunks, UtcTime last_activity, bool done = false) {
  // Sets the three fields the session_is_ongoing cases vary: the chunks, the time of last activity
  // and the done flag.
  SubagentProcess p;
  p.chunks = std::move(chunks);
  p.last_activity = last_activity;
  p.done = done;
  return p;
}

// Ongoing needs pending work or a running background command, activity inside the freshness
// window, and done unset; failing any one gives false.
TEST(SessionIsOngoing, NeedsUnfinishedWorkAndRecentActivity) {
  // recent is exactly 60 s back and still fresh; stale is one nanosecond older and is not.
  const UtcTime recent{kNow.seconds - 60, kNow.nanos};
  const UtcTime stale{kNow.seconds - 60, kNow.nanos - 1};
  const Chunk working = ai({call("Bash")});
  const Chunk finished = ai({out("done")});
  // Its text comes last, so nothing is pending; only the background-start result can keep it
  // ongoing.
  const Chunk background = ai({call("Bash", "running in background"), out("started")});
  const struct {
    const char* name;
    SubagentProcess process;
    bool ongoing;
  } cases[] = {
      {"working, recent", process({working}, recent), true},
      {"working, stale", process({working}, stale), false},
      {"working, recent, but done", process({working}, recent, true), false},
      {"finished, recent", process({finished}, recent), false},
      {"background command running, recent", process({background}, recent), true},
      {"background command running, stale", process({background}, stale), false},
      {"no chunks", process({}, kNow), false},
  };
  // The empty process counts as not ongoing even with activity at kNow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_is_ongoing(c.process, kNow), c.ongoing);
  }
  // With the default now, activity at this moment and unfinished work count as ongoing.
  EXPECT_TRUE(session_is_ongoing(process({working}, utc_now())));
}

// --- linked_subagent_process ---

TEST(LinkedSubagentProcess, FollowsOnlySubagentStartingCalls) {
  // The process is found through its parent_tool_use_id, which must equal the id of the row asking
  // for it.
  SubagentProcess started;
  started.id = "agent-1";
  started.parent_tool_use_id = "toolu_1";
  const SubagentIndex index = build_subagent_index({started});

  // All three rows share the process's id, so only their kind decides. A Subagent row and a call
  // named Task link; a Bash call and an Output row do not.
  ChunkItem task_call = call("Task", "", std::nullopt, "toolu_1");
  ChunkItem bash_call = call("Bash", "", std::nullopt, "toolu_1");
  ChunkItem output = out("x");
  output.set(ItemText::kId, "toolu_1");

  const SubagentProcess* found = linked_subagent_process(index, subagent("", "toolu_1"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "agent-1");
  EXPECT_NE(linked_subagent_process(index, task_call), nullptr);
  EXPECT_EQ(linked_subagent_process(index, bash_call), nullptr);
  EXPECT_EQ(linked_subagent_process(index, output), nullptr);
  // An id with no process behind it finds nothing, even on a Subagent row.
  EXPECT_EQ(linked_subagent_process(index, subagent("", "toolu_2")), nullptr);
}

}  // namespace
}  // namespace skrivo::parser
