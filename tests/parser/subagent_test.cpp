// tests/parser/subagent_test.cpp
#include "parser/subagent.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parser/entry.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds whole seconds for the instant stamp(0) writes, so at(sec) and the text of stamp(sec) name
// the same moment in a line and in an expected value.
constexpr std::int64_t kBase = 1'735'689'600;  // 2025-01-01T00:00:00Z

// "2025-01-01T00:<sec / 60>:<sec % 60>Z".
std::string stamp(int sec) {
  char buf[32];
  // The minute is sec / 60 and the second is sec % 60, so stamp(75) writes minute 01 and second
  // 15.
  std::snprintf(buf, sizeof buf, "2025-01-01T00:%02d:%02dZ", sec / 60, sec % 60);
  return buf;
}

// The second field is zero, so these times compare equal to ones read back from whole-second
// stamps.
UtcTime at(int sec) { return UtcTime{kBase + sec, 0}; }

// content_json is pasted in unquoted, so callers pass JSON text, a quoted string such as R"("go")"
// or a block array; the uuid is "u" plus sec.
std::string user_line(int sec, const std::string& content_json) {
  return R"({"type":"user","uuid":"u)" + std::to_string(sec) + R"(","timestamp":")" + stamp(sec) +
         R"(","message":{"role":"user","content":)" + content_json + "}}";
}

// The text goes into the line without escaping, so it must hold no quote or backslash; model
// defaults to "m1", and one test passes "<synthetic>".
std::string assistant_line(int sec, const std::string& text, const std::string& model = "m1") {
  return R"({"type":"assistant","uuid":"a)" + std::to_string(sec) + R"(","timestamp":")" +
         stamp(sec) + R"(","message":{"role":"assistant","model":")" + model +
         R"(","stop_reason":"end_turn","content":[{"type":"text","text":")" + text + R"("}]}})";
}

// Every line gets its own newline, so the result ends in "\n", and an empty list gives an empty
// string.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::vector<std::string> ids_of(const std::vector<SubagentProcess>& processes) {
  std::vector<std::string> ids;
  for (const SubagentProcess& p : processes) ids.push_back(p.id);
  return ids;
}

// Builds an Agent row; when input is given it is parsed as JSON into the tool-input payload, which
// teammate spawns use for "name" and "team_name", and nullptr leaves no payload.
ChunkItem subagent_item(std::string id, std::string desc, std::string type = "",
                        const char* input = nullptr) {
  ChunkItem item;
  item.item_type = ItemType::Subagent;
  item.set(ItemText::kToolName, "Agent");
  item.set(ItemText::kId, std::move(id));
  item.set(ItemText::kSubagentDesc, std::move(desc));
  item.set(ItemText::kSubagentType, std::move(type));
  if (input != nullptr) item.set_payload(ItemPayload::kToolInput, json::parse(input));
  return item;
}

// Builds a ToolCall rather than a Subagent row; the link cases show such a call is linked only
// when a result line names it.
ChunkItem call_item(std::string id, std::string summary) {
  ChunkItem item;
  item.item_type = ItemType::ToolCall;
  item.set(ItemText::kToolName, "Skill");
  item.set(ItemText::kId, std::move(id));
  item.set(ItemText::kToolSummary, std::move(summary));
  return item;
}

ChunkItem with_summary(ChunkItem item, std::string summary) {
  item.set(ItemText::kToolSummary, std::move(summary));
  return item;
}

ChunkItem output_item(std::string text) {
  ChunkItem item;
  item.item_type = ItemType::Output;
  item.set(ItemText::kText, std::move(text));
  return item;
}

// The kind is set to Ai here, while user_chunk keeps whatever kind new_chunk gives.
Chunk ai_chunk(std::vector<ChunkItem> items, UtcTime when = at(0)) {
  Chunk chunk = new_chunk();
  chunk.kind = ChunkKind::Ai;
  chunk.items = std::move(items);
  chunk.timestamp = when;
  return chunk;
}

Chunk user_chunk(std::string text, UtcTime when = at(0)) {
  Chunk chunk = new_chunk();
  chunk.text = std::move(text);
  chunk.timestamp = when;
  return chunk;
}

// --- the subagent folder ---

class LoadSubagentsTest : public ::testing::Test {
 protected:
  // Writes into the folder the loader reads for this session: for proj/sess.jsonl that is
  // proj/sess/subagents.
  void write_agent(const std::string& name, const std::string& content) {
    test::write_file(folder_ / name, content);
  }
  // The chunks are the session's own turns; teammates are matched only against spawns found in
  // them.
  LoadedSubagents load(const std::vector<Chunk>& chunks = {}) {
    return load_subagents(session_.string(), chunks);
  }

  test::TempDir dir_;
  // Members are initialised in declaration order, so dir_ exists before project_, session_ and
  // folder_ are built from its path.
  fs::path project_ = dir_.path() / "proj";
  fs::path session_ = project_ / "sess.jsonl";
  fs::path folder_ = project_ / "sess" / "subagents";
};

// One case of the rule that drops warm-up agents; lines go before the reply that every case
// appends, and kept tells whether the agent survives loading.
struct WarmupCase {
  const char* name;
  std::vector<std::string> lines;  // before the agent's reply
  bool kept;
};

