// tests/state/scan_test.cpp
#include "state/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/json.h"
#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

// Transcript lines; every call gets a fresh uuid unless `extra` gives one.
std::string user(std::string_view content, std::string_view extra = "") {
  // Each helper keeps its own counter for the whole test binary, so user uuids run u1, u2, … and
  // agent uuids a1, a2, …, and no two lines share a uuid.
  static int n = 0;
  // extra is inserted verbatim before message, so it must end with a comma, as every caller's
  // fragment does.
  return R"({"type":"user","uuid":"u)" + std::to_string(++n) + R"(",)" + std::string(extra) +
         R"("message":{"role":"user","content":)" + std::string(content) + "}}";
}
std::string user_text(std::string_view text, std::string_view extra = "") {
  std::string quoted;
  // Turns the text into a quoted JSON string, so the message content is a string instead of an
  // array of blocks.
  platform::append_json_string(&quoted, text);
  return user(quoted, extra);
}
std::string agent(std::string_view content, std::string_view extra = "",
                  std::string_view model = "m-1") {
  static int n = 0;
  return R"({"type":"assistant","uuid":"a)" + std::to_string(++n) + R"(",)" +
         std::string(extra) + R"("message":{"role":"assistant","model":")" + std::string(model) +
         R"(","content":)" + std::string(content) + "}}";
}
std::string reply(std::string_view text = "done") {
  // The text is inserted without escaping, so callers pass only plain words.
  return agent(R"([{"type":"text","text":")" + std::string(text) + R"("}])");
}
std::string tool_call(std::string_view id, std::string_view name = "Bash",
                      std::string_view input = "{}") {
  // input is inserted as raw JSON, which lets callers give tool arguments such as a shutdown
  // response.
  return agent(R"([{"type":"tool_use","id":")" + std::string(id) + R"(","name":")" +
               std::string(name) + R"(","input":)" + std::string(input) + "}]");
}
std::string tool_result(std::string_view id, std::string_view extra = "") {
  return user(R"([{"type":"tool_result","tool_use_id":")" + std::string(id) +
                  R"(","content":"ok"}])",
              extra);
}

class ScanSessionInfoTest : public ::testing::Test {
 protected:
  // Rewrites the whole file on each call and scans it from scratch, so cases never see each
  // other's lines.
  SessionScan scan(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    test::write_file(path_, text);
    return scan_session_info(path_.string());
  }
  test::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "s.jsonl";
};

TEST_F(ScanSessionInfoTest, FirstMessage) {
  // With a leading "é" the prompt is 601 characters. Cutting to 500 keeps "é" and 499 p's, so the
  // limit counts characters, although é takes two bytes.
  const std::string long_prompt(600, 'p');
  std::vector<std::string> two_hundred_blanks(200, "");
  std::vector<std::string> late = two_hundred_blanks;
  late.push_back(user_text("too late"));
  std::vector<std::string> late_with_command = {
      user_text("<command-name>/review</command-name>")};
  late_with_command.insert(late_with_command.end(), two_hundred_blanks.begin(),
                           two_hundred_blanks.end());
  late_with_command.push_back(user_text("too late"));

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
  };
  // A command alone gives its name plus any arguments, and a later real prompt replaces it. Each
  // line feed becomes a blank while a bare CR stays, so "first\nsecond\r\nthird" gives "first
  // second\r third". Command output, interruption markers and reminders are passed over, and an
  // image-only prompt reads "[Image attached]". A command seen before the line limit survives it.
  const Case cases[] = {
      {"command, then a prompt",
       {user_text("<command-name>/review</command-name>"), user_text("fix the build")},
       "fix the build"},
      {"command alone", {user_text("<command-name>/review</command-name>")}, "/review"},
      {"command message with arguments",
       {user_text("<command-message>review</command-message>\n<command-name>/review"
                  "</command-name>\n<command-args>src/a.cpp</command-args>")},
       "/review src/a.cpp"},
      {"cut to 500 characters", {user_text("é" + long_prompt)}, "é" + long_prompt.substr(0, 499)},
      {"line feeds become blanks", {user_text("first\nsecond\r\nthird")}, "first second\r third"},
      {"passes over output and interruptions",
       {user_text("<local-command-stdout>x</local-command-stdout>"),
        user_text("[Request interrupted by user]"), user(R"([{"type":"image"}])")},
       "[Image attached]"},
      {"reminder alone renders empty and is passed over",
       {user_text("<system-reminder>x</system-reminder>"), user_text("real")}, "real"},
      {"line 201 is too late", late, ""},
      {"line 201 is too late, the command stays", late_with_command, "/review"},
      {"no uuid and forked lines are passed over",
       {R"({"type":"user","message":{"content":"no uuid"}})",
        user_text("forked", R"("forkedFrom":"x",)"), user_text("kept")},
       "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.lines).first_message, c.expected);
  }
}

