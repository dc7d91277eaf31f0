/*
 * Checks parse_session end to end against files written into a fresh temporary folder. Each test
 * builds JSONL transcript lines with the small JSON helpers, writes them with an old modification
 * time, parses at a chosen clock, and compares messages, items, permission mode and the ongoing
 * flag with what it expects. Several tests also run a reference pipeline of the separate steps
 * (read_session_entries, classify_entry, build_chunks, load_subagents, build_display_messages) and
 * require the one-pass parse to serialise to the same JSON. The fixture points HOME and TZ at test
 * values for its lifetime, so the debug log path and the formatted times depend only on the test.
 * Further tests cover time windows, hooks from the debug log, queued prompts, subagent layouts,
 * paths that are not regular files, and a golden file.
 */
#include "parser/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "parser/classify.h"
#include "parser/session_file.h"
#include "parser/subagent.h"
#include "support/classify_helpers.h"
#include "support/parse_helpers.h"
#include "support/team_helpers.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

namespace fs = std::filesystem;

// Builds a UtcTime with zero nanoseconds from civil fields. The optional from utc_from_civil is
// dereferenced unchecked, so every caller here passes a valid date.
UtcTime at(int year, int month, int day, int hour, int minute, int second) {
  return *utc_from_civil(year, month, day, hour, minute, second, 0);
}

// Every written file gets kFileTime as its modification time. kLater, one day on, is the default
// parse clock, so files look a day old unless a test passes kFileTime as now.
const UtcTime kFileTime = at(2025, 3, 1, 12, 0, 0);
const UtcTime kLater = at(2025, 3, 2, 12, 0, 0);  // every file is a day old

// RFC 3339 UTC text for the "timestamp" field of every entry built below.
std::string iso(UtcTime t) { return format_rfc3339_utc(t); }

// One JSONL line is the compact dump plus a line feed. Tests that need CR LF, no ending or stray
// white space build those lines by hand.
std::string line(const nlohmann::json& j) { return j.dump() + "\n"; }

// A user entry whose content is plain text. A non-empty mode adds permissionMode, which is where
// ParsedSession::permission_mode comes from.
nlohmann::json prompt(const std::string& uuid, const std::string& parent, UtcTime t,
                      const std::string& text, const std::string& mode = "") {
  nlohmann::json j = {{"type", "user"},
                      {"uuid", uuid},
                      {"timestamp", iso(t)},
                      {"message", {{"role", "user"}, {"content", text}}}};
  // An empty parent is written as JSON null, not as an empty string, which makes the entry a root
  // of the conversation.
  j["parentUuid"] = parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(parent);
  if (!mode.empty()) j["permissionMode"] = mode;
  return j;
}

// An assistant entry carrying the given content blocks. Tests pass "tool_use" as stop when the
// blocks are calls still waiting for results.
nlohmann::json answer(const std::string& uuid, const std::string& parent, UtcTime t,
                      std::vector<nlohmann::json> blocks, const std::string& stop = "end_turn") {
  return {{"type", "assistant"},
          {"uuid", uuid},
          {"parentUuid", parent},
          {"timestamp", iso(t)},
          {"message",
           {{"role", "assistant"},
            {"model", "corvin-alpha-1-20250101"},
            {"content", nlohmann::json(std::move(blocks))},
            {"stop_reason", stop}}}};
}

nlohmann::json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

// A user entry holding one tool_result block tied to its call by tool_use_id. Its parentUuid, not
// the call id, decides where it sits on the branch.
nlohmann::json tool_result(const std::string& uuid, const std::string& parent, UtcTime t,
                           const std::string& tool_use_id, const std::string& content) {
  return {{"type", "user"},
          {"uuid", uuid},
          {"parentUuid", parent},
          {"timestamp", iso(t)},
          {"message",
           {{"role", "user"},
            {"content", nlohmann::json::array({{{"type", "tool_result"},
                                                {"tool_use_id", tool_use_id},
                                                {"content", content}}})}}}};
}