// Only a first user line whose content is exactly the string "Warmup" drops the agent; case, a
// trailing space or a block array keep it. Non-user lines, lines that are not JSON and a damaged
// line are passed over, so a later Warmup line still decides, but a user line whose message is not
// an object does decide, and keeps it. With no user line at all the agent is kept.
const WarmupCase kWarmupCases[] = {
    {"Warmup opening", {user_line(1, R"("Warmup")")}, false},
    {"lower case", {user_line(1, R"("warmup")")}, true},
    {"trailing space", {user_line(1, R"("Warmup ")")}, true},
    {"block array", {user_line(1, R"([{"type":"text","text":"Warmup"}])")}, true},
    {"first user message is no object",
     {R"({"type":"user","uuid":"x","message":"Warmup"})", user_line(1, R"("Warmup")")},
     true},
    {"other lines before the first user line do not decide",
     {assistant_line(0, "hello"), "not json", "[1,2]", R"({"type":5})",
      R"({"type":"system","message":{"content":"Warmup"}})", user_line(1, R"("Warmup")")},
     false},
    {"a damaged line before it does not end the test",
     {"{\"type\":\"user\",\"x\":\"\xff\"}", user_line(1, R"("Warmup")")},
     false},
    {"no user line at all", {assistant_line(1, "alone")}, true},
};

// Each case gets its own temporary folder so no earlier file is loaded again; the session file
// itself is never written, only its s/subagents folder.
TEST_F(LoadSubagentsTest, WarmupAgentsAreSkipped) {
  for (const WarmupCase& c : kWarmupCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path session = dir.path() / "s.jsonl";
    std::vector<std::string> lines = c.lines;
    lines.push_back(assistant_line(2, "ok"));
    test::write_file(dir.path() / "s" / "subagents" / "agent-w.jsonl", join_lines(lines));
    const LoadedSubagents loaded = load_subagents(session.string(), {});
    EXPECT_EQ(loaded.processes.size(), c.kept ? 1u : 0u);
  }
}

TEST_F(LoadSubagentsTest, IdsMetadataAndOrder) {
  const std::string reply = join_lines({user_line(0, R"("go")"), assistant_line(1, "ok")});
  // Only the leading "agent-" and the last ".jsonl" are stripped, giving the id "x.jsonl", and the
  // metadata is read from the name with each ".jsonl" turned into ".meta.json".
  write_agent("agent-x.jsonl.jsonl", join_lines({user_line(1, R"("go")")}));
  write_agent("agent-x.meta.json.meta.json", R"({"agentType":"Explore"})");
  write_agent("agent-a1.jsonl", join_lines({user_line(2, R"("go")")}));
  write_agent("agent-b2.jsonl", join_lines({user_line(3, R"("go")")}));
  // Metadata that is not JSON, like one whose agentType is not a string, leaves the agent type
  // empty without dropping the process.
  write_agent("agent-b2.meta.json", "{not json");
  write_agent("agent-c3.jsonl", join_lines({user_line(0, R"("go")")}));
  write_agent("agent-c3.meta.json", R"({"agentType":5})");
  // Not agents, or nothing to show.
  write_agent("Agent-d.jsonl", reply);
  write_agent("agent-e.json", reply);
  write_agent("agent-f.meta.json", reply);
  write_agent("agent-empty.jsonl", "");
  write_agent("agent-junk.jsonl", "garbage\n{}\n");

  const LoadedSubagents loaded = load();
  // The order follows start times: c3 at 0, x.jsonl at 1, a1 at 2 and b2 at 3, not the order of
  // the file names.
  EXPECT_EQ(ids_of(loaded.processes), (std::vector<std::string>{"c3", "x.jsonl", "a1", "b2"}));
  std::map<std::string, std::string> types;
  for (const SubagentProcess& p : loaded.processes) types[p.id] = p.agent_type;
  EXPECT_EQ(types["x.jsonl"], "Explore");
  EXPECT_EQ(types["a1"], "");
  EXPECT_EQ(types["b2"], "");
  EXPECT_EQ(types["c3"], "");
  // The path is that of the transcript file itself, double suffix and all.
  EXPECT_EQ(loaded.processes[1].path, (folder_ / "agent-x.jsonl.jsonl").string());
}

TEST_F(LoadSubagentsTest, AnyThreadsGiveTheOneThreadOrderByStart) {
  // Many starts repeated, a file now and then that shows nothing, and one
  // transcript too large to be copied between heaps.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "agent-n" + std::to_string(i) + ".jsonl";
    // Five of the sixty files hold garbage (i = 5, 16, 27, 38 and 49), so 55 processes are
    // expected.
    if (i % 11 == 5) {
      write_agent(name, "garbage\n");
      continue;
    }
    // (i * 7) % 5 gives starts from 0 to 4 only, so about eleven files share each start and the
    // order among ties is tested as well.
    const int start = (i * 7) % 5;
    std::string body = join_lines({user_line(start, R"("go)" + std::to_string(i) + R"(")"),
                                   assistant_line(start + 1, "ok")});
    if (i == 17) body += std::string(70 * 1024, '\n');
    write_agent(name, body);
  }
  const auto load_with = [&](unsigned threads) {
    SavedOutputs outputs;
    return load_subagents(session_.string(), {}, {}, at(100), &outputs, threads);
  };
  // A single thread gives the reference result that the threaded loads must match exactly.
  const LoadedSubagents one = load_with(1);
  ASSERT_EQ(one.processes.size(), 55u);
  for (std::size_t i = 1; i < one.processes.size(); ++i) {
    // Starts never decrease along the list; equal starts are allowed.
    EXPECT_LE(one.processes[i - 1].start, one.processes[i].start) << i;
  }
  for (const unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    const LoadedSubagents many = load_with(threads);
    // With 2 and 8 threads the ids, the prompts and the chunk counts match the single-thread run
    // position by position, ties included.
    EXPECT_EQ(ids_of(many.processes), ids_of(one.processes));
    for (std::size_t i = 0; i < many.processes.size(); ++i) {
      EXPECT_EQ(many.processes[i].prompt, one.processes[i].prompt);
      EXPECT_EQ(many.processes[i].chunks.size(), one.processes[i].chunks.size());
    }
  }
}

