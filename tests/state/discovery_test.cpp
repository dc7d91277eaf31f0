/*
 * Tests discover_sessions_cached, which lists session files from given folders into SessionInfo
 * rows, plus the helpers for names, the live flag and JSON output. The fixture drives both clocks
 * through DiscoveryContext, so each test moves time by hand. Three caches are checked: the whole
 * list reused for two seconds per folder request, per-file rows reused while size and mtime stay
 * the same, and names reread once a second. One AppState serves all calls in a test, so caches
 * carry over; tests that must not share them build a fresh AppState.
 */
#include "state/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "parser/display.h"
#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2025-01-01T00:00:00Z
constexpr std::int64_t kBase = 1735689600;

// One user line whose text becomes first_message; kReply answers two seconds later with model m1,
// and kToolCall is an assistant tool call with no result after it. Each ends in a newline so they
// join into JSONL.
constexpr const char* kPrompt =
    R"({"type":"user","uuid":"u1","timestamp":"2025-01-01T00:00:00Z","message":{"role":"user","content":"hello there"}})"
    "\n";
constexpr const char* kReply =
    R"({"type":"assistant","uuid":"a1","timestamp":"2025-01-01T00:00:02Z","message":{"model":"m1","content":[{"type":"text","text":"done"}]}})"
    "\n";
constexpr const char* kToolCall =
    R"({"type":"assistant","uuid":"a2","timestamp":"2025-01-01T00:00:03Z","message":{"model":"m1","content":[{"type":"tool_use","id":"t1","name":"Bash","input":{}}]}})"
    "\n";

// Sets access and modification time to the same value; a failing ASSERT here ends only this
// helper, not the calling test.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class DiscoverSessionsTest : public ::testing::Test {
 protected:
  // Both clocks read fixture fields through these lambdas, so a test moves time by changing mono_
  // and now_ between calls.
  DiscoverSessionsTest() {
    context_.monotonic_now = [this] { return mono_; };
    context_.now = [this] { return now_; };
  }

  // Writes a session file last written at kBase + `at` seconds.
  fs::path session(const fs::path& dir, const std::string& name, const std::string& text,
                   std::int64_t at = 0) {
    // The mtime is set after writing because writing stamps the real current time.
    const fs::path path = dir / name;
    test::write_file(path, text);
    set_mtime(path, kBase + at);
    return path;
  }

  Result<std::vector<SessionInfo>> discover(const std::vector<std::string>& dirs) {
    return discover_sessions_cached(state_, dirs, context_);
  }

  // Records a failure and returns no ids when discovery fails, so a caller comparing ids still
  // sees a mismatch.
  std::vector<std::string> ids(const std::vector<std::string>& dirs) {
    Result<std::vector<SessionInfo>> rows = discover(dirs);
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    if (rows) {
      for (const SessionInfo& r : *rows) out.push_back(r.session_id);
    }
    return out;
  }

  test::TempDir tmp_;
  fs::path a_ = tmp_.path() / "proj-a";
  fs::path b_ = tmp_.path() / "proj-b";
  // HOME points into the temp folder, so session names are read from home/.corvin/sessions there.
  test::ScopedEnv home_{"HOME", (tmp_.path() / "home").c_str()};
  AppState state_;
  // The monotonic clock starts at an arbitrary 1000 s; now_ is one hour past kBase, so files
  // stamped near kBase are an hour old unless a test moves now_.
  std::chrono::steady_clock::time_point mono_{seconds(1000)};
  UtcTime now_{kBase + 3600, 0};
  DiscoveryContext context_;
};

