// tests/parser/chunk_test.cpp
#include "parser/chunk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "support/parse_helpers.h"

namespace skrivo::parser {
namespace {

using nlohmann::json;

// Seconds of the fixed instant that every test time counts from; the tests depend only on
// differences between times.
constexpr std::int64_t kBase = 1'700'000'000;

// A time `ms` milliseconds after a fixed instant.
UtcTime at(std::int64_t ms) {
  // Whole seconds go to the first field and the remainder becomes nanoseconds: at(1500) is {kBase
  // + 1, 500'000'000}.
  return UtcTime{kBase + ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
}

ContentBlock text_block(std::string text) {
  ContentBlock b;
  b.block_type = "text";
  b.text = std::move(text);
  return b;
}

// Only a type is set, for blocks whose kind pairing should skip.
ContentBlock block_of_type(std::string type) {
  ContentBlock b;
  b.block_type = std::move(type);
  return b;
}

ContentBlock thinking_block(std::string text) {
  ContentBlock b;
  b.block_type = "thinking";
  b.text = std::move(text);
  return b;
}

// input defaults to an empty object. Passing std::nullopt builds a call with no input at all,
// which the subagent cases use.
ContentBlock use_block(std::string id, std::string name,
                       std::optional<json> input = json::object()) {
  ContentBlock b;
  b.block_type = "tool_use";
  BlockDetails& call = b.edit_details();
  call.id = std::move(id);
  call.name = std::move(name);
  call.input = std::move(input);
  return b;
}

// Fills both result_json, as an array holding one text element, and the plain result string, so
// pairing has both to copy onto the call's row.
ContentBlock result_block(std::string id, std::string result, bool is_error = false) {
  ContentBlock b;
  b.block_type = "tool_result";
  BlockDetails& answer = b.edit_details();
  answer.id = std::move(id);
  answer.result_json = json::array({{{"type", "text"}, {"text", result}}});
  answer.result = std::move(result);
  answer.is_error = is_error;
  return b;
}

// An assistant message; its tool-use list follows its tool_use blocks.
AgentMessage assistant(std::int64_t ms, std::vector<ContentBlock> blocks) {
  AgentMessage m;
  m.timestamp = at(ms);
  // This loop reads blocks, so it must run before they are moved into m.blocks below.
  for (const ContentBlock& b : blocks) {
    if (b.block_type == "tool_use") m.tool_uses.push_back({b.details().id, b.details().name});
  }
  m.blocks = std::move(blocks);
  return m;
}

// A tool-result message: is_tool_result is set and no tool-use list is built, even when a tool_use
// block is passed in, as one pairing case does.
AgentMessage results(std::int64_t ms, std::vector<ContentBlock> blocks) {
  AgentMessage m;
  m.timestamp = at(ms);
  m.is_tool_result = true;
  m.blocks = std::move(blocks);
  return m;
}

// Takes the message by value and returns it with the four usage counts set, so it can wrap a
// builder call inline.
AgentMessage with_usage(AgentMessage m, std::int64_t in, std::int64_t out, std::int64_t read = 0,
                        std::int64_t creation = 0) {
  m.input_tokens = in;
  m.output_tokens = out;
  m.cache_read_tokens = read;
  m.cache_creation_tokens = creation;
  return m;
}

// One row in a few words: its kind, id, result, duration and marks.
std::string describe(const ChunkItem& item) {
  std::string out(item_type_name(item.item_type));
  if (!item.id().empty()) out += " " + std::string(item.id());
  if (item.item_type == ItemType::Output || item.item_type == ItemType::Thinking) {
    out += " '" + std::string(item.text()) + "'";
  }
  if (!item.tool_result().empty()) out += " =" + std::string(item.tool_result());
  if (item.tool_error) out += " error";
  // A zero duration is left out, so a row without "ms", such as "ToolCall a", had duration 0,
  // while "ToolCall a =ok 250ms" had 250.
  if (item.duration_ms != 0) out += " " + std::to_string(item.duration_ms) + "ms";
  if (item.is_orphan) out += " orphan";
  if (item.is_deferred) out += " deferred";
  return out;
}

std::vector<std::string> describe(const std::vector<ChunkItem>& items) {
  std::vector<std::string> out;
  for (const ChunkItem& item : items) out.push_back(describe(item));
  return out;
}

// --- build_chunks ---

ClassifiedItem prompt(std::int64_t ms, std::string text = "hi") {
  return UserPrompt{std::move(text), "", at(ms)};
}
ClassifiedItem notice(std::int64_t ms, bool is_error = false) {
  return Notice{"note", at(ms), is_error};
}
// is_recap chooses which chunk the summary becomes: true gives Recap and false gives Compact.
ClassifiedItem summary(std::int64_t ms, bool is_recap) {
  return Summary{"summary", at(ms), is_recap};
}
ClassifiedItem teammate(std::int64_t ms) {
  return TeammateMessage{"hello", "alice", "blue", at(ms)};
}
ClassifiedItem hook(std::int64_t ms) { return HookEvent{"Stop", "lint", "lint.sh", at(ms), {}}; }
// A Bash call with the given id. answer builds the matching "ok" result for the same id, so a case
// can pair the two.
ClassifiedItem call(std::int64_t ms, std::string id) {
  return assistant(ms, {use_block(std::move(id), "Bash", json{{"command", "ls"}})});
}
ClassifiedItem answer(std::int64_t ms, std::string id) {
  return results(ms, {result_block(std::move(id), "ok")});
}
// An assistant message with a single text block, which becomes one Output row.
ClassifiedItem say(std::int64_t ms, std::string text) {
  return assistant(ms, {text_block(std::move(text))});
}

// A non-agent chunk reduces to its kind, with "System!" for an error notice. An Ai chunk lists its
// rows, e.g. "Ai[ToolCall a orphan]".
std::string describe(const Chunk& chunk) {
  switch (chunk.kind) {
    case ChunkKind::User:
      return "User";
    case ChunkKind::System:
      return chunk.is_error ? "System!" : "System";
    case ChunkKind::Compact:
      return "Compact";
    case ChunkKind::Recap:
      return "Recap";
    case ChunkKind::Ai:
      break;
  }
  std::string out = "Ai[";
  for (std::size_t i = 0; i < chunk.items.size(); ++i) {
    if (i > 0) out += ", ";
    out += describe(chunk.items[i]);
  }
  return out + "]";
}

struct ChunksCase {
  const char* name;
  std::vector<ClassifiedItem> items;
  std::vector<std::string> chunks;
};

// A prompt ends a run and orphans its open calls; a notice, a summary or the end of the list
// defers them instead. Hooks and teammate messages join the current run rather than ending it, so
// a call stays open past a hook for its answer (0 to 3 gives 3ms). An answer whose call lies in an
// earlier turn pairs with nothing and becomes an Output row.
TEST(BuildChunks, CutsItemsIntoChunks) {
  const ChunksCase cases[] = {
      {"empty", {}, {}},
      {"two prompts", {prompt(0), prompt(1)}, {"User", "User"}},
      {"call closed by a prompt is orphaned",
       {prompt(0), call(1, "a"), prompt(2)},
       {"User", "Ai[ToolCall a orphan]", "User"}},
      {"call closed by a notice is deferred",
       {call(1, "a"), notice(2)},
       {"Ai[ToolCall a deferred]", "System"}},
      {"call closed by a compact summary is deferred",
       {call(1, "a"), summary(2, false)},
       {"Ai[ToolCall a deferred]", "Compact"}},
      {"call closed by a recap is deferred",
       {call(1, "a"), summary(2, true)},
       {"Ai[ToolCall a deferred]", "Recap"}},
      {"call at the end is deferred",
       {prompt(0), call(1, "a")},
       {"User", "Ai[ToolCall a deferred]"}},
      {"answered call", {call(0, "a"), answer(250, "a")}, {"Ai[ToolCall a =ok 250ms]"}},
      {"answer after a prompt lands in the next turn",
       {call(0, "a"), prompt(1), answer(2, "a")},
       {"Ai[ToolCall a orphan]", "User", "Ai[Output 'ok']"}},
      {"hooks alone after a prompt form a turn",
       {prompt(0), hook(1), hook(2)},
       {"User", "Ai[HookEvent, HookEvent]"}},
      {"teammate message keeps the run open",
       {say(0, "one"), teammate(1), say(2, "two")},
       {"Ai[Output 'one', TeammateMessage, Output 'two']"}},
      {"hook keeps a call open for its answer",
       {call(0, "a"), hook(1), answer(3, "a"), prompt(4)},
       {"Ai[ToolCall a =ok 3ms, HookEvent]", "User"}},
      {"error notice", {notice(0, true), notice(1)}, {"System!", "System"}},
  };
  for (const ChunksCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const Chunk& chunk : build_chunks(c.items)) got.push_back(describe(chunk));
    EXPECT_EQ(got, c.chunks);
  }
}

// Non-agent chunks copy the text, error flag and timestamp from their item, and their turn data
// stays empty or zero. A recap summary does not set is_error.
TEST(BuildChunks, NonAgentChunksCarryTheirItemsFields) {
  const std::vector<ClassifiedItem> items = {prompt(1000, "fix it"), notice(2000, true),
                                             summary(3000, true)};
  const std::vector<Chunk> chunks = build_chunks(items);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].text, "fix it");
  EXPECT_EQ(chunks[0].timestamp, at(1000));
  EXPECT_EQ(chunks[1].text, "note");
  EXPECT_TRUE(chunks[1].is_error);
  EXPECT_EQ(chunks[1].timestamp, at(2000));
  EXPECT_EQ(chunks[2].text, "summary");
  EXPECT_FALSE(chunks[2].is_error);
  EXPECT_EQ(chunks[2].timestamp, at(3000));
  for (const Chunk& chunk : chunks) {
    EXPECT_TRUE(chunk.turn().model.empty() && chunk.turn().text.empty() && chunk.items.empty());
    EXPECT_EQ(chunk.turn().duration_ms, 0);
    EXPECT_EQ(chunk.turn().input_tokens, 0);
  }
}