TEST_F(LoadSubagentsTest, AnUnopenableFileCostsOnlyItsOwnRecord) {
  const std::string body = join_lines({user_line(1, R"("go")"), assistant_line(2, "ok")});
  write_agent("agent-ok1.jsonl", body);
  write_agent("agent-ok2.jsonl", body);
  // A dangling link and a folder named like a transcript both fail to open as files, and only
  // those two records are lost.
  fs::create_symlink(dir_.path() / "nowhere.jsonl", folder_ / "agent-z.jsonl");
  fs::create_directories(folder_ / "agent-y.jsonl");
  const LoadedSubagents loaded = load();
  std::vector<std::string> ids = ids_of(loaded.processes);
  // Both good files start at the same second, so their order is not fixed and the ids are sorted
  // before comparing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ok1", "ok2"}));
}

TEST_F(LoadSubagentsTest, FileNamesThatAreNoTextStillOpen) {
  // The name holds a byte that is not valid text.
  write_agent("agent-\xff.jsonl", join_lines({user_line(1, R"("go")"), assistant_line(2, "ok")}));
  write_agent("agent-\xff.meta.json", R"({"agentType":"Plan"})");
  const LoadedSubagents loaded = load();
  ASSERT_EQ(loaded.processes.size(), 1u);
  // The id is a text form of the name, while the path below keeps the raw bytes, and the metadata
  // beside it is still found under the same raw name.
  EXPECT_EQ(loaded.processes[0].id, "\xEF\xBF\xBD");
  EXPECT_EQ(loaded.processes[0].agent_type, "Plan");
  EXPECT_EQ(loaded.processes[0].path, (folder_ / "agent-\xff.jsonl").string());
}

TEST_F(LoadSubagentsTest, TeammatesBesideTheSessionAreMatchedToSpawns) {
  // The teammate's lines: the first ones name no agent.
  auto teammate = [&](const std::string& file, const std::string& identity, int sec) {
    // The identity line comes second, after a user line, so the loader must look past the opening
    // lines to find agentName and teamName.
    test::write_file(project_ / file, join_lines({user_line(sec, R"("hi")"), identity,
                                                  assistant_line(sec + 1, "working")}));
  };
  teammate("alice.jsonl", R"({"agentName":"alice","teamName":"red"})", 30);
  teammate("bob.jsonl", R"({"agentName":"bob","teamName":5})", 10);
  // The key is spelled with a JSON escape and must read the same as "agentName".
  teammate("dave.jsonl", R"({"agent\u004eame":"dave","teamName":"red"})", 20);
  teammate("carol.jsonl", R"({"agentName":"carol","teamName":"red"})", 5);
  // The "agent-" prefix, the session file itself, an empty file and a folder named like a
  // transcript are not taken as teammates; carol has no spawn, and frank's team differs from the
  // one his spawn names.
  teammate("agent-eve.jsonl", R"({"agentName":"eve","teamName":"red"})", 5);
  teammate("frank.jsonl", R"({"agentName":"frank","teamName":"blue"})", 5);
  test::write_file(project_ / "sess.jsonl", R"({"agentName":"alice","teamName":"red"})"
                                            "\n");
  test::write_file(project_ / "empty.jsonl", "");
  fs::create_directories(project_ / "folder.jsonl");
  write_agent("agent-s1.jsonl", join_lines({user_line(50, R"("go")"), assistant_line(51, "ok")}));

  const std::vector<Chunk> chunks = {ai_chunk({
      subagent_item("t1", "Review", "", R"({"name":"alice","team_name":"red"})"),
      subagent_item("t2", "Help", "", R"({"name":"bob"})"),
      subagent_item("t3", "More", "", R"({"name":"dave","team_name":"red"})"),
      subagent_item("t4", "Other", "", R"({"name":"frank","team_name":"red"})"),
      subagent_item("t5", "Unnamed", "", R"({"name":"","team_name":"red"})"),
  })};
  // A teammate's id is name@team: bob's teamName is not a string and his spawn names no team,
  // giving "bob@". The teammates follow by start, bob at 10, dave at 20 and alice at 30, and the
  // spawn with an empty name matches nothing.
  const LoadedSubagents loaded = load(chunks);
  // The folder's subagent first, then the teammates by start. Every spawn
  // names its agent, so nothing is paired by position and the ids stay.
  EXPECT_EQ(ids_of(loaded.processes),
            (std::vector<std::string>{"s1", "bob@", "dave@red", "alice@red"}));
  for (const SubagentProcess& p : loaded.processes) {
    SCOPED_TRACE(p.id);
    // Loading copies neither the spawn description nor a type into the processes; both stay empty
    // for teammates and for the folder's subagent alike.
    EXPECT_TRUE(p.summary.empty());
    EXPECT_TRUE(p.agent_type.empty());
  }
}

TEST_F(LoadSubagentsTest, NoSpawnsMeansNoTeammates) {
  // The only spawn's input has a prompt but no name, so alice is never looked for, and with no
  // subagents folder the result is empty.
  test::write_file(project_ / "alice.jsonl",
                   join_lines({R"({"agentName":"alice","teamName":""})", user_line(1, R"("x")")}));
  EXPECT_TRUE(
      load({ai_chunk({subagent_item("t1", "d", "", R"({"prompt":"p"})")})}).processes.empty());
}

// --- one transcript ---