TEST_F(DiscoverSessionsTest, TakesOnlyRegularSessionFiles) {
  session(a_, "s1.jsonl", kPrompt);
  session(a_, "agent-1.jsonl", kPrompt);
  session(a_, "twice.jsonl.jsonl", kPrompt);
  session(a_, "bad\xFF.jsonl", kPrompt);
  session(a_, "agent_x.jsonl", kPrompt);
  session(a_, "notes.txt", kPrompt);
  fs::create_directories(a_ / "y.jsonl");
  ASSERT_EQ(::mkfifo((a_ / "pipe.jsonl").c_str(), 0600), 0);
  fs::create_symlink(a_ / "s1.jsonl", a_ / "link.jsonl");
  fs::create_symlink(a_ / "missing", a_ / "dangling.jsonl");
  fs::create_symlink(a_, a_ / "loop.jsonl");

  // The missing folder is skipped without failing, and a file given where a folder is expected
  // adds no extra path.
  Result<std::vector<SessionInfo>> rows =
      discover({a_.string(), (tmp_.path() / "missing").string(), (a_ / "s1.jsonl").string()});
  ASSERT_TRUE(rows.ok());
  std::set<std::string> paths, session_ids;
  for (const SessionInfo& r : *rows) {
    paths.insert(r.path);
    session_ids.insert(r.session_id);
    EXPECT_EQ(r.first_message, "hello there") << r.path;
  }
  // Kept: plain names, the agent- prefix, a double extension, a name with an invalid byte (shown
  // as U+FFFD in the path) and a link to a regular file. Dropped: agent_x.jsonl, notes.txt, the
  // directory, the fifo, the dangling link and the link to a folder.
  EXPECT_EQ(paths, (std::set<std::string>{
                       (a_ / "s1.jsonl").string(), (a_ / "agent-1.jsonl").string(),
                       (a_ / "twice.jsonl.jsonl").string(), (a_ / "bad\uFFFD.jsonl").string(),
                       (a_ / "link.jsonl").string()}));
  // twice.jsonl.jsonl gets the id "twice", and the name with the invalid byte gets an empty id.
  EXPECT_EQ(session_ids, (std::set<std::string>{"s1", "agent-1", "twice", "", "link"}));
}

TEST_F(DiscoverSessionsTest, FillsTheRowFromTheScanAndTheFile) {
  const fs::path path = session(a_, "s1.jsonl", std::string(kPrompt) + kReply, 5);
  // The nanosecond part of the file time is carried into mod_time.
  set_mtime(path, kBase + 5, 250000000);
  Result<std::vector<SessionInfo>> rows = discover({a_.string()});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const SessionInfo& r = (*rows)[0];
  EXPECT_EQ(r.path, path.string());
  EXPECT_EQ(r.mod_time, (UtcTime{kBase + 5, 250000000}));
  EXPECT_EQ(r.first_message, "hello there");
  // Two turns from the prompt and the reply; 2000 ms from their timestamps 0 s and 2 s apart; the
  // mode is "default" though the file names none.
  EXPECT_EQ(r.turn_count, 2);
  EXPECT_EQ(r.model, "m1");
  EXPECT_EQ(r.duration_ms, 2000);
  EXPECT_EQ(r.permission_mode, "default");
  EXPECT_EQ(r.name, std::nullopt);
  EXPECT_FALSE(r.is_ongoing);
}

TEST_F(DiscoverSessionsTest, SortsNewestFirstKeepingFolderOrderForEqualTimes) {
  session(a_, "a-old.jsonl", kPrompt, 10);
  session(a_, "a-tie.jsonl", kPrompt, 20);
  session(b_, "b-tie.jsonl", kPrompt, 20);
  session(b_, "b-new.jsonl", kPrompt, 30);
  // Newest first; a-tie and b-tie share a time and keep the order their folders had in the
  // request, as the swapped request shows.
  EXPECT_EQ(ids({a_.string(), b_.string()}),
            (std::vector<std::string>{"b-new", "a-tie", "b-tie", "a-old"}));
  EXPECT_EQ(ids({b_.string(), a_.string()}),
            (std::vector<std::string>{"b-new", "b-tie", "a-tie", "a-old"}));
}

TEST_F(DiscoverSessionsTest, ReusesTheListForTheSameFoldersForTwoSeconds) {
  session(a_, "s1.jsonl", kPrompt);
  const std::vector<std::string> dirs = {a_.string(), b_.string()};
  ASSERT_EQ(ids(dirs).size(), 1u);
  session(b_, "s2.jsonl", kPrompt);

  // 1500 ms after the first list, the same request returns the cached list without s2, while a
  // different order scans afresh.
  mono_ += milliseconds(1500);
  EXPECT_EQ(ids(dirs).size(), 1u);
  EXPECT_EQ(ids({b_.string(), a_.string()}).size(), 2u);  // another order is another request
  // The b,a list made 1500 ms in is now 1999 ms old and still served; the a,b list is 3499 ms old,
  // so it is rescanned below and sees s3.
  mono_ += milliseconds(1999);
  EXPECT_EQ(ids({b_.string(), a_.string()}).size(), 2u);
  session(a_, "s3.jsonl", kPrompt);
  EXPECT_EQ(ids(dirs).size(), 3u);
  session(a_, "s4.jsonl", kPrompt);
  mono_ += milliseconds(1999);
  EXPECT_EQ(ids(dirs).size(), 3u);
  mono_ += milliseconds(1);
  // At exactly 2000 ms the list is rescanned, so reuse lasts only strictly below two seconds.
  EXPECT_EQ(ids(dirs).size(), 4u);
}