// With no assistant message, the teammate message and the hook still form one Ai chunk. It is
// timed from the first item at 10 to the last at 20, so its duration is 10, and it has no model.
// The hook's origin fields come through on its row.
TEST(BuildChunks, JoinedMessagesBecomeTeammateAndHookRows) {
  const std::vector<ClassifiedItem> items = {
      TeammateMessage{"status?", "bob", "green", at(10)},
      HookEvent{"PreToolUse", "guard", "guard.sh", at(20),
                HookOrigin{"lead", "uuid-1", json{{"decision", "allow"}}}},
  };
  const std::vector<Chunk> chunks = build_chunks(items);
  ASSERT_EQ(chunks.size(), 1u);
  const Chunk& turn = chunks[0];
  EXPECT_EQ(turn.kind, ChunkKind::Ai);
  EXPECT_EQ(turn.timestamp, at(10));
  EXPECT_EQ(turn.turn().duration_ms, 10);
  EXPECT_TRUE(turn.turn().model.empty());
  ASSERT_EQ(turn.items.size(), 2u);

  const ChunkItem& message = turn.items[0];
  EXPECT_EQ(message.item_type, ItemType::TeammateMessage);
  EXPECT_EQ(message.text(), "status?");
  EXPECT_EQ(message.teammate_id(), "bob");
  EXPECT_EQ(message.team_color(), "green");
  EXPECT_EQ(message.tool_category, ToolCategory::Other);

  const ChunkItem& hook_row = turn.items[1];
  EXPECT_EQ(hook_row.item_type, ItemType::HookEvent);
  EXPECT_EQ(hook_row.hook_event(), "PreToolUse");
  EXPECT_EQ(hook_row.hook_name(), "guard");
  EXPECT_EQ(hook_row.hook_command(), "guard.sh");
  EXPECT_EQ(hook_row.hook_source_agent_name(), "lead");
  EXPECT_EQ(hook_row.hook_requesting_agent_uuid(), "uuid-1");
  EXPECT_EQ(hook_row.hook_metadata(), json({{"decision", "allow"}}));
  EXPECT_TRUE(hook_row.text().empty());
}