TEST_F(ScanSessionInfoTest, TurnCount) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int expected;
  };
  // Each counted prompt is one turn: two prompts and one reply give 3, one prompt and two replies
  // give 2. Replies that follow no counted prompt add nothing, as the reminder, sidechain and meta
  // cases show with 0. A blank string adds nothing, but an empty text block is counted.
  const Case cases[] = {
      {"answered prompt", {user_text("a"), reply(), reply()}, 2},
      {"two prompts, one answer", {user_text("a"), user_text("b"), reply()}, 3},
      {"reminder and teammate message are no prompts",
       {user_text("  <system-reminder>x</system-reminder>"),
        user_text(R"(<teammate-message teammate_id="t1">hi</teammate-message>)"), reply()},
       0},
      {"synthetic reply adds nothing",
       {user_text("a"), agent(R"([{"type":"text","text":"x"}])", "", "<synthetic>")}, 1},
      {"sidechain and meta lines add nothing",
       {user_text("a", R"("isSidechain":true,)"), user_text("b", R"("isMeta":true,)"), reply()},
       0},
      {"blank text and tool results add nothing", {user_text("  "), tool_result("t")}, 0},
      {"an empty text block still counts", {user(R"([{"type":"text","text":""}])")}, 1},
      {"no uuid", {R"({"type":"user","message":{"content":"a"}})"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.lines).turn_count, c.expected);
  }
}

// An enqueue entry has no uuid and carries its prompt as top-level content instead of in a
// message.
std::string queued(std::string_view content) {
  std::string quoted;
  platform::append_json_string(&quoted, content);
  return R"({"type":"queue-operation","operation":"enqueue","timestamp":"2025-03-01T10:00:00Z",)"
         R"("content":)" + quoted + "}";
}
std::string local_command(std::string_view content) {
  std::string quoted;
  platform::append_json_string(&quoted, content);
  return R"({"type":"system","subtype":"local_command","uuid":"c1","content":)" + quoted + "}";
}
// A remove entry with no content; the queue slot it frees is decided by the scan, not by this
// line.
const std::string kRemove = R"({"type":"queue-operation","operation":"remove"})";
// The command entry the agent writes when it runs a queued /mcp, with empty arguments.
const std::string kMcp =
    "<command-name>/mcp</command-name>\n<command-message>mcp</command-message>\n"
    "<command-args></command-args>";

// A prompt queued while the agent works counts as a prompt where the agent
// delivered it (after the result its "remove" line follows, else where it
// stands, and never between a call and its result), with the agent line
// that answers it; unless a later user line shows it again: then that line
// alone counts.
TEST_F(ScanSessionInfoTest, QueuedPrompts) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int turns;
    std::string first_message;
  };
  // "queued during a turn" gives 4: prompt a and its agent lines, then b and the reply that
  // answers it. In "repeated later" the queued " b" is dropped because the user line "b " shows it
  // again, so only that line and its reply count. A task notice is no prompt, so in the remove
  // case the notice takes the remove line and b counts as the prompt.
  const Case cases[] = {
      {"queued during a turn", {user_text("a"), tool_call("t"), queued("b"), reply()}, 4, "a"},
      {"queued first, never written again", {queued("check\nagain"), reply()}, 2, "check again"},
      {"repeated later", {queued(" b"), reply(), user_text("b "), reply()}, 2, "b"},
      {"repeated later, with a prompt of its own before the reply",
       {user_text("a"), queued("b"), reply(), user_text("b"), reply()}, 4, "a"},
      {"repeated before: counts", {user_text("b"), reply(), queued("b")}, 3, "b"},
      {"no prompts",
       {queued("<task-notification>done</task-notification>"), queued("  "),
        R"({"type":"queue-operation","operation":"remove","content":"x"})", reply()},
       0, ""},
      {"command then queued prompt", {user_text("<command-name>/clear</command-name>"), queued("c")},
       2, "c"},
      {"typed before the first call, handed over with its result",
       {user_text("a"), queued("b"), tool_call("t"), tool_result("t"), kRemove, reply()}, 4, "a"},
      {"typed during a call, no remove line",
       {user_text("a"), tool_call("t"), queued("b"), reply("working"), tool_result("t"), reply()},
       4, "a"},
      {"the remove line takes the oldest slot, a notice's: the prompt stays",
       {user_text("a"), queued("<task-notification>x</task-notification>"), queued("b"),
        tool_call("t"), tool_result("t"), kRemove, reply()},
       3, "a"},
      {"a queued command the agent runs as a command entry",
       {user_text("a"), reply(), queued("/mcp"), user_text(kMcp),
        user_text("<local-command-stdout>none</local-command-stdout>")},
       3, "a"},
      {"a queued command the agent runs as a local command line",
       {user_text("a"), reply(), queued("/mcp"), local_command(kMcp)},
       2, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionScan s = scan(c.lines);
    EXPECT_EQ(s.turn_count, c.turns);
    EXPECT_EQ(s.first_message, c.first_message);
  }
}