TEST_F(DiscoverSessionsTest, RescansAFileOnlyWhenItsTimeOrSizeChanged) {
  const fs::path path = session(a_, "s1.jsonl", kPrompt, 5);
  auto first_message = [&] {
    // Each call first moves past the two-second list reuse, so only the per-file cache can keep an
    // old row.
    mono_ += seconds(2);
    Result<std::vector<SessionInfo>> rows = discover({a_.string()});
    return rows.ok() && rows->size() == 1 ? (*rows)[0].first_message : "?";
  };
  EXPECT_EQ(first_message(), "hello there");
  // Same size, same time: the cached row stays.
  std::string same_size = kPrompt;
  // Same byte count, and session() restores the same mtime, so neither size nor time changes.
  same_size.replace(same_size.find("hello"), 5, "HELLO");
  session(a_, "s1.jsonl", same_size, 5);
  EXPECT_EQ(first_message(), "hello there");
  // Only the time changes, and that alone makes the file be read again.
  set_mtime(path, kBase + 6);
  EXPECT_EQ(first_message(), "HELLO there");
  session(a_, "s1.jsonl", same_size + kReply, 6);
  const Result<std::vector<SessionInfo>> rows = discover({a_.string()});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].turn_count, 1);  // still within two seconds of the last list
  mono_ += seconds(2);
  // The mtime stayed at kBase + 6 but the size grew, which alone makes the row be read again.
  EXPECT_EQ((*discover({a_.string()}))[0].turn_count, 2);
}

TEST_F(DiscoverSessionsTest, OngoingNeedsAFreshBusyFileOrAFreshSubagent) {
  // At kBase + 120 the files stamped 90 are 30 s old and those stamped 0 are 120 s old; the
  // subagents at 100 and 10 are 20 s and 110 s old.
  now_ = UtcTime{kBase + 120, 0};
  session(a_, "busy-stale.jsonl", std::string(kPrompt) + kToolCall, 0);
  session(a_, "busy-fresh.jsonl", std::string(kPrompt) + kToolCall, 90);
  session(a_, "done-fresh.jsonl", std::string(kPrompt) + kReply, 90);
  session(a_, "done-stale-subagent.jsonl", std::string(kPrompt) + kReply, 0);
  // Subagent transcripts sit under a folder named after the session and are not rows themselves,
  // as the expected map shows.
  const fs::path sub = a_ / "done-stale-subagent" / "subagents" / "agent-7.jsonl";
  test::write_file(sub, kReply);
  set_mtime(sub, kBase + 100);
  const fs::path old_sub = a_ / "busy-stale" / "subagents" / "agent-1.jsonl";
  test::write_file(old_sub, kReply);
  set_mtime(old_sub, kBase + 10);
  // Older versions of the agent wrote a subagent's transcript beside the
  // session, named by the call's result; it is listed on its own too.
  session(a_, "done-stale-beside.jsonl",
          std::string(kPrompt) + kToolCall +
              R"({"type":"user","uuid":"r1","toolUseResult":{"agentId":"b7"},"message":)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1"}]}})"
              "\n" + kReply,
          0);
  session(a_, "agent-b7.jsonl", kReply, 100);

  auto ongoing = [&] {
    std::map<std::string, bool> flags;
    mono_ += seconds(2);
    const Result<std::vector<SessionInfo>> rows = discover({a_.string()});
    for (const SessionInfo& r : *rows) flags[r.session_id] = r.is_ongoing;
    return flags;
  };
  // busy-fresh is live from its open tool call and fresh time; done-fresh is not, since its reply
  // ended it. The two stale sessions are live through a fresh subagent transcript; busy-stale's
  // subagent is too old. agent-b7 is fresh but ends in a reply.
  const std::map<std::string, bool> expected = {
      {"busy-stale", false},         {"busy-fresh", true},         {"done-fresh", false},
      {"done-stale-subagent", true}, {"done-stale-beside", true},  {"agent-b7", false}};
  EXPECT_EQ(ongoing(), expected);
  // The same rows from the metadata cache, a minute later.
  now_.seconds += 60;
  const std::map<std::string, bool> none = {
      {"busy-stale", false},          {"busy-fresh", false},         {"done-fresh", false},
      {"done-stale-subagent", false}, {"done-stale-beside", false},  {"agent-b7", false}};
  EXPECT_EQ(ongoing(), none);
  // A subagent written again makes its cached session ongoing.
  set_mtime(sub, kBase + 170);
  set_mtime(a_ / "agent-b7.jsonl", kBase + 170);
  std::map<std::string, bool> again = none;
  again["done-stale-subagent"] = true;
  again["done-stale-beside"] = true;
  EXPECT_EQ(ongoing(), again);
}