// Every field of a chunk, for comparing two builds of it whole.
std::string everything(const Chunk& c) {
  // Joins every field of a chunk and its rows into one string, with "-" for absent JSON, so equal
  // strings stand for equal chunks. Of the timestamp, only the seconds are included.
  const auto opt = [](const std::optional<json>& v) { return v ? v->dump() : "-"; };
  std::string out =
      std::to_string(static_cast<int>(c.kind)) + "|" + c.text + "|" + std::string(c.turn().model) +
      "|" + c.turn().text + "|" + std::string(c.turn().stop_reason) + "|" +
      std::to_string(c.turn().thinking_count) + "|" + std::to_string(c.turn().input_tokens) + "|" +
      std::to_string(c.turn().output_tokens) + "|" + std::to_string(c.turn().cache_read_tokens) + "|" +
      std::to_string(c.turn().cache_creation_tokens) + "|" + std::to_string(c.turn().duration_ms) + "|" +
      std::to_string(c.timestamp.seconds) + "|" + (c.is_error ? "error" : "") + "\n";
  for (const ToolUseRef& use : c.turn().tool_uses) out += "use " + use.id + " " + use.name + "\n";
  for (const ChunkItem& i : c.items) {
    out += std::string(i.id()) + "|" + std::string(item_type_name(i.item_type)) + "|" +
           std::string(i.text()) + "|" + std::string(i.tool_name()) + "|" +
           std::string(i.tool_summary()) + "|" + std::to_string(static_cast<int>(i.tool_category)) +
           "|" + opt(i.tool_input()) + "|" + std::string(i.tool_result()) + "|" +
           (i.tool_error ? "error" : "") + "|" + std::to_string(i.duration_ms) + "|" +
           std::to_string(i.token_count) + "|" + std::string(i.subagent_type()) + "|" +
           std::string(i.subagent_desc()) + "|" + std::string(i.team_member_name()) + "|" +
           std::string(i.teammate_id()) + "|" + std::string(i.team_color()) + "|" +
           std::string(i.hook_event()) + "|" + std::string(i.hook_name()) + "|" +
           std::string(i.hook_command()) + "|" + opt(i.hook_metadata()) + "|" +
           opt(i.tool_result_json()) + "|" + (i.is_orphan ? "orphan" : "") + "|" +
           (i.is_deferred ? "deferred" : "") + "|" + std::string(i.hook_source_agent_name()) + "|" +
           std::string(i.hook_requesting_agent_uuid()) + "\n";
  }
  return out;
}