TEST(ReadSubagentTranscript, ReadsPastDamagedLinesToTheLastLine) {
  test::TempDir dir;
  const fs::path path = dir.path() / "agent-a.jsonl";
  // The lines are a user line, one with a broken byte sequence, a reply ending in CRLF, one that
  // is not JSON, and a final reply with no newline; the bad lines are skipped and the last line is
  // still read.
  test::write_file(path, user_line(1, R"("first")") + "\n" + "{\"bad\":\"\xc3\x28\"}\n" +
                             assistant_line(2, "middle") + "\r\n" + "not json\n" +
                             assistant_line(3, "tail"));
  const Result<SubagentTranscript> t = read_subagent_transcript(path.string());
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->chunks.size(), 2u);
  EXPECT_EQ(t->chunks[0].kind, ChunkKind::User);
  EXPECT_EQ(t->chunks[1].kind, ChunkKind::Ai);
  // The two replies merge into one agent turn, their texts joined by a newline.
  EXPECT_EQ(t->chunks[1].turn().text, "middle\ntail");
  EXPECT_FALSE(t->synthetic);
}

TEST(ReadSubagentTranscript, TakesSummaryAndColourFromTheOpeningMessage) {
  test::TempDir dir;
  const fs::path path = dir.path() / "mate.jsonl";
  // The block-array line is passed over; the first string content with a teammate-message gives
  // summary and colour whatever the attribute order, and the later one at second 3 changes
  // nothing.
  test::write_file(
      path,
      join_lines({user_line(1, R"([{"type":"text","text":"<teammate-message teammate_id=\"l\" )"
                               R"(summary=\"array\" color=\"red\">x</teammate-message>"}])"),
                  user_line(2, R"("<teammate-message teammate_id=\"lead\" color=\"green\" )"
                               R"(summary=\"Fix the bug\">do it</teammate-message>")"),
                  user_line(3, R"("<teammate-message teammate_id=\"lead\" summary=\"later\" )"
                               R"(color=\"blue\">more</teammate-message>")"),
                  assistant_line(4, "No response requested.", "<synthetic>")}));
  const Result<SubagentTranscript> t = read_subagent_transcript(path.string());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->summary, "Fix the bug");
  EXPECT_EQ(t->team_color, "green");
  // synthetic is set here, where the only reply names the model "<synthetic>", and was clear in
  // the test above with model "m1".
  EXPECT_TRUE(t->synthetic);
}

TEST(ReadSubagentTranscript, MissingFileIsAnError) {
  const Result<SubagentTranscript> t = read_subagent_transcript("/nonexistent/agent-a.jsonl");
  ASSERT_FALSE(t.ok());
  // The error names what was being opened, followed by the system's message and its error number.
  EXPECT_EQ(t.error(), "opening /nonexistent/agent-a.jsonl: No such file or directory (os error 2)");
}

// --- records ---

TEST(BuildSubagentProcess, TimesUsageAndPrompt) {
  // The chunks are out of time order (10, 5, 2, 20), so the expected start is the smallest time,
  // not the first chunk's.
  Chunk early = ai_chunk({}, at(5));
  early.edit_turn().input_tokens = 10;
  early.edit_turn().output_tokens = 5;
  Chunk latest = ai_chunk({}, at(20));  // the last turn reports no usage
  const std::vector<Chunk> chunks = {user_chunk("", at(10)), early, user_chunk("do it", at(2)),
                                     latest};
  const SubagentProcess p =
      build_subagent_process("id", "/p", at(99), chunks, "Explore", "sum", "red");
  EXPECT_EQ(p.start, at(2));
  EXPECT_EQ(p.end, at(20));
  // The duration is end minus start in milliseconds: (20 - 2) * 1000 = 18000.
  EXPECT_EQ(p.duration_ms, 18000);
  // The counts come from the earlier turn, since the last one reports no usage.
  EXPECT_EQ(p.input_tokens, 10);
  EXPECT_EQ(p.output_tokens, 5);
  // The first user chunk has empty text, so the prompt comes from the next user chunk.
  EXPECT_EQ(p.prompt, "do it");
  EXPECT_EQ(p.last_activity, at(99));
  EXPECT_EQ(p.agent_type, "Explore");
  EXPECT_EQ(p.summary, "sum");
  EXPECT_EQ(p.team_color, "red");
  EXPECT_FALSE(p.done);
  EXPECT_TRUE(p.parent_tool_use_id.empty());

  const SubagentProcess one =
      build_subagent_process("id", "/p", std::nullopt, {ai_chunk({}, at(7))}, "", "", "");
  EXPECT_EQ(one.duration_ms, 0);
  EXPECT_EQ(one.input_tokens, 0);
  EXPECT_GT(one.last_activity, at(7));  // the time of reading
}

// --- links ---

struct ProcSpec {
  std::string id;
  std::string summary;
  int start = 0;
  std::string agent_type;
  std::string color;
  std::vector<std::string> transcript;  // lines of its file; none: no file
  std::vector<ChunkItem> items;         // of its one agent turn

  // Callable only on an rvalue, and moves *this out as the return value, so the source must not be
  // used again.
  ProcSpec summarised(std::string s) && {
    summary = std::move(s);
    return std::move(*this);
  }
  ProcSpec from(int sec) && {
    start = sec;
    return std::move(*this);
  }
  ProcSpec typed(std::string t) && {
    agent_type = std::move(t);
    return std::move(*this);
  }
  ProcSpec coloured(std::string c) && {
    color = std::move(c);
    return std::move(*this);
  }
  ProcSpec lines(std::vector<std::string> l) && {
    transcript = std::move(l);
    return std::move(*this);
  }
  ProcSpec calls(std::vector<ChunkItem> i) && {
    items = std::move(i);
    return std::move(*this);
  }
};