// Sets both access and modification time to the whole seconds of t. If utimensat fails, ASSERT_EQ
// records a fatal failure and returns from this helper only; the caller goes on.
void set_mtime(const fs::path& path, UtcTime t) {
  // utimensat reads element 0 as the access time and element 1 as the modification time.
  const struct timespec times[2] = {{static_cast<time_t>(t.seconds), 0},
                                    {static_cast<time_t>(t.seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Flattens each message to "role:content". Items are left out, so only the message's own text is
// compared.
std::vector<std::string> contents(const ParsedSession& s) {
  std::vector<std::string> out;
  for (const DisplayMessage& m : s.messages) out.push_back(std::string(m.role_text()) + ":" + m.content);
  return out;
}

// Members initialise in declaration order. dir_ therefore exists before home_dir_ and session_ are
// derived from it, and before HOME is pointed at home_dir_. Each test gets its own folder with
// home/ and project/.
class ParseSessionTest : public ::testing::Test {
 protected:
  // tzset makes the TZ=UTC override take effect in the C library. Shown times such as "2025-03-01
  // 09:00:00" then read the same as the UTC inputs.
  ParseSessionTest() : home_("HOME", home_dir_.c_str()), tz_("TZ", "UTC") { tzset(); }

  // Writes the session file (and any extra file) with an old modification time.
  void write(const fs::path& path, std::string_view content) {
    test::write_file(path, content);
    // The old time makes a file stale when parsing at kLater. Every ongoing check depends on it.
    set_mtime(path, kFileTime);
  }
  void write_session(std::string_view content) { write(session_, content); }
  // The debug log sits under HOME at .corvin/debug/ with the session file's stem, so s1.jsonl
  // pairs with s1.txt. Its hook lines become HookEvent items.
  void write_debug_log(std::string_view content) {
    write(fs::path(home_dir_) / ".corvin" / "debug" / "s1.txt", content);
  }

  // Failure is a non-fatal expectation here, and an empty ParsedSession comes back, so the test
  // body keeps running and reports its own mismatches too.
  ParsedSession parse(const TimeFilter& filter = {}, UtcTime now = kLater) {
    Result<ParsedSession> s = parse_session(session_.string(), filter, now);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(*s) : ParsedSession{};
  }

  test::TempDir dir_;
  std::string home_dir_ = (dir_.path() / "home").string();
  // Restores HOME when the fixture is destroyed; tz_ does the same for TZ.
  test::ScopedEnv home_;
  test::ScopedEnv tz_;
  // The session file's sibling folder "s1" (its stem) is where its subagent transcripts are looked
  // for.
  fs::path session_ = dir_.path() / "project" / "s1.jsonl";
};

// Nothing is written, so opening fails. The message joins "opening", the path and the OS error
// text with its errno number.
TEST_F(ParseSessionTest, MissingFileIsTheOnlyError) {
  const Result<ParsedSession> s = parse_session(session_.string(), {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "opening " + session_.string() + ": No such file or directory (os error 2)");
}

// An empty file is no error: no messages, no teams, no mode, and not ongoing.
TEST_F(ParseSessionTest, EmptyFileGivesAnEmptySession) {
  write_session("");
  const ParsedSession s = parse();
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(s.teams.empty());
  EXPECT_EQ(s.permission_mode, "");
  EXPECT_FALSE(s.ongoing);
}

// An empty session still lists the transcripts in s1/subagents. Each unlinked one becomes a Corvin
// message with one orphan Subagent item. Its id is "orphan-" plus the agent id from the file name
// agent-x1.jsonl, and its description is the prompt's first line only.
TEST_F(ParseSessionTest, UnlinkedSubagentsOfAnEmptySessionBecomeOrphanRows) {
  write_session("");
  const fs::path agent = session_.parent_path() / "s1" / "subagents" / "agent-x1.jsonl";
  // Still waiting for its answer: ongoing while its file is fresh.
  write(agent, line(prompt("p1", "", at(2025, 3, 1, 9, 0, 0), "Check the docs\nfor typos")));

  // At kLater the transcript is a day old, so its unanswered prompt no longer counts as ongoing.
  const ParsedSession old = parse();
  ASSERT_EQ(old.messages.size(), 1u);
  const DisplayMessage& m = old.messages[0];
  EXPECT_EQ(m.role, MessageRole::Corvin);
  EXPECT_EQ(m.timestamp, "2025-03-01 09:00:00");  // the orphan's start
  ASSERT_EQ(m.items().size(), 1u);
  EXPECT_EQ(m.items()[0].id(), "orphan-x1");
  EXPECT_EQ(m.items()[0].tool_name(), "Agent");
  EXPECT_EQ(m.items()[0].item_type(), "Subagent");
  EXPECT_TRUE(m.items()[0].is_orphan);
  EXPECT_EQ(m.items()[0].agent_id(), "x1");
  EXPECT_EQ(m.items()[0].subagent_desc(), "Check the docs");
  ASSERT_EQ(m.items()[0].subagent_messages.size(), 1u);
  EXPECT_FALSE(old.ongoing);

  // With now equal to the file's time the transcript is fresh. Its unanswered prompt then marks
  // both the subagent item and the whole session as ongoing.
  const ParsedSession fresh = parse({}, kFileTime);
  EXPECT_TRUE(fresh.ongoing);
  EXPECT_TRUE(fresh.messages[0].items()[0].subagent_ongoing);
}

// Without hook lines, items keep file order even when their timestamps disagree. Once the debug
// log adds a HookEvent, the whole list is sorted by time. Trace: B at 10:00:05, A at 10:00:01,
// hook at 10:00:05 gives A, B, hook, because on equal times the transcript item stays first.
TEST_F(ParseSessionTest, DebugLogHooksReorderTheItemsByTime) {
  // Prompts written out of time order.
  write_session(line(prompt("u1", "", at(2025, 3, 1, 10, 0, 5), "B")) +
                line(prompt("u2", "u1", at(2025, 3, 1, 10, 0, 1), "A")));
  EXPECT_EQ(contents(parse()), (std::vector<std::string>{"user:B", "user:A"}));

  // A log without hook lines changes nothing.
  write_debug_log("2025-03-01T10:00:03.000Z [DEBUG] nothing\n");
  EXPECT_EQ(contents(parse()), (std::vector<std::string>{"user:B", "user:A"}));

  // One hook line, at the very instant of prompt B: sorted, the transcript's
  // item first.
  write_debug_log(
      "2025-03-01T10:00:05.000Z [DEBUG] Hook PreToolUse:Bash (PreToolUse) success:\nok\n"
      "2025-03-01T10:00:06.000Z [DEBUG] Hook check (Stop) success:\n");
  // The log holds a PreToolUse line and a Stop line, and the test expects exactly one HookEvent
  // item. Its name is the text after the colon, "Bash", and its command is the following log line,
  // "ok".
  const ParsedSession s = parse();
  EXPECT_EQ(contents(s), (std::vector<std::string>{"user:A", "user:B", "corvin:"}));
  ASSERT_EQ(s.messages[2].items().size(), 1u);
  EXPECT_EQ(s.messages[2].items()[0].item_type(), "HookEvent");
  EXPECT_EQ(s.messages[2].items()[0].hook_name(), "Bash");
  EXPECT_EQ(s.messages[2].items()[0].hook_command(), "ok");
}

TEST_F(ParseSessionTest, EntriesWithoutAReadableTimeTakeTheParseTimeInFileOrder) {
  // The log's hook makes the items sorted by time; the prompts without a
  // readable time all read as the parse's clock, so they keep their file
  // order however many threads read them.
  std::string session;
  // Forty prompts, each parented on the one before, all with an unreadable timestamp.
  for (int i = 0; i < 40; ++i) {
    nlohmann::json p = prompt("u" + std::to_string(i), i == 0 ? "" : "u" + std::to_string(i - 1),
                              kFileTime, "p" + std::to_string(i));
    p["timestamp"] = "not a time";
    session += line(p);
  }
  write_session(session);
  write_debug_log("2025-03-01T10:00:05.000Z [DEBUG] Hook PreToolUse:Bash (PreToolUse) success:\n");
  // The hook at 10:00:05 lies before the parse clock (2025-03-02 12:00:00), so its message comes
  // first and the forty prompts follow, all stamped with kLater.
  std::vector<std::string> expected{"corvin:"};
  for (int i = 0; i < 40; ++i) expected.push_back("user:p" + std::to_string(i));

  // The same file is parsed with one and with four threads and a 64-byte slice size, smaller than
  // any line here. Both runs must give identical order and times.
  for (const unsigned threads : {1u, 4u}) {
    ParseOptions options{threads};
    options.slice_bytes = 64;
    const Result<ParsedSession> s = parse_session(session_.string(), {}, kLater, options);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(contents(*s), expected) << threads;
    // Index 1 is the first prompt and index 40 the last, both carrying the parse clock as their
    // time.
    EXPECT_EQ(s->messages[1].timestamp.view(), "2025-03-02 12:00:00") << threads;
    EXPECT_EQ(s->messages[40].timestamp.view(), "2025-03-02 12:00:00") << threads;
  }
}

// The filter's first field is since and is inclusive; its second is before and is exclusive. u3 is
// one nanosecond after u2, so nanoseconds decide the "nanoseconds count" case. With since after
// before ("empty window") nothing is kept.
TEST_F(ParseSessionTest, TimeWindowKeepsSinceAndDropsBefore) {
  const UtcTime t0 = at(2025, 3, 1, 10, 0, 0);
  const UtcTime t1 = at(2025, 3, 1, 10, 1, 0);
  const UtcTime t2 = at(2025, 3, 1, 10, 2, 0);
  write_session(line(prompt("u0", "", t0, "zero", "default")) +
                line(prompt("u1", "u0", t1, "one")) +
                line(prompt("u2", "u1", t2, "two", "plan")) +
                line(prompt("u3", "u2", UtcTime{t2.seconds, 1}, "three")));
  struct Case {
    const char* name;
    TimeFilter filter;
    std::vector<std::string> kept;
  };
  const Case kCases[] = {
      {"none", {}, {"user:zero", "user:one", "user:two", "user:three"}},
      {"since is inclusive", {t1, std::nullopt}, {"user:one", "user:two", "user:three"}},
      {"before is exclusive", {std::nullopt, t1}, {"user:zero"}},
      {"nanoseconds count", {std::nullopt, UtcTime{t2.seconds, 1}},
       {"user:zero", "user:one", "user:two"}},
      {"both", {t1, t2}, {"user:one"}},
      {"empty window", {t2, t1}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParsedSession s = parse(c.filter);
    EXPECT_EQ(contents(s), c.kept);
    // The last prompt with a mode, from the whole file, window or not.
    EXPECT_EQ(s.permission_mode, "plan");
  }
}

// An unanswered prompt counts as ongoing only while the file is fresh, that is, when now equals
// its mtime. An answered turn is done even when fresh. A background command keeps the session
// ongoing a day later, until a user entry reports "Background command 1 completed".
TEST_F(ParseSessionTest, OngoingFollowsTheMainSessionRule) {
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  const std::string asked = line(prompt("u1", "", t, "go"));
  const std::string answered =
      asked + line(answer("a1", "u1", t, {text_block("Done.")}));
  const nlohmann::json bash = {{"type", "tool_use"},
                               {"id", "b1"},
                               {"name", "Bash"},
                               {"input", {{"command", "make"}}}};
  // The result announcing background ID 1 is what the later completion prompt matches. a3 answers
  // after it, so only the background job can keep the session going.
  const std::string background =
      answered + line(answer("a2", "a1", t, {bash}, "tool_use")) +
      line(tool_result("r1", "a2", t, "b1", "Command running in background with ID: 1")) +
      line(answer("a3", "r1", t, {text_block("Started.")}));
  struct Case {
    const char* name;
    std::string content;
    UtcTime now;
    bool ongoing;
  };
  const Case kCases[] = {
      {"waiting, file written just now", asked, kFileTime, true},
      {"waiting, file a day old", asked, kLater, false},
      {"answered, file written just now", answered, kFileTime, false},
      {"background command still running, file a day old", background, kLater, true},
      {"background command reported finished", background +
           line(prompt("n1", "a3", t, "<bash-stdout>Background command 1 completed</bash-stdout>")),
       kLater, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_session(c.content);
    EXPECT_EQ(parse({}, c.now).ongoing, c.ongoing);
  }
}

TEST_F(ParseSessionTest, ReadsTheConversationLikeTheSessionFileReader) {
  // Everything the line reading and the branch filter deal with, in one file:
  // CR LF endings, blank and broken lines, a line that is not UTF-8, Unicode
  // white space around a line, a rewound prompt, entries and attachments off
  // the branch, a compaction, sidechains, repeated summaries and a last line
  // that is still being written.
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  const nlohmann::json hook_on_branch = {
      {"type", "attachment"}, {"uuid", "h1"}, {"parentUuid", "a-old"}, {"timestamp", iso(t)},
      {"attachment", {{"hookEvent", "PostToolUse"}, {"hookName", "fmt"}, {"stderr", "warn"}}}};
  nlohmann::json hook_on_branch2 = hook_on_branch;
  hook_on_branch2["uuid"] = "h2";
  hook_on_branch2["parentUuid"] = "u1";
  nlohmann::json sidechain = prompt("sc", "u1", t, "side");
  sidechain["isSidechain"] = true;
  nlohmann::json compact = prompt("c1", "", t, "Compacted history");
  compact["isCompactSummary"] = true;
  compact["logicalParentUuid"] = "a1";
  const auto summary = [&](const std::string& text, const std::string& team) {
    return nlohmann::json{{"type", "summary"}, {"summary", text}, {"leafUuid", "a2"},
                          {"teamName", team}, {"timestamp", iso(t)}};
  };
  std::string file;
  file += line(prompt("u1", "", t, "first", "default"));
  file += "   \r\n";
  file += "not json\n";
  file += line(answer("a-old", "u1", t, {text_block("old answer")}));
  file += hook_on_branch.dump() + "\r\n";
  // The message value is a byte that is not valid UTF-8. The reference reader and parse must treat
  // this line alike.
  file += "{\"type\":\"user\",\"uuid\":\"bad\",\"message\":\"\xff\"}\n";
  // Unicode white space before the JSON, which the conversation reader trims away.
  file += "\xc2\xa0" + line(answer("a1", "u1", t, {text_block("new answer")}));
  file += line(hook_on_branch2);
  file += line(prompt("u-old", "a1", t, "rewound"));
  file += line(answer("a-gone", "u-old", t, {text_block("answer to the rewound prompt")}));
  file += line(sidechain);
  // A summary followed by Unicode white space. The two identical summaries below and the one with
  // a team name test how repeats are handled.
  file += summary("Work", "").dump() + "\xe3\x80\x80\n";
  file += line(compact);
  file += line(summary("Work", ""));
  file += line(summary("Work", "team"));
  file += line(prompt("u2", "c1", t, "second", "plan"));
  file += line(answer("a2", "u2", t, {text_block("second answer")}));
  // u1 reuses the uuid of the first prompt. The expectations keep it and the answer a9 hanging off
  // it.
  file += line(prompt("u1", "a2", t, "repeated uuid"));
  file += line(answer("a9", "u1", t, {text_block("dangling")}));
  // Cut at 40 characters with no line feed, like a line the agent is still writing.
  file += line(prompt("u3", "a2", t, "half written")).substr(0, 40);
  write_session(file);

  // The reference: the whole entries, then the classifier and the builders.
  Result<std::vector<Entry>> entries = read_session_entries(session_.string());
  ASSERT_TRUE(entries.ok());
  std::vector<ClassifiedItem> items;
  for (const Entry& e : *entries) {
    if (std::optional<ClassifiedItem> item = classify_entry(e)) items.push_back(std::move(*item));
  }
  std::string expected;
  // The reference passes no subagent index, no colours and an empty StringSet, with the same
  // kLater clock that parse() uses.
  write_display_messages_json(&expected, build_display_messages(build_chunks(items), {}, {},
                                                                StringSet{}, kLater));

  const ParsedSession s = parse();
  std::string got;
  write_display_messages_json(&got, s.messages);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(s.permission_mode, "plan");
  // The first answer hangs off the branch without a new prompt and stays,
  // as does the answer on the repeated uuid; the rewound prompt goes.
  EXPECT_EQ(contents(s), (std::vector<std::string>{
                             "user:first", "corvin:old answer\nnew answer", "compact:Work",
                             "compact:Compacted history", "compact:Work", "user:second",
                             "corvin:second answer", "user:repeated uuid", "corvin:dangling"}));
}

TEST_F(ParseSessionTest, SubagentLinksFromTheOneReadingMatchASecondReading) {
  // The session's tool results name the agents their calls started; parse
  // reads them on its one pass over the file, where the link scan on its own
  // reads the file again, untrimmed and with a half-written last line. Every
  // case of that scan is here, each with its own subagent. The same for the
  // skill-progress lines of the transcripts, which parse takes while reading
  // the transcripts and the scan on its own reads again.
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  std::vector<nlohmann::json> calls;
  // Twelve Task calls, t1 to t12, all in one answer. Each is a candidate for a subagent link.
  for (int i = 1; i <= 12; ++i) {
    std::string id = "t";
    id += std::to_string(i);
    calls.push_back({{"type", "tool_use"},
                     {"id", id},
                     {"name", "Task"},
                     {"input", {{"description", id}, {"prompt", "p"}}}});
  }
  // A tool-result entry that names its call in sourceToolUseID and carries the link fields in
  // toolUseResult. content defaults to an empty array, so only r4 has tool_result blocks.
  const auto result = [&](const std::string& uuid, const std::string& parent,
                          const std::string& source, nlohmann::json tool_result_value,
                          nlohmann::json content = nlohmann::json::array()) {
    return nlohmann::json{{"type", "user"},
                          {"uuid", uuid},
                          {"parentUuid", parent},
                          {"timestamp", iso(t)},
                          {"sourceToolUseID", source},
                          {"toolUseResult", std::move(tool_result_value)},
                          {"message", {{"role", "user"}, {"content", std::move(content)}}}}
        .dump();
  };
  std::string file;
  file += line(prompt("u1", "", t, "start"));
  file += line(answer("a1", "u1", t, calls, "tool_use"));
  // Both key spellings are present, and the expected map gives t1 to camel, the agentId value.
  file += result("r1", "a1", "t1", {{"agentId", "camel"}, {"agent_id", "snake"}}) + "\n";
  file += result("r2", "r1", "t2", {{"agentId", nullptr}, {"agent_id", "nulled"}, {"color", "red"}}) +
          "\n";
  file += result("r3", "r2", "t3", {{"agentId", ""}, {"agent_id", "emptied"}}) + "\n";
  // An empty sourceToolUseID. The expected map ties blocks to t4, the tool_use_id of the second
  // block, because the first block has none. Its colour, green, follows the same call.
  file += result("r4", "r3", "", {{"agentId", "blocks"}, {"color", "green"}},
                 {{{"type", "tool_result"}, {"content", "x"}},
                  {{"type", "tool_result"}, {"tool_use_id", "t4"}}}) +
          "\n";
  file += result("r5", "r4", "t5", {{"color", "blue"}}) + "\n";
  file += result("r6", "r5", "t6", {{"agentId", "twice"}}) + "\n";
  // rx hangs off a1 on an abandoned branch, yet the expected map still links offbranch to t10.
  file += result("rx", "a1", "t10", {{"agentId", "offbranch"}}) + "\n";  // abandoned
  // A second result naming "twice". The expected map gives twice to t7, and t6 goes to nulled
  // instead.
  file += result("r7", "r6", "t7", {{"agentId", "twice"}, {"color", "cyan"}}) + "\n";
  // White space other than JSON's around a line: the conversation reads the
  // line, a reading of the untrimmed line does not.
  file += "\xc2\xa0";
  file += result("r8", "r7", "t8", {{"agentId", "spaced"}, {"color", "pink"}}) + "\n";
  file += "\x0b";
  file += result("r9", "r8", "t9", {{"agentId", "vt"}}) + "\n";
  // A CR LF ending. The expected map still links crlf to t12.
  file += result("r12", "r9", "t12", {{"agentId", "crlf"}}) + "\r\n";
  // The last line has no line feed, and tail is still expected on t11 with colour orange.
  file += result("r11", "r12", "t11", {{"agentId", "tail"}, {"color", "orange"}});  // no line feed
  write_session(file);
  const char* const agents[] = {"camel", "snake", "nulled",    "emptied", "blocks", "twice",
                                "spaced", "vt",   "offbranch", "tail",    "crlf"};
  // A skill_progress line inside a transcript, naming an agent and, in parentToolUseID, the call
  // it belongs to.
  const auto progress = [](const std::string& agent, const std::string& parent) {
    return nlohmann::json{{"type", "progress"},
                          {"uuid", "g"},
                          {"data", {{"type", "skill_progress"}, {"agentId", agent}}},
                          {"parentToolUseID", parent}}
        .dump();
  };
  // In list order: camel's file links snake (its first line for an agent
  // wins); snake's cannot move camel, linked by a tool result, and links
  // nulled on its half-written last line; emptied's comes too late for
  // nulled.
  std::map<std::string, std::string> progress_lines = {
      {"camel", progress("snake", "t9") + "\n" + progress("snake", "t3") + "\n"},
      {"snake", progress("camel", "t5") + "\r\n" + progress("nulled", "t6")},
      {"emptied", "{\"skill_progress\":\"\xff\"}\n" + progress("nulled", "t2") + "\n"},
  };
  // Each transcript's prompt starts one minute after the one before, in list order from 11:00. The
  // orphan rows get distinct start times that way.
  int minute = 0;
  for (const char* agent : agents) {
    const fs::path path =
        session_.parent_path() / "s1" / "subagents" / (std::string("agent-") + agent + ".jsonl");
    // Agents without progress lines get an empty string from operator[], so their transcript is
    // the prompt alone.
    write(path, line(prompt("p", "", at(2025, 3, 1, 11, minute++, 0), std::string("work ") + agent)) +
                    progress_lines[agent]);
  }

  // The reference: each step on its own, the link scan reading the file
  // itself.
  Result<std::vector<Entry>> entries = read_session_entries(session_.string());
  ASSERT_TRUE(entries.ok());
  std::vector<ClassifiedItem> items;
  for (const Entry& e : *entries) {
    if (std::optional<ClassifiedItem> item = classify_entry(e)) items.push_back(std::move(*item));
  }
  std::vector<Chunk> chunks = build_chunks(items);
  LoadedSubagents loaded = load_subagents(session_.string(), chunks);
  // Unlinked subagents become orphan rows in the chunks before the display messages are built,
  // matching what parse does on its own.
  add_orphan_rows(&chunks, &loaded.processes);
  std::string expected;
  write_display_messages_json(
      &expected, build_display_messages(chunks, build_subagent_index(loaded.processes),
                                        loaded.tool_use_colors, StringSet{}, kLater));

  const ParsedSession s = parse();
  std::string got;
  write_display_messages_json(&got, s.messages);
  EXPECT_EQ(got, expected);

  // The fixture does test something: which agent each call got, and colours.
  ASSERT_EQ(s.messages.size(), 2u);
  std::map<std::string, std::string> agent_of;
  std::map<std::string, std::string> color_of;
  for (const DisplayItem& item : s.messages[1].items()) {
    if (item.item_type() != "Subagent") continue;
    agent_of[item.id()] = item.agent_id();
    color_of[item.id()] = item.team_color();
  }
  EXPECT_EQ(agent_of, (std::map<std::string, std::string>{
                          {"t1", "camel"}, {"t2", "emptied"}, {"t3", "spaced"}, {"t4", "blocks"},
                          {"t5", "vt"}, {"t6", "nulled"}, {"t7", "twice"}, {"t8", ""},
                          {"t9", "snake"}, {"t10", "offbranch"}, {"t11", "tail"}, {"t12", "crlf"}}));
  EXPECT_EQ(color_of["t4"], "green");
  EXPECT_EQ(color_of["t7"], "cyan");
  EXPECT_EQ(color_of["t11"], "orange");
}

// A Bash call block whose input holds only the command.
nlohmann::json tool_use(const std::string& id, const std::string& command) {
  return {{"type", "tool_use"}, {"id", id}, {"name", "Bash"}, {"input", {{"command", command}}}};
}

// A line of subagent a7's transcript: the agent marks every entry of a
// subagent's transcript as a sidechain and names the agent in each.
std::string a7_line(nlohmann::json j) {
  j["isSidechain"] = true;
  j["agentId"] = "a7";
  return line(j);
}

// Subagent a7's transcript: asked to look around, it runs ls and finds it.
std::string a7_transcript(UtcTime t) {
  // Prompt, call, result and answer, all as a7 sidechain entries. Nested under a spawn, the test
  // expects it as a subagent with 2 messages; opened alone, it shows as three lines.
  return a7_line(prompt("s1", "", t, "Look around")) +
         a7_line(answer("s2", "s1", t, {tool_use("b1", "ls")}, "tool_use")) +
         a7_line(tool_result("s3", "s2", t, "b1", "src")) +
         a7_line(answer("s4", "s3", t, {text_block("Found it.")}));
}

// A session whose call t1 starts subagent a7 and takes its result.
std::string a7_spawning_session(UtcTime t) {
  // Call t1 spawns the subagent. The result's toolUseResult names agent a7, which is the link
  // parse follows to a7's transcript.
  nlohmann::json spawn = {{"type", "tool_use"},
                          {"id", "t1"},
                          {"name", "Task"},
                          {"input", {{"description", "Survey"}, {"prompt", "Look around"}}}};
  nlohmann::json result = tool_result("r1", "a1", t, "t1", "Found it.");
  result["toolUseResult"] = {{"agentId", "a7"}, {"status", "completed"}};
  return line(prompt("u1", "", t, "go")) + line(answer("a1", "u1", t, {spawn}, "tool_use")) +
         line(result);
}

// One of several entries the agent writes for one message, one per call.
nlohmann::json call(const std::string& uuid, const std::string& parent, UtcTime t,
                    const std::string& message_id, const std::string& call_id) {
  nlohmann::json j = answer(uuid, parent, t, {tool_use(call_id, "echo " + call_id)}, "tool_use");
  // Entries sharing message.id belong to one model message. The expectations show their calls c1
  // to c3 under a single Corvin message.
  j["message"]["id"] = message_id;
  return j;
}

// A PreToolUse progress entry for the hook named Bash. The tests expect it as a "hook Bash" item.
nlohmann::json hook_progress(const std::string& uuid, const std::string& parent, UtcTime t) {
  return {{"type", "progress"},
          {"uuid", uuid},
          {"parentUuid", parent},
          {"timestamp", iso(t)},
          {"data", {{"type", "hook_progress"}, {"hookEvent", "PreToolUse"}, {"hookName", "Bash"}}}};
}

// A summary with no timestamp that names, in leafUuid, the entry it follows.
nlohmann::json title(const std::string& text, const std::string& leaf) {
  return {{"type", "summary"}, {"summary", text}, {"leafUuid", leaf}};
}

// A system entry of subtype local_command. Its content holds either the command tags or a stdout
// tag.
nlohmann::json local_command(const std::string& uuid, const std::string& parent, UtcTime t,
                             const std::string& content) {
  return {{"type", "system"},    {"subtype", "local_command"},
          {"uuid", uuid},        {"parentUuid", parent},
          {"timestamp", iso(t)}, {"content", content},
          {"level", "info"},     {"isMeta", false}};
}

// What a reader sees: each message as role and text, each call of an agent
// turn with its result, each subagent with its number of messages.
std::vector<std::string> shown(const ParsedSession& s) {
  std::vector<std::string> out;
  for (const DisplayMessage& m : s.messages) {
    out.push_back(std::string(m.role_text()) + ":" + m.content);
    for (const DisplayItem& item : m.items()) {
      if (item.type == ItemType::ToolCall) {
        // An unanswered call shows an empty result, as in "b1 -> ".
        out.push_back("  " + item.id() + " -> " + std::string(item.tool_result()));
      }
      if (item.type == ItemType::HookEvent) out.push_back("  hook " + std::string(item.hook_name()));
      if (item.type == ItemType::Subagent) {
        out.push_back("  agent " + std::string(item.agent_id()) + " with " +
                      std::to_string(item.subagent_messages.size()) + " messages");
      }
    }
  }
  return out;
}

TEST_F(ParseSessionTest, ShowsEverythingTheAgentWritesForAMessage) {
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  const UtcTime t1 = at(2025, 3, 1, 10, 0, 1);
  const UtcTime t2 = at(2025, 3, 1, 10, 0, 2);
  const std::string start = line(prompt("u1", "", t, "go"));
  // One message with three calls: an entry per call, each the child of the
  // one before, each result the child of its own call.
  const std::string three_calls =
      start + line(call("a1", "u1", t, "m1", "c1")) + line(call("a2", "a1", t, "m1", "c2")) +
      line(call("a3", "a2", t, "m1", "c3")) + line(tool_result("r1", "a1", t1, "c1", "one")) +
      line(tool_result("r2", "a2", t1, "c2", "two")) +
      line(tool_result("r3", "a3", t1, "c3", "three"));
  // The final answer a9 at t2. Parenting it on r3 or on r1 must show all three calls either way.
  const auto done = [&](const std::string& parent) {
    return line(answer("a9", parent, t2, {text_block("All done.")}));
  };
  const std::vector<std::string> all_three = {"user:go", "corvin:All done.", "  c1 -> one",
                                              "  c2 -> two", "  c3 -> three"};
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> shown;
  };
  // Cases in order: the parent of the final answer, a hook run between calls, a rewound prompt
  // dropped with its call and result, a chain whose root is not on the branch, titles of this and
  // of other sessions, and a slash command whose empty stdout shows nothing.
  const Case kCases[] = {
      {"goes on from the last result", three_calls + done("r3"), all_three},
      {"goes on from the first result", three_calls + done("r1"), all_three},
      {"a later call hangs off a hook run",
       start + line(call("a1", "u1", t, "m1", "c1")) + line(hook_progress("p1", "a1", t)) +
           line(call("a2", "p1", t, "m1", "c2")) + line(tool_result("r1", "a1", t1, "c1", "one")) +
           line(tool_result("r2", "a2", t1, "c2", "two")) + done("r1"),
       {"user:go", "corvin:All done.", "  c1 -> one", "  hook Bash", "  c2 -> two"}},
      {"a rewound prompt goes with everything after it",
       start + line(answer("a1", "u1", t, {text_block("ok")})) +
           line(prompt("u2", "a1", t1, "old question")) + line(call("a2", "u2", t1, "m2", "c1")) +
           line(tool_result("r1", "a2", t1, "c1", "old")) +
           line(prompt("u3", "a1", t2, "new question")) +
           line(answer("a3", "u3", t2, {text_block("new answer")})),
       {"user:go", "corvin:ok", "user:new question", "corvin:new answer"}},
      {"a chain that never reaches the branch stays out",
       start + line(call("x1", "elsewhere", t1, "m2", "c1")) +
           line(tool_result("x2", "x1", t1, "c1", "lost")) +
           line(answer("a1", "u1", t, {text_block("ok")})),
       {"user:go", "corvin:ok"}},
      {"the conversation goes on after its title",
       start + line(answer("a1", "u1", t, {text_block("first")})) + line(title("Greeting", "a1")) +
           line(prompt("u2", "a1", t1, "more")) +
           line(answer("a2", "u2", t2, {text_block("second")})),
       {"user:go", "corvin:first", "compact:Greeting", "user:more", "corvin:second"}},
      {"titles of other sessions show nothing",
       line(title("Elsewhere", "x-1")) + start + line(title("Other", "x-2")) +
           line(answer("a1", "u1", t, {text_block("ok")})) + line(title("Last", "x-3")),
       {"user:go", "corvin:ok"}},
      {"a slash command of the dialog and its output",
       start + line(answer("a1", "u1", t, {text_block("ok")})) +
           line(local_command("s1", "a1", t1,
                              "<command-name>/model</command-name>\n"
                              "<command-message>model</command-message>\n"
                              "<command-args></command-args>")) +
           line(local_command("s2", "s1", t1,
                              "<local-command-stdout>Set model to opal</local-command-stdout>")) +
           line(local_command("s3", "s2", t1, "<local-command-stdout></local-command-stdout>")),
       {"user:go", "corvin:ok", "user:/model", "system:Set model to opal"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same session path is overwritten for every case.
    write_session(c.content);
    EXPECT_EQ(shown(parse()), c.shown);
  }
}

// The title has no timestamp. With hook sorting it takes a1's time, 10:07:00, so it stays after
// "ok". The hook at 10:05 lands among the items of that Corvin message.
TEST_F(ParseSessionTest, TitleWithoutATimeTakesTheTimeOfItsLeaf) {
  write_session(line(prompt("u1", "", at(2025, 3, 1, 10, 0, 0), "go")) +
                line(answer("a1", "u1", at(2025, 3, 1, 10, 7, 0), {text_block("ok")})) +
                line(title("Greeting", "a1")) +
                line(prompt("u2", "a1", at(2025, 3, 1, 10, 10, 0), "more")) +
                line(answer("a2", "u2", at(2025, 3, 1, 10, 11, 0), {text_block("second")})));
  write_debug_log("2025-03-01T10:05:00.000Z [DEBUG] Hook PreToolUse:Bash (PreToolUse) success:\n");
  // With a hook from the log, items are put in time order: the title keeps
  // its place after the answer it names, not at the time of reading.
  const ParsedSession s = parse();
  EXPECT_EQ(shown(s), (std::vector<std::string>{"user:go", "corvin:ok", "  hook Bash",
                                                "compact:Greeting", "user:more", "corvin:second"}));
  // messages[2] is the title, stamped with its leaf a1's time.
  EXPECT_EQ(s.messages[2].timestamp, "2025-03-01 10:07:00");
}

TEST_F(ParseSessionTest, SubagentTranscriptsShowTheirSidechainEntries) {
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  write_session(a7_spawning_session(t));
  const fs::path folder = session_.parent_path() / "s1" / "subagents";
  write(folder / "agent-a7.jsonl", a7_transcript(t));
  // The agent's own compaction helper writes its transcript beside them.
  write(folder / "agent-acompact-9f2.jsonl",
        a7_line(prompt("k1", "", t, "Summarize the conversation")) +
            a7_line(answer("k2", "k1", t, {text_block("Summary")})));

  // Only a7's row is expected. The acompact transcript adds no row, not even an orphan.
  EXPECT_EQ(shown(parse()),
            (std::vector<std::string>{"user:go", "corvin:", "  agent a7 with 2 messages"}));
}

// A queue-operation line. Empty content is left out, which is how the "remove" lines here are
// written.
nlohmann::json queued(UtcTime t, const std::string& operation, const std::string& content) {
  nlohmann::json j = {{"type", "queue-operation"}, {"operation", operation},
                      {"timestamp", iso(t)}, {"sessionId", "s1"}};
  if (!content.empty()) j["content"] = content;
  return j;
}

// Layouts the agent writes beyond one session file with its "subagents"
// folder: a subagent's transcript opened on its own, subagent transcripts
// beside the session (older versions), prompts queued while the agent works.
TEST_F(ParseSessionTest, LayoutsTheAgentWritesShowTheirContent) {
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  // plus(n) is n whole seconds after t, with zero nanoseconds.
  const auto plus = [&](int seconds) { return UtcTime{t.seconds + seconds, 0}; };
  const std::string agent = a7_transcript(t);
  const std::string spawning = a7_spawning_session(t);
  // beside is where older layouts put a subagent transcript; in_folder is the s1/subagents
  // location.
  const std::string beside = (session_.parent_path() / "agent-a7.jsonl").string();
  const std::string in_folder = (session_.parent_path() / "s1" / "subagents" / "agent-a7.jsonl").string();
  const std::string call = line(prompt("u1", "", t, "go")) +
                           line(answer("a1", "u1", plus(1), {tool_use("b1", "ls")}, "tool_use"));

  struct Case {
    const char* name;
    std::string session;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::vector<std::string> shown;
  };
  // Expected in the queued cases: the "enqueue" prompt is shown after b1's result even though it
  // comes earlier in the file. A task notification and a prompt that is only white space show
  // nothing. "and tests " with its trailing space does not show, since the later real prompt "and
  // tests" stands for it.
  const Case cases[] = {
      {"a subagent's transcript on its own", agent, {},
       {"user:Look around", "corvin:Found it.", "  b1 -> src"}},
      {"one entry of its own: sidechains stay hidden",
       line(prompt("m1", "", t, "mine")) + agent, {}, {"user:mine"}},
      {"transcript beside the session, named by a tool result", spawning, {{beside, agent}},
       {"user:go", "corvin:", "  agent a7 with 2 messages"}},
      {"the subagents folder wins", spawning,
       {{beside, a7_line(prompt("s1", "", t, "Old"))}, {in_folder, agent}},
       {"user:go", "corvin:", "  agent a7 with 2 messages"}},
      {"a transcript beside that no result names is not read", call,
       {{(session_.parent_path() / "agent-a8.jsonl").string(), agent}},
       {"user:go", "corvin:", "  b1 -> "}},
      {"queued prompt placed at its time",
       call + line(queued(plus(5), "enqueue", "check again")) +
           line(tool_result("r1", "a1", plus(2), "b1", "src")) +
           line(queued(plus(6), "remove", "")) +
           line(answer("a2", "r1", plus(7), {text_block("done")})),
       {},
       {"user:go", "corvin:", "  b1 -> src", "user:check again", "corvin:done"}},
      {"queued prompts that are none, or come again",
       call + line(tool_result("r1", "a1", plus(2), "b1", "src")) +
           line(queued(plus(3), "enqueue", "<task-notification>done</task-notification>")) +
           line(queued(plus(3), "enqueue", " \n ")) +
           line(queued(plus(4), "enqueue", "go")) +
           line(queued(plus(4), "enqueue", "and tests ")) +
           line(answer("a2", "r1", plus(5), {text_block("done")})) +
           line(prompt("u2", "a2", plus(8), "and tests")),
       {},
       {"user:go", "corvin:", "  b1 -> src", "user:go", "corvin:done", "user:and tests"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case starts without the previous case's transcripts. The error_code overload reports
    // failure instead of throwing.
    fs::remove_all(session_.parent_path(), ec);
    write_session(c.session);
    for (const auto& [path, content] : c.files) write(path, content);
    EXPECT_EQ(shown(parse()), c.shown);
  }
}

// A progress line the agent writes while a call runs; it shows nothing.
nlohmann::json tool_progress(const std::string& uuid, const std::string& parent, UtcTime t,
                             const std::string& call_id) {
  return {{"type", "progress"},
          {"uuid", uuid},
          {"parentUuid", parent},
          {"timestamp", iso(t)},
          {"toolUseID", call_id},
          {"data", {{"type", "bash_progress"}, {"output", "working"}}}};
}

// A prompt typed while the agent works goes to the model where the agent
// delivered it: with the result its "remove" line follows, or else after the
// results of the calls open at its time; never between a call and its
// result. A queued command the agent then writes as command entries shows
// once, where those stand.
TEST_F(ParseSessionTest, QueuedPromptsGoWhereTheAgentDeliveredThem) {
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  const auto plus = [&](int seconds) { return UtcTime{t.seconds + seconds, 0}; };
  const std::string start = line(prompt("u1", "", t, "go"));
  const std::string one_call =
      start + line(answer("a1", "u1", plus(1), {tool_use("b1", "sleep 80")}, "tool_use"));
  // Two entries of message m1, one call each, so two calls are open at once.
  const std::string two_calls = start + line(call("a1", "u1", plus(1), "m1", "b1")) +
                                line(call("a2", "a1", plus(1), "m1", "b2"));
  // Enqueued at +5, then progress for b1 at +6, so b1 is still open when the prompt is typed.
  const std::string typed = line(queued(plus(5), "enqueue", "check again")) +
                            line(tool_progress("p1", "a1", plus(6), "b1"));
  // The result of b1 arrives at +80, which is 10:01:20.
  const std::string result = line(tool_result("r1", "a1", plus(80), "b1", "src"));
  const std::string removed = line(queued(plus(81), "remove", ""));
  const std::string done = line(answer("a3", "r1", plus(85), {text_block("done")}));
  const std::string command =
      "<command-name>/mcp</command-name>\n<command-message>mcp</command-message>\n"
      "<command-args></command-args>";
  const std::string output = "<local-command-stdout>No servers</local-command-stdout>";
  const std::vector<std::string> after_result = {"user:go", "corvin:", "  b1 -> src",
                                                 "user:check again", "corvin:done"};

  struct Case {
    const char* name;
    std::string session;
    bool hook_log;  // the debug log has a hook run, so items are put in time order
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"handed over with the result", one_call + typed + result + removed + done, false,
       after_result},
      {"handed over, with hooks from the log", one_call + typed + result + removed + done, true,
       {"user:go", "corvin:", "  b1 -> src", "  hook Bash", "user:check again", "corvin:done"}},
      {"no remove line: after the call open at its time", one_call + typed + result + done,
       false, after_result},
      {"the remove line follows one of two results: after both",
       two_calls + typed + result + removed +
           line(tool_result("r2", "a2", plus(82), "b2", "two")) + done,
       false,
       {"user:go", "corvin:", "  b1 -> src", "  b2 -> two", "user:check again", "corvin:done"}},
      {"no remove line, two calls open", two_calls + typed + result +
                                             line(tool_result("r2", "a2", plus(82), "b2", "two")) +
                                             done,
       false,
       {"user:go", "corvin:", "  b1 -> src", "  b2 -> two", "user:check again", "corvin:done"}},
      {"a call never answered holds nothing back",
       one_call + typed + line(answer("a3", "a1", plus(85), {text_block("done")})), false,
       {"user:go", "corvin:", "  b1 -> ", "user:check again", "corvin:done"}},
      {"a queued command run as a user entry with its output",
       one_call + line(queued(plus(5), "enqueue", "/mcp")) + result + removed +
           line(prompt("c1", "r1", plus(86), command)) +
           line(prompt("c2", "c1", plus(86), output)) +
           line(local_command("c3", "c2", plus(86), output)),
       false,
       {"user:go", "corvin:", "  b1 -> src", "user:/mcp", "system:No servers",
        "system:No servers"}},
      {"a queued command run as a local command entry",
       one_call + line(queued(plus(5), "enqueue", "/mcp")) + result + removed +
           line(local_command("c1", "r1", plus(86), command)) +
           line(local_command("c2", "c1", plus(86), output)),
       false, {"user:go", "corvin:", "  b1 -> src", "user:/mcp", "system:No servers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The whole temporary folder is removed, home included, so the hook-log case leaves no debug
    // log for later cases.
    fs::remove_all(dir_.path(), ec);
    write_session(c.session);
    if (c.hook_log) {
      // The hook at 10:01:19 is one second before b1's result. The expected order still puts it
      // after "b1 -> src".
      write_debug_log(
          "2025-03-01T10:01:19.000Z [DEBUG] Hook PreToolUse:Bash (PreToolUse) success:\n");
    }
    const ParsedSession s = parse();
    EXPECT_EQ(shown(s), c.shown);
    // When b1 got its result, the queued prompt must not be dated before it. The check compares
    // fixed-width, zero-padded text, where string order is time order.
    const bool answered = std::count(c.shown.begin(), c.shown.end(), "  b1 -> src") != 0;
    for (const DisplayMessage& m : s.messages) {
      // Delivered with the result, it shows no time before it.
      if (answered && m.content == "check again") {
        EXPECT_GE(m.timestamp.view(), "2025-03-01 10:01:20");
      }
    }
  }
}

// What real disks hold where a transcript or a file it names is expected.
enum class Special { kPipe, kFolder, kZeroDevice, kRandomDevice, kDanglingLink };

struct SpecialCase {
  const char* name;
  Special kind;
  const char* error;  // what opening it as the session file answers
};

// A dangling link fails like a missing file. The pipe, the folder and the device links are refused
// with "not a regular file".
constexpr SpecialCase kSpecials[] = {
    {"pipe", Special::kPipe, "not a regular file"},
    {"folder", Special::kFolder, "not a regular file"},
    {"link to /dev/zero", Special::kZeroDevice, "not a regular file"},
    {"link to /dev/urandom", Special::kRandomDevice, "not a regular file"},
    {"dangling link", Special::kDanglingLink, "No such file or directory (os error 2)"},
};

// Creates the parent folders first, then the special file at path. A failing mkfifo ends only this
// helper through ASSERT_EQ.
void make_special(Special kind, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Special::kPipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      return;
    case Special::kFolder:
      fs::create_directory(path);
      return;
    case Special::kZeroDevice:
      fs::create_symlink("/dev/zero", path);
      return;
    case Special::kRandomDevice:
      fs::create_symlink("/dev/urandom", path);
      return;
    case Special::kDanglingLink:
      // The link target "nowhere" is never created, so following the link fails.
      fs::create_symlink(path.parent_path() / "nowhere", path);
      return;
  }
}

// Opening a FIFO for reading waits for a writer, and /dev/zero never ends. The expected errors
// show both readers refuse such paths before reading, and with identical text.
TEST_F(ParseSessionTest, SessionPathThatIsNoRegularFileIsAnsweredAtOnce) {
  for (const SpecialCase& c : kSpecials) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made. This overload throws on failure.
    fs::remove_all(session_.parent_path());
    make_special(c.kind, session_);
    const Result<ParsedSession> parsed = parse_session(session_.string(), {}, kLater);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "opening " + session_.string() + ": " + c.error);
    const Result<std::vector<Entry>> entries = read_session_entries(session_.string());
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), parsed.error());
  }
}

TEST_F(ParseSessionTest, FilesThatAreNoRegularFilesAreSkippedAlone) {
  // In every place a session names or finds a file: a subagent transcript, a
  // teammate transcript, a subagent's metadata, a persisted tool output and
  // the debug log. Nothing hangs, and what is readable still shows.
  const UtcTime t = at(2025, 3, 1, 10, 0, 0);
  const fs::path project = session_.parent_path();
  const fs::path saved = dir_.path() / "saved" / "output.txt";
  // A Task call with a name and a team, looked up as a teammate transcript, here mate.jsonl in the
  // project folder.
  const nlohmann::json spawn = {{"type", "tool_use"},
                                {"id", "t1"},
                                {"name", "Task"},
                                {"input", {{"name", "mate"}, {"team_name", "crew"}, {"prompt", "p"}}}};
  // Points the result of b1 at a saved output file. With that file unreadable, the result text
  // itself is expected as shown.
  const std::string persisted =
      "<persisted-output>\nFull output saved to: " + saved.string() + "\n</persisted-output>";
  const std::string session = line(prompt("u1", "", t, "go")) +
                              line(answer("a1", "u1", t, {spawn, tool_use("b1", "ls")}, "tool_use")) +
                              line(tool_result("r1", "a1", t, "b1", persisted));
  nlohmann::json teammate = prompt("m1", "", t, "hello");
  teammate["agentName"] = "mate";
  teammate["teamName"] = "crew";
  for (const SpecialCase& c : kSpecials) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project);
    fs::remove_all(saved.parent_path());
    fs::remove_all(home_dir_);
    write_session(session);
    const fs::path agents = project / "s1" / "subagents";
    write(agents / "agent-good.jsonl", line(prompt("g1", "", t, "Still here")));
    make_special(c.kind, agents / "agent-bad.jsonl");
    // Even with its metadata file unreadable, agent "good" still shows with its one message.
    make_special(c.kind, agents / "agent-good.meta.json");
    make_special(c.kind, project / "mate.jsonl");
    make_special(c.kind, saved);
    // The debug log itself is a special file in every case, and no hook items are expected.
    make_special(c.kind, fs::path(home_dir_) / ".corvin" / "debug" / "s1.txt");

    const ParsedSession s = parse();
    // The spawn finds no teammate; the good subagent shows as an orphan.
    EXPECT_EQ(shown(s), (std::vector<std::string>{"user:go", "corvin:", "  agent  with 0 messages",
                                                  "  b1 -> " + persisted,
                                                  "  agent good with 1 messages"}));
  }
}

// The golden session: a conversation with a Read call, a subagent, a team
// with a teammate and a task, a shell error, a compaction, a rewound prompt,
// a repeated summary, an unlinked subagent and hooks from the debug log.
// Set SKRIVO_UPDATE_GOLDEN=1 to rewrite the expected file, then read it.
TEST_F(ParseSessionTest, GoldenSession) {
  const fs::path golden = fs::path(SKRIVO_SOURCE_DIR) / "tests" / "parser" / "golden";
  // Copies the checked-in project and home trees into the temporary folder, so the golden run
  // reads no real home.
  fs::copy(golden / "project", dir_.path() / "project", fs::copy_options::recursive);
  fs::copy(golden / "home", home_dir_, fs::copy_options::recursive);
  // Every copied file gets the old time, so the ongoing flag and freshness do not depend on when
  // the files were copied.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (e.is_regular_file()) set_mtime(e.path(), kFileTime);
  }
  const fs::path session = dir_.path() / "project" / "7f3a-golden.jsonl";
  const Result<ParsedSession> s = parse_session(session.string(), {}, kLater);
  ASSERT_TRUE(s.ok()) << s.error();

  std::string messages;
  write_display_messages_json(&messages, s->messages);
  // ordered_json keeps insertion order, so the written file has stable key order and readable
  // diffs.
  nlohmann::ordered_json j;
  j["messages"] = nlohmann::ordered_json::parse(messages);
  j["teams"] = teams_to_json(s->teams);
  j["permission_mode"] = s->permission_mode;
  j["ongoing"] = s->ongoing;
  const std::string got = j.dump(2) + "\n";

  const fs::path expected_path = golden / "expected.json";
  // A value starting with '1' rewrites expected.json before reading it back, so in that run the
  // comparison always passes.
  if (const char* update = std::getenv("SKRIVO_UPDATE_GOLDEN"); update && *update == '1') {
    // Binary mode writes the text without newline translation, so the bytes match the comparison.
    std::ofstream(expected_path, std::ios::binary) << got;
  }
  std::ifstream in(expected_path, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(got, expected.str());
}

}  // namespace
}  // namespace skrivo::parser