// The first build reads the const list; the second is given a temporary copy, which it may take
// over. The list gives 7 chunks: User, Ai, System!, Ai with c2 deferred, Compact, User, and Ai
// with c3 deferred. The stray "zz" result becomes an Output row in the second chunk.
TEST(BuildChunks, TakingTheItemsOverGivesTheSameChunks) {
  AgentMessage opening = assistant(
      0, {thinking_block("plan"), text_block("Looking."),
          use_block("r1", "Read", json{{"file_path", "/a/b.txt"}}),
          use_block("t1", "Task",
                    json{{"description", "Dig"}, {"subagent_type", "Explore"}, {"name", "digger"}}),
          use_block("x1", "Bash", json{{"command", "make"}})});
  opening.model = "corvin-alpha-1";
  opening.stop_reason = "tool_use";
  opening.text = "Looking.";
  opening.thinking_count = 1;
  ContentBlock read_result = result_block("r1", "line one\nline two");
  read_result.edit_details().result_json = json{{"file", {{"numLines", 2}}}};
  const std::vector<ClassifiedItem> items = {
      prompt(0, "go"),
      with_usage(std::move(opening), 10, 20, 30, 40),
      results(100, {read_result, result_block("t1", "dug", true), result_block("zz", "stray")}),
      TeammateMessage{"status?", "bob", "green", at(150)},
      HookEvent{"PreToolUse", "guard", "guard.sh", at(160),
                HookOrigin{"lead", "uuid-1", json{{"decision", "allow"}}}},
      say(200, "Done."),
      notice(300, true),
      call(400, "c2"),
      summary(500, false),
      prompt(600, "more"),
      call(700, "c3"),
  };
  std::vector<std::string> copied;
  for (const Chunk& chunk : build_chunks(items)) copied.push_back(everything(chunk));
  std::vector<std::string> taken;
  for (const Chunk& chunk : build_chunks(std::vector<ClassifiedItem>(items))) {
    taken.push_back(everything(chunk));
  }
  EXPECT_EQ(taken, copied);
  ASSERT_EQ(copied.size(), 7u);
  // Both the read result's text and its replaced result_json reach the Ai chunk at index 1.
  EXPECT_NE(copied[1].find("line one\nline two"), std::string::npos);
  EXPECT_NE(copied[1].find(R"({"file":{"numLines":2}})"), std::string::npos);

  // Taken off the front of a list: the same chunks, and only the items
  // asked for leave it (a count past the end takes them all). Cut after a
  // prompt, the chunks are the whole list's first ones; cut inside a run,
  // all but the cut turn are.
  struct FrontCase {
    std::size_t count;
    std::size_t chunks;
    std::size_t same;  // leading chunks equal to the whole list's
    std::size_t left;
  };
  // The list has 11 items. Count 10 stops after the prompt "more": 6 chunks, all equal to the
  // whole list's, with call c3 left over. Count 5 stops after the hook, inside the first run, so
  // the User chunk matches but the Ai chunk lacks "Done.", and 6 items remain.
  for (const FrontCase& c : {FrontCase{items.size(), 7, 7, 0}, FrontCase{100, 7, 7, 0},
                             FrontCase{10, 6, 6, 1}, FrontCase{5, 2, 1, 6}}) {
    SCOPED_TRACE(c.count);
    // Each case needs a fresh deque, because build_chunks_from_front removes the items it takes
    // from it.
    std::deque<ClassifiedItem> list(items.begin(), items.end());
    std::vector<std::string> from_front;
    for (const Chunk& chunk : build_chunks_from_front(&list, c.count)) {
      from_front.push_back(everything(chunk));
    }
    ASSERT_EQ(from_front.size(), c.chunks);
    EXPECT_EQ(list.size(), c.left);
    for (std::size_t i = 0; i < c.same; ++i) EXPECT_EQ(from_front[i], copied[i]) << i;
  }
}