ProcSpec proc(std::string id) {
  ProcSpec spec;
  spec.id = std::move(id);
  return spec;
}

// The fields one process must hold after linking, compared in list order.
struct Want {
  std::string id;
  std::string parent;
  std::string description;
  std::string agent_type;
  std::string color;
};

// colors is the tool-use id to colour map the scan must return.
struct LinkCase {
  const char* name;
  std::vector<std::string> session;  // lines of the session file
  std::vector<ChunkItem> calls;      // the session's agent turn
  std::vector<ProcSpec> processes;
  std::vector<Want> want;
  std::map<std::string, std::string> colors;
};

// A user line that carries sourceToolUseID and a raw JSON toolUseResult; content defaults to an
// empty block array.
std::string result_line(const std::string& source, const std::string& result,
                        const std::string& content = "[]") {
  return R"({"type":"user","uuid":"r","timestamp":")" + stamp(0) + R"(","sourceToolUseID":")" +
         source + R"(","toolUseResult":)" + result + R"(,"message":{"role":"user","content":)" +
         content + "}}";
}

// A skill_progress entry naming an agent in data.agentId and, in parentToolUseID, the call that
// started it.
std::string progress_line(const std::string& agent, const std::string& parent) {
  return R"({"type":"progress","uuid":"p","data":{"type":"skill_progress","agentId":")" + agent +
         R"("},"parentToolUseID":")" + parent + R"("})";
}

// agentId wins over agent_id, while a null, numeric or empty agentId blocks the fallback and drops
// the line's colour. Without sourceToolUseID the first tool_result block with a non-empty
// tool_use_id names the call, and a later result replaces an earlier one. Progress lines link only
// agents that are still unlinked, also to calls inside other transcripts, and what stays unlinked
// is paired with spare Agent calls in start order. Colours are reported even with no processes,
// and teammate spawns rename their process.
std::vector<LinkCase> link_cases() {
  return {
      {"agentId is preferred over agent_id",
       {result_line("t1", R"({"agentId":"a1","agent_id":"a2"})")},
       {subagent_item("t1", "One", "Explore")},
       {proc("a1").typed("meta"), proc("a2").from(1)},
       {{"a1", "t1", "One", "Explore", ""}, {"a2", "", "", "", ""}},
       {}},
      {"an unusable agentId blocks agent_id, and its colour is not kept",
       {result_line("t1", R"({"agentId":null,"agent_id":"a1","color":"red"})"),
        result_line("t2", R"({"agentId":5,"agent_id":"a1","color":"red"})"),
        result_line("t3", R"({"agentId":"","agent_id":"a1","color":"red"})"),
        result_line("t4", R"({"color":"red"})")},
       {},
       {proc("a1")},
       {{"a1", "", "", "", ""}},
       {}},
      {"the call id comes from the first tool_result block that names one",
       {result_line("", R"({"agentId":"a1","color":"red"})",
                    R"([{"type":"tool_result","content":"x"},{"type":"text"},)"
                    R"("s",{"type":"tool_result","tool_use_id":""},)"
                    R"({"type":"tool_result","tool_use_id":"t7"}])")},
       {subagent_item("t7", "Seven")},
       {proc("a1")},
       {{"a1", "t7", "Seven", "", "red"}},
       {{"t7", "red"}}},
      {"the later result wins; a progress line cannot move a linked agent",
       {result_line("t1", R"({"agentId":"a1"})"), result_line("t2", R"({"agentId":"a1"})")},
       {subagent_item("t1", "One"), subagent_item("t2", "Two"), subagent_item("t3", "Three")},
       {proc("a1").lines({progress_line("a1", "t3")}), proc("b").from(1)},
       {{"a1", "t2", "Two", "", ""}, {"b", "t1", "One", "", ""}},
       {}},
      {"calls inside transcripts describe agents linked by progress lines",
       {result_line("t1", R"({"agentId":"a1"})")},
       {subagent_item("t1", "D", "")},
       {proc("a1").typed("meta").calls(
            {with_summary(subagent_item("n1", "", "Plan"), "Nested summary"),
             subagent_item("n2", "Nested", "Plan")}),
        proc("a2").typed("meta2").lines({"{\"skill_progress\":\"\xff\"}",
                                         "skill_progress but no json", progress_line("a2", "n1"),
                                         progress_line("a2", "t1")}),
        proc("a3").lines({progress_line("a3", "n2")})},
       {{"a1", "t1", "D", "", ""},
        {"a2", "n1", "Nested summary", "meta2", ""},
        {"a3", "n2", "Nested", "Plan", ""}},
       {}},
      {"teammates with one summary: the earlier start takes the spawn",
       {},
       {subagent_item("s1", "Review", "", R"({"name":"r","team_name":"t"})"),
        subagent_item("p1", "Plain", "", R"({"prompt":"x"})")},
       {proc("m1").summarised("Review").from(5), proc("m2").summarised("Review").from(3)},
       {{"m1", "p1", "Plain", "", ""}, {"r@t", "s1", "Review", "", ""}},
       {}},
      {"three waiting processes and two plain calls",
       {},
       {subagent_item("c1", "C1"), subagent_item("c2", "C2", "", "[1]")},
       {proc("x"), proc("y"), proc("z")},
       {{"x", "c1", "C1", "", ""}, {"y", "c2", "C2", "", ""}, {"z", "", "", "", ""}},
       {}},
      {"no processes: the colours are still reported",
       {result_line("t1", R"({"agentId":"a1","color":"blue"})")},
       {subagent_item("t1", "One")},
       {},
       {},
       {{"t1", "blue"}}},
      {"a result naming a call outside the session links without describing",
       {result_line("tx", R"({"agentId":"a1","color":"pink"})")},
       {subagent_item("t1", "One")},
       {proc("a1").typed("meta").coloured("own")},
       {{"a1", "tx", "", "meta", "own"}},
       {{"tx", "pink"}}},
      {"escaped keys, positional lines and lines after damaged ones are read",
       // Colours show that each link came from its line, not from pairing.
       {R"({"type":"user","uuid":"u","sourceToolUseID":"t1",)"
        R"("toolUse\u0052esult":{"agentId":"a1","color":"c1"}})",
        "{\"type\":\"user\",\"uuid\":\"\xff\"}",
        R"( ["user","u2","","",false,false,{"role":"user"},"","","",)"
        R"({"agentId":"a2","color":"c2"},"t2"])",
        "\t" + result_line("t3", R"({"agentId":"a3","color":"c3"})")},
       {subagent_item("t1", "One"), subagent_item("t2", "Two"), subagent_item("t3", "Three")},
       {proc("a1"), proc("a2"), proc("a3")},
       {{"a1", "t1", "One", "", "c1"},
        {"a2", "t2", "Two", "", "c2"},
        {"a3", "t3", "Three", "", "c3"}},
       {{"t1", "c1"}, {"t2", "c2"}, {"t3", "c3"}}},
      {"tool calls count only when a result names them",
       {result_line("k1", R"({"agentId":"a1"})")},
       {call_item("k1", "skill one"), call_item("k2", "skill two")},
       {proc("a1").typed("meta"), proc("b")},
       {{"a1", "k1", "", "", ""}, {"b", "", "", "", ""}},
       {}},
      {"a teammate spawn renames its process; a spawn without a team does not",
       {result_line("s1", R"({"agentId":"a1","color":"green"})"),
        result_line("s2", R"({"agentId":"a2"})")},
       {subagent_item("s1", "Lead", "worker", R"({"name":"ann","team_name":"crew"})"),
        subagent_item("s2", "Solo", "", R"({"name":"sol","team_name":""})")},
       {proc("a1"), proc("a2")},
       {{"ann@crew", "s1", "Lead", "worker", "green"}, {"a2", "s2", "Solo", "", ""}},
       {{"s1", "green"}}},
  };
}