TEST_F(ScanSessionInfoTest, Ongoing) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool expected;
  };
  // Ongoing means the agent still works: the session ends in a call with no result, in thinking
  // only, or in a result after a reply. A text reply, a rejected call's result, an ExitPlanMode
  // call, an interruption, or an approved shutdown's result ends the work, and a lone prompt is
  // not ongoing.
  const Case cases[] = {
      {"ends with a text reply", {user_text("a"), tool_call("t"), tool_result("t"), reply()},
       false},
      {"ends with a call without result", {user_text("a"), tool_call("t")}, true},
      {"result of a rejected call",
       {user_text("a"), reply(), tool_call("t"),
        tool_result("t", R"("toolUseResult":"User rejected tool use",)")},
       false},
      {"thinking only", {user_text("a"), agent(R"([{"type":"thinking","thinking":"hm"}])")},
       true},
      {"working again after a reply", {user_text("a"), reply(), tool_call("t")}, true},
      {"plan mode left", {user_text("a"), tool_call("t", "ExitPlanMode")}, false},
      {"interrupted", {user_text("a"), tool_call("t"), user_text("[Request interrupted by user]")},
       false},
      {"approved shutdown, then its result",
       {user_text("a"), tool_call("t", "SendMessage", R"({"type":"shutdown_response","approve":true})"),
        tool_result("t")},
       false},
      {"a result after the reply is activity", {user_text("a"), reply(), tool_result("x")}, true},
      {"nothing at all", {user_text("a")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.lines).ongoing, c.expected);
  }
}

TEST_F(ScanSessionInfoTest, MetaModelAndTimes) {
  const SessionScan s = scan({
      R"({"type":"system","cwd":"/a","gitBranch":"main","timestamp":"2025-01-01T00:00:00Z"})",
      R"({"type":"system","cwd":"/b","permissionMode":"plan","forkedFrom":"x",)"
      R"("timestamp":"2025-01-01T05:00:00Z"})",
      R"({"type":"system","cwd":"","gitBranch":7})",
      agent("[]", R"("isSidechain":true,)", "side-model"),
      agent("[]", "", "<synthetic>"),
      agent("[]", R"("timestamp":"2025-01-01T00:00:01.5Z",)", "main-model"),
      agent("[]", "", "later-model"),
  });
  // cwd takes the last non-empty value, even from the forked line, and gitBranch ignores the
  // number 7 and keeps "main". The model comes from the first agent line that is neither sidechain
  // nor synthetic, so later-model does not replace main-model.
  EXPECT_EQ(s.cwd, "/b");
  EXPECT_EQ(s.git_branch, "main");
  EXPECT_EQ(s.permission_mode, "plan");
  EXPECT_EQ(s.model, "main-model");
  // The forked line's 05:00 timestamp is left out, so the duration runs from 00:00:00 to
  // 00:00:01.5, which is 1500 ms.
  EXPECT_EQ(s.duration_ms, 1500);

  // An unparsable timestamp gives a duration of 0 instead of an error.
  EXPECT_EQ(scan({user_text("a", R"("timestamp":"2025-01-01T00:00:00Z",)"),
                  user_text("b", R"("timestamp":"yesterday",)")})
                .duration_ms,
            0);
  // A readable file with no permissionMode reports "default", while a file that cannot be opened
  // reports "" (see the last test).
  EXPECT_EQ(scan({user_text("a")}).permission_mode, "default");
}