// --- build_ai_chunk: pairing ---

struct PairingCase {
  const char* name;
  std::vector<AgentMessage> messages;
  // Decides what happens to calls with no result: they are orphaned when this is true and deferred
  // when it is false.
  bool ended_by_prompt;
  std::vector<std::string> rows;
};

// A duration is the result's time minus the call's, with no clamping, so a call at 2000 answered
// at 500 gives -1500ms. Results pair by id in any order while rows keep the call order. A second
// result for an id becomes an Output row. With a repeated call id, the result goes to the later
// call (150 - 100 = 50ms), and the earlier row gets neither mark.
TEST(BuildAiChunk, PairsResultsWithTheirCalls) {
  const PairingCase cases[] = {
      {"result for an unknown id becomes an output row",
       {results(0, {result_block("x", "stray")})},
       false,
       {"Output 'stray'"}},
      {"answered call keeps its place",
       {assistant(0, {use_block("a", "Bash"), text_block("waiting")}),
        results(1500, {result_block("a", "done", true)})},
       false,
       {"ToolCall a =done error 1500ms", "Output 'waiting'"}},
      {"second result for the same call is an output row",
       {assistant(0, {use_block("a", "Bash")}),
        results(10, {result_block("a", "first"), result_block("a", "second")})},
       false,
       {"ToolCall a =first 10ms", "Output 'second'"}},
      {"result older than its call gives a negative duration",
       {assistant(2000, {use_block("a", "Bash")}), results(500, {result_block("a", "r")})},
       false,
       {"ToolCall a =r -1500ms"}},
      {"results pair by id, not by order",
       {assistant(0, {use_block("a", "Read"), use_block("b", "Read")}),
        results(30, {result_block("b", "B")}), results(70, {result_block("a", "A")})},
       false,
       {"ToolCall a =A 70ms", "ToolCall b =B 30ms"}},
      {"unanswered calls: orphaned when a prompt ends the run",
       {assistant(0, {use_block("a", "Bash"), use_block("b", "Task")}),
        results(5, {result_block("a", "r")})},
       true,
       {"ToolCall a =r 5ms", "Subagent b orphan"}},
      {"unanswered calls: deferred otherwise",
       {assistant(0, {use_block("a", "Bash"), use_block("b", "Task")})},
       false,
       {"ToolCall a deferred", "Subagent b deferred"}},
      {"a repeated call id: the result goes to the later call",
       {assistant(0, {use_block("a", "Bash")}), assistant(100, {use_block("a", "Bash")}),
        results(150, {result_block("a", "r")})},
       true,
       {"ToolCall a", "ToolCall a =r 50ms"}},
      {"empty text still gives a row; empty thinking gives none",
       {assistant(0, {thinking_block(""), thinking_block("hmm"), text_block("")})},
       false,
       {"Thinking 'hmm'", "Output ''"}},
      {"blocks of other kinds are skipped",
       {assistant(0, {block_of_type("image"), text_block("x")}),
        results(1, {text_block("plain user text"), block_of_type("tool_use")})},
       false,
       {"Output 'x'"}},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Chunk chunk = build_ai_chunk(c.messages, c.ended_by_prompt);
    EXPECT_EQ(chunk.kind, ChunkKind::Ai);
    EXPECT_EQ(describe(chunk.items), c.rows);
  }
}