// Each case runs three ways, the scan reading the session and transcript files, given the
// session's links, and given the transcripts' progress links too, and all three must give the same
// result.
TEST(ScanSubagentLinks, LinksEachProcessToItsCall) {
  for (const LinkCase& c : link_cases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path session = dir.path() / "s.jsonl";
    test::write_file(session, join_lines(c.session));
    std::vector<SubagentProcess> processes;
    for (std::size_t i = 0; i < c.processes.size(); ++i) {
      const ProcSpec& spec = c.processes[i];
      SubagentProcess p;
      p.id = spec.id;
      p.summary = spec.summary;
      p.start = at(spec.start);
      p.agent_type = spec.agent_type;
      p.team_color = spec.color;
      // Each process gets its own file name, but the file is written only when the spec has lines,
      // so the other routes read nothing from it.
      p.path = (dir.path() / ("t" + std::to_string(i) + ".jsonl")).string();
      if (!spec.transcript.empty()) test::write_file(p.path, join_lines(spec.transcript));
      // The process's single agent turn holds its own calls, which lets progress lines in other
      // transcripts link to calls nested here.
      p.chunks = {ai_chunk(spec.items)};
      processes.push_back(std::move(p));
    }
    // The scan reading the session file, and the scan handed the links of
    // its lines by a reader that has them already.
    std::vector<ToolResultLink> links;
    // Lines that fail to parse, or carry no tool result link, add nothing, just as the scan
    // reading the file skips them.
    for (const std::string& l : c.session) {
      if (const std::optional<Entry> entry = parse_entry_line(l)) {
        if (std::optional<ToolResultLink> link = tool_result_link(*entry)) links.push_back(*link);
      }
    }
    // progress[i] collects the skill_progress links from process i's transcript, so it lines up
    // with the processes by index.
    std::vector<SkillProgressLinks> progress(c.processes.size());
    for (std::size_t i = 0; i < c.processes.size(); ++i) {
      for (const std::string& l : c.processes[i].transcript)
        add_skill_progress_link(l, &progress[i]);
    }
    const char* const routes[] = {"reading the files", "given the session's links",
                                  "given all links"};
    for (const char* route : routes) {
      SCOPED_TRACE(route);
      // Each route links a fresh copy, so links made by one route cannot carry over to the next.
      std::vector<SubagentProcess> linked = processes;
      const std::vector<Chunk> chunks = {ai_chunk(c.calls)};
      // The route is chosen by comparing pointers to the array's own entries, not by string
      // contents.
      const ToolUseColors colors =
          route == routes[0]   ? scan_subagent_links(&linked, chunks, session.string())
          : route == routes[1] ? scan_subagent_links(&linked, chunks, links)
                               : scan_subagent_links(&linked, chunks, links, progress);
      // Copying into std::map makes the comparison independent of the order of the returned
      // colours.
      EXPECT_EQ((std::map<std::string, std::string>(colors.begin(), colors.end())), c.colors);
      ASSERT_EQ(linked.size(), c.want.size());
      for (std::size_t i = 0; i < c.want.size(); ++i) {
        SCOPED_TRACE(c.want[i].id);
        EXPECT_EQ(linked[i].id, c.want[i].id);
        EXPECT_EQ(linked[i].parent_tool_use_id, c.want[i].parent);
        EXPECT_EQ(linked[i].description, c.want[i].description);
        EXPECT_EQ(linked[i].agent_type, c.want[i].agent_type);
        EXPECT_EQ(linked[i].team_color, c.want[i].color);
      }
    }
  }
}