TEST_F(ScanSessionInfoTest, TokensAndCostIncludeSubagents) {
  // A line without usage adds nothing; one without requestId adds to the
  // direct counts, priced at the default row whatever its model.
  test::write_file(dir_.path() / "s" / "subagents" / "agent-1.jsonl",
                   agent("[]", R"("isSidechain":true,)", "m") + "\n");
  test::write_file(
      dir_.path() / "s" / "subagents" / "agent-2.jsonl",
      R"({"type":"assistant","message":{"model":"Big-grande","usage":{"input_tokens":1000000}}})"
      "\n");
  const SessionScan s = scan({
      user_text("a"),
      // Without requestId: direct counts, priced at the default row.
      R"({"type":"assistant","uuid":"x1","message":{"model":"piccolo","stop_reason":"end",)"
      R"("usage":{"output_tokens":1000000}}})",
      // Sidechain agent lines count too; a streaming line gets the estimate.
      R"({"type":"assistant","uuid":"x2","isSidechain":true,"requestId":"r1","message":{)"
      R"("model":"piccolo","content":[{"type":"text","text":"abcdefgh"}],)"
      R"("usage":{"output_tokens":1}}})",
      // No uuid: not counted.
      R"({"type":"assistant","requestId":"r2","message":{"usage":{"input_tokens":5}}})",
  });
  // All input comes from agent-2: r2 has no uuid, and agent-1 has no usage.
  EXPECT_EQ(s.totals.input_tokens, 1000000);
  // x2 has no stop_reason, so its reported 1 output token is replaced by the estimate of 2 from
  // its eight-character text.
  EXPECT_EQ(s.totals.output_tokens, 1000000 + 2);
  EXPECT_EQ(s.totals.total_tokens, 2000002);
  // 1M output at the default row, 1M input at the default row (direct), and
  // 2 output tokens of a piccolo request.
  EXPECT_DOUBLE_EQ(s.totals.cost_usd, 15.0 + 3.0 + 2 * 5.0 / 1e6);
  EXPECT_EQ(s.model, "piccolo");
}

// Layouts the agent writes beyond a session with its subagents folder: a
// subagent's transcript listed on its own reads as the session view reads
// it, with its sidechain entries as its conversation; transcripts of older
// versions beside the session count where its tool results name them.
TEST_F(ScanSessionInfoTest, LayoutsTheAgentWrites) {
  const std::string side = R"("isSidechain":true,)";
  const std::string request = R"("requestId":"r9",)";
  const std::string usage = R"(,"stop_reason":"end_turn","usage":{"input_tokens":40})";
  const std::vector<std::string> agent_lines = {
      user_text("look around", side),
      agent(R"([{"type":"text","text":"found it"}])" + usage, side + request, "m-side")};
  // A transcript made only of sidechain entries is read as its own conversation: one prompt and
  // its answer make 2 turns, and the sidechain model is used.
  const SessionScan alone = scan(agent_lines);
  EXPECT_EQ(alone.turn_count, 2);
  EXPECT_EQ(alone.model, "m-side");
  EXPECT_EQ(alone.first_message, "look around");
  EXPECT_EQ(alone.totals.input_tokens, 40);
  EXPECT_FALSE(alone.ongoing);

  std::vector<std::string> own = {user_text("mine")};
  own.insert(own.end(), agent_lines.begin(), agent_lines.end());
  // Once the file has its own main prompt, the sidechain lines add no turns and no model.
  const SessionScan session = scan(own);
  EXPECT_EQ(session.turn_count, 1);
  EXPECT_EQ(session.model, "");
  EXPECT_EQ(session.first_message, "mine");

  // Two sibling transcripts with the same usage. Only c7 is named by a tool result's agentId, so
  // input totals 40, not 80.
  const std::filesystem::path beside = dir_.path() / "agent-c7.jsonl";
  test::write_file(beside, agent("[]" + usage, side + request, "m-side") + "\n");
  test::write_file(dir_.path() / "agent-c8.jsonl",
                   agent("[]" + usage, side + request, "m-side") + "\n");
  const SessionScan named = scan(
      {user_text("go"), tool_call("t1", "Task"),
       tool_result("t1", R"("toolUseResult":{"status":"completed","agentId":"c7"},)")});
  EXPECT_EQ(named.totals.input_tokens, 40);
  EXPECT_EQ(named.beside_agents, std::vector<std::string>{beside.string()});
}

TEST_F(ScanSessionInfoTest, UnreadableLinesAreSkipped) {
  // Bytes that are no text do not count as a line; JSON errors do.
  std::vector<std::string> lines = {"\xff\xfe"};
  for (int i = 0; i < 199; ++i) lines.push_back("[1]");
  lines.push_back(user_text("on line 200"));
  EXPECT_EQ(scan(lines).first_message, "on line 200");
  lines.insert(lines.begin(), "not json");
  EXPECT_EQ(scan(lines).first_message, "");
}

TEST(ScanSessionInfo, FileThatCannotBeOpenedGivesAnEmptyScan) {
  test::TempDir dir;
  // A missing file gives an empty permission mode, unlike the "default" of a readable file.
  const SessionScan missing = scan_session_info((dir.path() / "missing.jsonl").string());
  EXPECT_EQ(missing.permission_mode, "");
  EXPECT_EQ(missing.turn_count, 0);
  EXPECT_FALSE(missing.ongoing);

  const std::filesystem::path fifo = dir.path() / "pipe.jsonl";
  // A FIFO gives the same empty scan as a missing file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(scan_session_info(fifo.string()).permission_mode, "");
}

}  // namespace
}  // namespace skrivo::state