// An answered call takes the result's JSON and error flag onto its own row, and is neither orphan
// nor deferred.
TEST(BuildAiChunk, AnsweredCallTakesTheResultsJsonAndError) {
  ContentBlock result = result_block("a", "boom", true);
  result.edit_details().result_json = json{{"code", 2}};
  const Chunk chunk =
      build_ai_chunk({assistant(0, {use_block("a", "Bash")}), results(1, {result})}, false);
  ASSERT_EQ(chunk.items.size(), 1u);
  EXPECT_EQ(chunk.items[0].tool_result_json(), json({{"code", 2}}));
  EXPECT_TRUE(chunk.items[0].tool_error);
  EXPECT_FALSE(chunk.items[0].is_orphan || chunk.items[0].is_deferred);
}

// A turn made only of an unmatched result takes that message's time. As a single message it has a
// zero duration, and with no assistant message it has no model or stop reason.
TEST(BuildAiChunk, UnmatchedResultOnlyTurnHasNoModelAndItsOwnTime) {
  const Chunk chunk = build_ai_chunk({results(4200, {result_block("x", "stray")})}, true);
  EXPECT_TRUE(chunk.turn().model.empty());
  EXPECT_TRUE(chunk.turn().stop_reason.empty());
  EXPECT_EQ(chunk.timestamp, at(4200));
  EXPECT_EQ(chunk.turn().duration_ms, 0);
}

// --- build_ai_chunk: long calls beside subagents ---

struct LongCallCase {
  const char* name;
  std::vector<AgentMessage> messages;
  std::vector<std::string> rows;
};

// When a subagent in the turn has a duration, any call lasting more than 60000 ms loses its own:
// 61000 and 60001 drop, 60000 stays, whatever the subagent's own length (5ms in the second case).
// "Agent" starts a subagent just as "Task" does. A deferred subagent has no duration, and then
// nothing changes.
TEST(BuildAiChunk, LongCallsBesideASubagentLoseTheirDuration) {
  const LongCallCase cases[] = {
      {"subagent of 300000 ms: 61000 drops, 60000 stays",
       {assistant(0, {use_block("s", "Task"), use_block("a", "Bash"), use_block("b", "Bash")}),
        results(60000, {result_block("b", "B")}), results(61000, {result_block("a", "A")}),
        results(300000, {result_block("s", "S")})},
       {"Subagent s =S 300000ms", "ToolCall a =A", "ToolCall b =B 60000ms"}},
      {"60001 ms is long",
       {assistant(0, {use_block("s", "Agent"), use_block("a", "Bash")}),
        results(5, {result_block("s", "S")}), results(60001, {result_block("a", "A")})},
       {"Subagent s =S 5ms", "ToolCall a =A"}},
      {"no subagent: nothing changes",
       {assistant(0, {use_block("a", "Bash")}), results(61000, {result_block("a", "A")})},
       {"ToolCall a =A 61000ms"}},
      {"subagents without duration: nothing changes",
       {assistant(0, {use_block("s", "Task"), use_block("a", "Bash")}),
        results(61000, {result_block("a", "A")})},
       {"Subagent s deferred", "ToolCall a =A 61000ms"}},
  };
  for (const LongCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(build_ai_chunk(c.messages, false).items), c.rows);
  }
}

// --- build_ai_chunk: usage, model, stop reason, text ---