// With neither the session nor the transcript readable there are no colours, and the one process
// is paired by position with the one Agent call, taking its type.
TEST(ScanSubagentLinks, MissingSessionFileLinksByPosition) {
  std::vector<SubagentProcess> processes(1);
  processes[0].id = "a";
  processes[0].path = "/nonexistent/agent-a.jsonl";
  const ToolUseColors colors = scan_subagent_links(
      &processes, {ai_chunk({subagent_item("t1", "One", "Explore")})}, "/nonexistent/s.jsonl");
  EXPECT_TRUE(colors.empty());
  EXPECT_EQ(processes[0].parent_tool_use_id, "t1");
  EXPECT_EQ(processes[0].agent_type, "Explore");
}

// --- orphans ---

SubagentProcess orphan(std::string id, int start, std::string description = "",
                       std::string prompt = "") {
  // Every orphan gets the same type and duration and one empty agent turn; a process whose chunks
  // are cleared has nothing to show.
  SubagentProcess p;
  p.id = std::move(id);
  p.start = at(start);
  p.description = std::move(description);
  p.prompt = std::move(prompt);
  p.agent_type = "Explore";
  p.duration_ms = 1234;
  p.chunks = {ai_chunk({})};
  return p;
}

TEST(AddOrphanRows, UnlinkedProcessesBecomeRowsOfANewAgentChunk) {
  std::vector<Chunk> chunks = {user_chunk("hi", at(1))};
  std::vector<SubagentProcess> processes = {orphan("late", 9, "", "Do this\nand that"),
                                            orphan("early", 4, "Described"), orphan("linked", 1),
                                            orphan("tie", 4), orphan("empty", 0)};
  // A process that already has a parent is no orphan.
  processes[2].parent_tool_use_id = "t1";
  processes[4].chunks.clear();

  add_orphan_rows(&chunks, &processes);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].kind, ChunkKind::Ai);
  // No agent chunk exists yet, so a new one is appended; its time is the earliest orphan start, 4.
  EXPECT_EQ(chunks[1].timestamp, at(4));
  std::vector<std::string> ids;
  for (const ChunkItem& item : chunks[1].items) ids.emplace_back(item.id());
  // Rows go in order of start; early and tie both start at 4 and keep their input order. The
  // linked process and the one without chunks get no row.
  EXPECT_EQ(ids, (std::vector<std::string>{"orphan-early", "orphan-tie", "orphan-late"}));

  const ChunkItem& row = chunks[1].items[2];
  EXPECT_EQ(row.item_type, ItemType::Subagent);
  EXPECT_EQ(row.tool_name(), "Agent");
  EXPECT_EQ(row.tool_category, ToolCategory::Other);
  EXPECT_EQ(row.subagent_type(), "Explore");
  // With no description, the row takes the first line of the prompt.
  EXPECT_EQ(row.subagent_desc(), "Do this");
  EXPECT_EQ(row.duration_ms, 1234);
  EXPECT_TRUE(row.is_orphan);
  EXPECT_FALSE(row.tool_input().has_value());
  EXPECT_TRUE(row.tool_result().empty());
  EXPECT_EQ(chunks[1].items[0].subagent_desc(), "Described");

  // An orphan is linked to its own row's id, "orphan-" plus its id, while the linked process keeps
  // its parent and the one without chunks stays unlinked.
  EXPECT_EQ(processes[0].parent_tool_use_id, "orphan-late");
  EXPECT_EQ(processes[2].parent_tool_use_id, "t1");
  EXPECT_EQ(processes[4].parent_tool_use_id, "");
}

TEST(AddOrphanRows, RowsGoToTheLastAgentChunk) {
  std::vector<Chunk> chunks = {ai_chunk({output_item("a")}), user_chunk("u"),
                               ai_chunk({output_item("b")}), user_chunk("v")};
  std::vector<SubagentProcess> processes = {orphan("o", 1)};
  // Rows join the last agent chunk, even though a user chunk follows it, and no new chunk is made.
  add_orphan_rows(&chunks, &processes);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].items.size(), 1u);
  ASSERT_EQ(chunks[2].items.size(), 2u);
  EXPECT_EQ(chunks[2].items[1].id(), "orphan-o");

  std::vector<Chunk> none;
  std::vector<SubagentProcess> linked = {orphan("l", 1)};
  linked[0].parent_tool_use_id = "t";
  // With no orphans the list is left untouched, so no empty agent chunk appears.
  add_orphan_rows(&none, &linked);
  EXPECT_TRUE(none.empty());
}

// --- helpers ---