TEST_F(DiscoverSessionsTest, GivesRowsTheirNamesRefreshedOncePerSecond) {
  session(a_, "s1.jsonl", kPrompt);
  session(a_, "s2.jsonl", kPrompt);
  const fs::path names = tmp_.path() / "home" / ".corvin" / "sessions";
  test::write_file(names / "1.json", R"({"sessionId":"s1","name":"  First  "})");
  test::write_file(names / "2.json", R"({"sessionId":"s2","name":" \t "})");
  auto name_of = [&](const std::string& id) {
    const Result<std::vector<SessionInfo>> rows = discover({a_.string()});
    for (const SessionInfo& r : *rows) {
      if (r.session_id == id) return r.name.value_or("<none>");
    }
    return std::string("<missing>");
  };
  // Names are trimmed, and a name of only spaces and tabs counts as none.
  EXPECT_EQ(name_of("s1"), "First");
  EXPECT_EQ(name_of("s2"), "<none>");
  test::write_file(names / "1.json", R"({"sessionId":"s1","name":"Renamed"})");
  // The names read at the first call are reused for 999 ms and reread at 1000 ms, even while the
  // list itself is still inside its two-second reuse.
  mono_ += milliseconds(999);
  EXPECT_EQ(name_of("s1"), "First");
  mono_ += milliseconds(1);
  EXPECT_EQ(name_of("s1"), "Renamed");
}

TEST_F(DiscoverSessionsTest, FailsOnlyOnAPoisonedListOrMetadataLock) {
  session(a_, "s1.jsonl", kPrompt);
  state_.names_cache.lock().mark_poisoned();
  // A poisoned names lock does not make discovery fail.
  EXPECT_TRUE(discover({a_.string()}).ok());
  state_.meta_cache.lock().mark_poisoned();
  // Moving past the list reuse forces a new scan, which needs the metadata lock; without the move
  // the cached list would be returned.
  mono_ += seconds(2);
  Result<std::vector<SessionInfo>> rows = discover({a_.string()});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "poisoned lock: another task failed inside");
  // A poisoned list cache fails the call too, with the same text.
  state_.discovery_cache.lock().mark_poisoned();
  rows = discover({a_.string()});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "poisoned lock: another task failed inside");
}

TEST_F(DiscoverSessionsTest, ScansOnSeveralThreadsIntoTheSameRows) {
  // 60 files split over both folders, with zero to four replies each and times 0 to 6 s, so many
  // rows tie on time.
  for (int i = 0; i < 60; ++i) {
    std::string text = kPrompt;
    for (int k = 0; k < i % 5; ++k) text += kReply;
    session(i % 2 ? a_ : b_, "s" + std::to_string(i) + ".jsonl", text, i % 7);
  }
  auto rows_with = [&](unsigned threads) {
    // A fresh AppState per run keeps one run from reading the other's caches; the copied context
    // keeps the fixture's clocks.
    AppState fresh;
    DiscoveryContext context = context_;
    context.scan_threads = threads;
    return *discover_sessions_cached(fresh, {a_.string(), b_.string()}, context);
  };
  const std::vector<SessionInfo> one = rows_with(1);
  ASSERT_EQ(one.size(), 60u);
  // Eight threads must give the same rows in the same order as one, ties included.
  EXPECT_EQ(rows_with(8), one);
}