TEST(BuildAiChunk, UsageIsTheLastAssistantReportWithAPositiveSum) {
  // Usage comes from the last assistant message whose four counts sum above zero, and result
  // messages never count. 0+0 is skipped and -10+5 = -5 is skipped. Four int64 maxima saturate
  // instead of wrapping, so their sum is still positive and that report wins. With no report,
  // every count is 0.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::int64_t in, out, read, creation;
  } cases[] = {
      {"an empty report and a tool result after it are skipped",
       {with_usage(assistant(0, {}), 10, 5), with_usage(assistant(1, {}), 0, 0),
        with_usage(results(2, {}), 99, 99)},
       10,
       5,
       0,
       0},
      {"the last one wins, not the sum",
       {with_usage(assistant(0, {}), 1, 1, 1, 1), with_usage(assistant(1, {}), 2, 3, 4, 5)},
       2,
       3,
       4,
       5},
      {"a negative sum is no report",
       {with_usage(assistant(0, {}), 7, 0), with_usage(assistant(1, {}), -10, 5)},
       7,
       0,
       0,
       0},
      {"a sum beyond int64 saturates and still counts",
       {with_usage(assistant(0, {}), 5, 0), with_usage(assistant(1, {}), kMax, kMax, kMax, kMax)},
       kMax,
       kMax,
       kMax,
       kMax},
      {"no report at all", {with_usage(results(0, {}), 3, 3)}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Chunk chunk = build_ai_chunk(c.messages, false);
    EXPECT_EQ(chunk.turn().input_tokens, c.in);
    EXPECT_EQ(chunk.turn().output_tokens, c.out);
    EXPECT_EQ(chunk.turn().cache_read_tokens, c.read);
    EXPECT_EQ(chunk.turn().cache_creation_tokens, c.creation);
  }
}

// The model is the first non-empty one (model-a). The stop reason is the last non-empty one
// (end_turn, since the last message has none). Text, thinking counts and tool uses are gathered
// from every message, the result message included: "one\ntwo\nthree" and 2 + 1 = 3. The time is
// the first message's, and the duration is last minus first, 1234.
TEST(BuildAiChunk, FirstModelLastStopReasonAndJoinedText) {
  std::vector<AgentMessage> messages(5);
  messages[0] = assistant(0, {});
  messages[0].stop_reason = "tool_use";
  messages[0].text = "one";
  messages[0].thinking_count = 2;
  messages[1] = assistant(10, {});
  messages[1].model = "model-a";
  messages[2] = results(20, {});
  messages[2].model = "from-a-result";
  messages[2].stop_reason = "from-a-result";
  messages[2].text = "two";
  messages[2].thinking_count = 1;
  messages[2].tool_uses = {{"t", "Bash"}};
  messages[3] = assistant(30, {});
  messages[3].model = "model-b";
  messages[3].stop_reason = "end_turn";
  messages[4] = assistant(1234, {});
  messages[4].text = "three";

  const Chunk chunk = build_ai_chunk(messages, false);
  EXPECT_EQ(chunk.turn().model, "model-a");
  EXPECT_EQ(chunk.turn().stop_reason, "end_turn");
  EXPECT_EQ(chunk.turn().text, "one\ntwo\nthree");
  EXPECT_EQ(chunk.turn().thinking_count, 3u);
  ASSERT_EQ(chunk.turn().tool_uses.size(), 1u);
  EXPECT_EQ(chunk.turn().tool_uses[0].id, "t");
  EXPECT_EQ(chunk.timestamp, at(0));
  EXPECT_EQ(chunk.turn().duration_ms, 1234);
  EXPECT_TRUE(chunk.text.empty());
  EXPECT_FALSE(chunk.is_error);
}