TEST(ShortPromptDescription, FirstLineCutInBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string a79(79, 'a');
  const std::string a80(80, 'a');
  const std::string skill = "Base directory for this skill: ";
  // A first line opening with the skill prefix gives the text after its last slash with no length
  // limit, or the whole line when it ends in a slash. Otherwise the first line is cut at a line
  // feed, dropping a CR just before it, and over 80 bytes it is cut to 80 plus an ellipsis. In the
  // case of 79 bytes, a two-byte character and "x", a cut at 80 would split the character, so only
  // the 79 bytes stay.
  const Case cases[] = {
      {"empty", "", ""},
      {"skill folder", skill + "/a/b/my-skill\nmore text", "my-skill"},
      {"skill folder with CRLF", skill + "/a/my-skill\r\nmore", "my-skill"},
      {"skill name without slash has no limit", skill + a80 + a80, a80 + a80},
      {"skill folder ending in a slash", skill + "/a/b/\nmore", skill + "/a/b/"},
      {"80 bytes stay whole", a80, a80},
      {"81 bytes are cut", a80 + "b", a80 + "\u2026"},
      {"a cut never splits a character", a79 + "\u00e9" + "x", a79 + "\u2026"},
      {"first line only", "line one\r\nline two", "line one"},
      {"empty first line", "\nsecond", ""},
      {"lone carriage return stays", "a\rb", "a\rb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(short_prompt_description(c.text), c.want);
  }
}

// Two processes whose items start each other.
class TreeOngoingTest : public ::testing::Test {
 protected:
  TreeOngoingTest() {
    index_.processes.resize(2);
    // Each process's one call is finished and starts the other, so a walk from a reaches b and
    // then a again.
    SubagentProcess& a = index_.processes[0];
    SubagentProcess& b = index_.processes[1];
    a.id = "a";
    a.parent_tool_use_id = "ta";
    a.chunks = {ai_chunk({finished_call("tb"), output_item("done")})};
    b.id = "b";
    b.parent_tool_use_id = "tb";
    b.chunks = {ai_chunk({finished_call("ta"), output_item("done")})};
    a.last_activity = b.last_activity = now_;
    // Maps the id of each starting call to its process's index, which is how the walk goes from a
    // finished call to the process it started.
    index_.by_tool_use_id = {{"ta", 0}, {"tb", 1}};
  }
  static ChunkItem finished_call(std::string id) {
    ChunkItem item = subagent_item(std::move(id), "d");
    item.set(ItemText::kToolResult, "ok");
    return item;
  }
  // A user chunk after b's last agent turn makes b count as at work.
  void make_b_busy() { index_.processes[1].chunks.push_back(user_chunk("more")); }

  SubagentIndex index_;
  UtcTime now_ = at(100);
};

TEST_F(TreeOngoingTest, ACycleEndsWhenNothingIsOngoing) {
  StringSet visited;
  EXPECT_FALSE(subagent_tree_ongoing(index_.processes[0], index_, &visited, now_));
  // The walk ends despite the cycle, having visited both processes once.
  EXPECT_EQ(visited, (StringSet{"a", "b"}));
}

TEST_F(TreeOngoingTest, AnOngoingProcessInTheCycleIsFound) {
  make_b_busy();
  StringSet visited;
  EXPECT_TRUE(subagent_tree_ongoing(index_.processes[0], index_, &visited, now_));

  // done marks b as finished even with the trailing user chunk.
  index_.processes[1].done = true;
  visited.clear();
  EXPECT_FALSE(subagent_tree_ongoing(index_.processes[0], index_, &visited, now_));

  index_.processes[1].done = false;
  // A set that already holds the start ends the walk at once, so busy b is never reached.
  StringSet seen = {"a"};
  EXPECT_FALSE(subagent_tree_ongoing(index_.processes[0], index_, &seen, now_));
}

// Runs the walk from the first process on a thread with a small stack, as a
// deep chain must not need one frame per level.
bool tree_ongoing_on_small_stack(const SubagentIndex& index, UtcTime now) {
  struct Walk {
    const SubagentIndex* index;
    UtcTime now;
    bool result = false;
  } walk{&index, now};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size is given before the thread is created and applies to this one thread only.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes; the
  // result goes back through walk, since the thread function returns nothing of use.
  const auto run = [](void* arg) -> void* {
    Walk* w = static_cast<Walk*>(arg);
    StringSet visited;
    w->result = subagent_tree_ongoing(w->index->processes[0], *w->index, &visited, w->now);
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, run, &walk), 0);
  // Joining first keeps walk alive and fully written before its result is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return walk.result;
}

TEST(SubagentTreeOngoing, AChainTenThousandDeepIsWalkedToItsEnd) {
  constexpr int kDepth = 10000;
  const UtcTime now = at(100);
  const auto name = [](char prefix, int i) {
    std::string out(1, prefix);
    out += std::to_string(i);
    return out;
  };
  SubagentIndex index;
  index.processes.resize(kDepth);
  // Process i is started by call t<i>, and its one finished call t<i+1> starts the next process,
  // so the chain goes from p0 down to p9999.
  for (int i = 0; i < kDepth; ++i) {
    SubagentProcess& p = index.processes[i];
    p.id = name('p', i);
    p.parent_tool_use_id = name('t', i);
    p.last_activity = now;
    if (i + 1 < kDepth) {
      ChunkItem start_next = subagent_item(name('t', i + 1), "d");
      start_next.set(ItemText::kToolResult, "ok");
      p.chunks = {ai_chunk({start_next, output_item("done")})};
    } else {
      p.chunks = {ai_chunk({output_item("done")})};
    }
    // Maps each starting call to its process, so the walk can step from one link of the chain to
    // the next.
    index.by_tool_use_id[p.parent_tool_use_id] = static_cast<std::size_t>(i);
  }
  // No process is busy, so every level must be walked to return false, and the small stack shows
  // that depth does not cost one frame per level.
  EXPECT_FALSE(tree_ongoing_on_small_stack(index, now));
  // Only the last one is still at work.
  index.processes.back().chunks.push_back(user_chunk("more"));
  // Only the process at the far end of the chain is busy, so it is found only after all ten
  // thousand levels.
  EXPECT_TRUE(tree_ongoing_on_small_stack(index, now));
}

}  // namespace
}  // namespace skrivo::parser