TEST(ApplyCurrentSessionOngoing, TheOpenSessionTakesTheLiveFlag) {
  AppState state;
  std::vector<SessionInfo> rows(3);
  rows[0].path = "/p/a.jsonl";
  rows[1].path = "/p/b.jsonl";
  rows[2].path = "/p/b.jsonl";
  // With no current session the rows are left as they are.
  apply_current_session_ongoing(state, rows);  // no current session
  EXPECT_FALSE(rows[1].is_ongoing);
  set_current_session(state, "/p/b.jsonl", true);
  apply_current_session_ongoing(state, rows);
  EXPECT_FALSE(rows[0].is_ongoing);
  EXPECT_TRUE(rows[1].is_ongoing);
  EXPECT_FALSE(rows[2].is_ongoing);  // only the first row with the path
  set_current_session(state, "/p/b.jsonl", false);
  // The current session was set to not live before poisoning; the poisoned slot makes the call
  // change nothing, so the row keeps the earlier true.
  state.current_session.lock().mark_poisoned();
  apply_current_session_ongoing(state, rows);
  EXPECT_TRUE(rows[1].is_ongoing);
}

TEST(ReadSessionNames, ReadsNamedJsonFilesAndSkipsTheRest) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  test::write_file(dir / "a.json", R"({"sessionId":"s1","name":" One "})");
  test::write_file(dir / "b.JSON", R"({"sessionId":"s2","name":"upper case"})");
  test::write_file(dir / "c.json", R"({"sessionId":"s3","name":5})");
  test::write_file(dir / "d.json", R"(["sessionId","s4"])");
  test::write_file(dir / "e.json", "{\"sessionId\":\"s5\",\"name\":\"bad \xFF\"}");
  test::write_file(dir / "f.json", R"({"sessionId":"s6","name":"Six","extra":{}})");
  test::write_file(dir / "g.txt", R"({"sessionId":"s7","name":"Seven"})");
  ASSERT_EQ(::mkfifo((dir / "h.json").c_str(), 0600), 0);
  // Only a.json and f.json qualify: the extension must be lower-case .json, the top level an
  // object, the name a string of valid UTF-8; extra keys are allowed, and the fifo and the .txt
  // file are skipped.
  EXPECT_EQ(read_session_names(dir),
            (std::map<std::string, std::string>{{"s1", "One"}, {"s6", "Six"}}));
  // A missing folder gives an empty map rather than an error.
  EXPECT_TRUE(read_session_names(dir / "missing").empty());
}

TEST(WriteSessionInfo, WritesEveryKeyInOrder) {
  SessionInfo info;
  // Quotes in the path and the id must come out escaped.
  info.path = "/p/s\"1.jsonl";
  info.session_id = "s\"1";
  info.mod_time = UtcTime{kBase, 5000000};
  info.first_message = "hi";
  info.turn_count = 2;
  info.is_ongoing = true;
  info.totals.total_tokens = 10;
  info.totals.input_tokens = 1;
  info.totals.output_tokens = 2;
  info.totals.cache_read_tokens = 3;
  info.totals.cache_creation_tokens = 4;
  info.totals.cost_usd = 0.5;
  // A negative duration is written as it is.
  info.duration_ms = -7;
  info.model = "m";
  info.cwd = "/w";
  info.git_branch = "main";
  info.permission_mode = "default";
  SessionInfo named = info;
  named.name = "Name";
  // The second row checks an infinite cost written as null, zero nanoseconds written with no
  // fraction, and a present name in place of null.
  named.totals.cost_usd = std::numeric_limits<double>::infinity();
  named.mod_time.nanos = 0;

  std::string text;
  write_session_infos_json(&text, {info, named});
  EXPECT_EQ(
      text,
      R"([{"path":"/p/s\"1.jsonl","session_id":"s\"1","mod_time":"2025-01-01T00:00:00.005Z",)"
      R"("first_message":"hi","name":null,"turn_count":2,"is_ongoing":true,"total_tokens":10,)"
      R"("input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,)"
      R"("cost_usd":0.5,"duration_ms":-7,"model":"m","cwd":"/w","git_branch":"main",)"
      R"("permission_mode":"default"},)"
      R"({"path":"/p/s\"1.jsonl","session_id":"s\"1","mod_time":"2025-01-01T00:00:00Z",)"
      R"("first_message":"hi","name":"Name","turn_count":2,"is_ongoing":true,"total_tokens":10,)"
      R"("input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,)"
      R"("cost_usd":null,"duration_ms":-7,"model":"m","cwd":"/w","git_branch":"main",)"
      R"("permission_mode":"default"}])");

  text.clear();
  // An empty list writes "[]".
  write_session_infos_json(&text, {});
  EXPECT_EQ(text, "[]");
}

}  // namespace
}  // namespace skrivo::state