// The second field is nanoseconds. Going back 999'999 ns gives -0.999999 ms, which is truncated to
// 0 rather than floored to -1. Then 1'000'000'000 - 999'999 ns = 999.000001 ms, which gives 999.
TEST(BuildAiChunk, DurationIsTruncatedTowardZero) {
  AgentMessage first = assistant(0, {});
  AgentMessage last = assistant(0, {});
  first.timestamp = UtcTime{kBase, 999'999};  // 0.999999 ms after the second
  last.timestamp = UtcTime{kBase, 0};
  EXPECT_EQ(build_ai_chunk({first, last}, false).turn().duration_ms, 0);
  last.timestamp = UtcTime{kBase + 1, 0};  // 999.000001 ms later
  EXPECT_EQ(build_ai_chunk({first, last}, false).turn().duration_ms, 999);
}

// --- build_ai_chunk: the rows of a call ---

TEST(BuildAiChunk, SubagentCallsTakeTypeDescriptionAndName) {
  // A Task or Agent call becomes a Subagent row that takes its type, description and member name
  // from the input. An empty description falls back to the prompt, cut so that 79 characters plus
  // "…" make 80. Members of other JSON types, input that is not an object and missing input all
  // read as empty, while tool_input keeps the input as given.
  const std::string prompt100(100, 'p');
  struct Case {
    const char* name;
    ContentBlock block;
    std::string type, desc, member;
  } cases[] = {
      {"description wins",
       use_block("a", "Task",
                 json{{"subagent_type", "Explore"},
                      {"description", "Find it"},
                      {"prompt", "long"},
                      {"name", "scout"}}),
       "Explore", "Find it", "scout"},
      {"empty description falls back to the prompt, cut to 80 characters",
       use_block("a", "Task", json{{"description", ""}, {"prompt", prompt100}}), "",
       std::string(79, 'p') + "…", ""},
      {"members of other types read as empty",
       use_block("a", "Agent", json{{"subagent_type", 3}, {"description", true}, {"prompt", 1}}),
       "", "", ""},
      {"input that is no object", use_block("a", "Agent", json("just text")), "", "", ""},
      {"no input at all", use_block("a", "Agent", std::nullopt), "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Chunk chunk = build_ai_chunk({assistant(0, {c.block})}, false);
    ASSERT_EQ(chunk.items.size(), 1u);
    const ChunkItem& item = chunk.items[0];
    EXPECT_EQ(item.item_type, ItemType::Subagent);
    EXPECT_EQ(item.tool_name(), c.block.details().name);
    EXPECT_EQ(item.tool_category, ToolCategory::Task);
    EXPECT_EQ(item.tool_input(), c.block.details().input);
    EXPECT_EQ(item.subagent_type(), c.type);
    EXPECT_EQ(item.subagent_desc(), c.desc);
    EXPECT_EQ(item.team_member_name(), c.member);
  }
}

// An mcp__ name is labelled "MCP github", and the summary joins the rest of the name, "get issue",
// with the input's value. Bash is summarised by its command.
TEST(BuildAiChunk, ToolCallsTakeLabelCategoryAndSummary) {
  const Chunk chunk =
      build_ai_chunk({assistant(0, {use_block("m", "mcp__github__get_issue", json{{"url", "x"}}),
                                    use_block("b", "Bash", json{{"command", "ls -la"}}),
                                    use_block("t", "task", json::object())})},
                     false);
  ASSERT_EQ(chunk.items.size(), 3u);
  EXPECT_EQ(chunk.items[0].item_type, ItemType::ToolCall);
  EXPECT_EQ(chunk.items[0].tool_name(), "MCP github");
  EXPECT_EQ(chunk.items[0].tool_category, ToolCategory::Mcp);
  EXPECT_EQ(chunk.items[0].tool_summary(), "get issue - x");
  EXPECT_EQ(chunk.items[1].tool_name(), "Bash");
  EXPECT_EQ(chunk.items[1].tool_category, ToolCategory::Bash);
  EXPECT_EQ(chunk.items[1].tool_summary(), "ls -la");
  EXPECT_EQ(chunk.items[1].tool_input(), json({{"command", "ls -la"}}));
  // Only the exact names start a subagent.
  EXPECT_EQ(chunk.items[2].item_type, ItemType::ToolCall);
  EXPECT_EQ(chunk.items[2].tool_category, ToolCategory::Other);
  // Token counts stay at 0 on every row built here.
  for (const ChunkItem& item : chunk.items) EXPECT_EQ(item.token_count, 0u);
}

// These names are what describe prints, so every expected row string above depends on them.
TEST(ItemTypeName, NamesEveryKind) {
  EXPECT_EQ(item_type_name(ItemType::Thinking), "Thinking");
  EXPECT_EQ(item_type_name(ItemType::Output), "Output");
  EXPECT_EQ(item_type_name(ItemType::ToolCall), "ToolCall");
  EXPECT_EQ(item_type_name(ItemType::Subagent), "Subagent");
  EXPECT_EQ(item_type_name(ItemType::TeammateMessage), "TeammateMessage");
  EXPECT_EQ(item_type_name(ItemType::HookEvent), "HookEvent");
}

}  // namespace
}  // namespace skrivo::parser
