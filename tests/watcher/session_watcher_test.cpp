#include "watcher/session_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/join_watcher.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace skrivo::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr WatcherTiming kFast{std::chrono::milliseconds(200), std::chrono::milliseconds(10)};

// Lines of a transcript; `parent` is the uuid of the line before ("" for none).
std::string parent_json(const std::string& parent) {
  return parent.empty() ? "null" : "\"" + parent + "\"";
}

std::string user_line(const std::string& uuid, const std::string& text,
                      const std::string& parent = "") {
  return R"({"type":"user","uuid":")" + uuid + R"(","parentUuid":)" + parent_json(parent) +
         R"(,"timestamp":"2026-01-01T10:00:00.000Z","cwd":"/w",)"
         R"("sessionId":"s","message":{"role":"user","content":")" +
         text + "\"}}\n";
}

std::string agent_line(const std::string& uuid, const std::string& text, int input, int output,
                       const std::string& parent = "") {
  return R"({"type":"assistant","uuid":")" + uuid + R"(","parentUuid":)" + parent_json(parent) +
         R"(,"timestamp":"2026-01-01T10:00:01.000Z","cwd":"/w",)"
         R"("sessionId":"s","message":{"role":"assistant","model":"corvin-quill-4-5",)"
         R"("stop_reason":"end_turn","content":[{"type":"text","text":")" +
         text + R"("}],"usage":{"input_tokens":)" + std::to_string(input) +
         R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

void append(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

TEST(SessionPathMatcher, WhichChangedPathsCount) {
  const SessionPathMatcher m("/p/-home-u/abc.jsonl");
  struct Case {
    const char* path;
    bool counts;
  };
  const Case cases[] = {
      {"/p/-home-u/abc.jsonl", true},
      {"/p/-home-u/abc/subagents/agent-1.jsonl", true},
      {"/p/-home-u/other.jsonl", true},  // another transcript beside it
      {"/p/-home-u/notes.json", false},
      {"/p/-home-u/OTHER.JSONL", false},
      {"/p/-home-u/other/subagents/agent-1.jsonl", false},
      {"/p/-home-u/abc/subagents/agent-1.meta.json", false},
      {"/p/-home-u/abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(m.counts(c.path), c.counts);
  }
}

TEST(SessionUpdatePayload, SevenKeysInOrder) {
  SessionUpdate u;
  u.count = 2;
  u.roles = {"user", "corvin"};
  u.context_tokens = 1200;
  u.permission_mode = "default";
  u.session_totals.total_tokens = 3;
  u.session_totals.input_tokens = 3;
  u.session_totals.model = "m";
  Result<std::string> text = session_update_payload(u);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"count":2,"roles":["user","corvin"],"context_tokens":1200,"teams":[],)"
            R"("ongoing":false,"permission_mode":"default","session_totals":{"total_tokens":3,)"
            R"("input_tokens":3,"output_tokens":0,"cache_read_tokens":0,)"
            R"("cache_creation_tokens":0,"cost_usd":0.0,"model":"m"}})");
}

class SessionWatcherTest : public ::testing::Test {
 protected:
  // The watcher ends before the clock and the rest of the fixture go.
  void TearDown() override {
    test::join_watcher(state_->session_watcher);
    EXPECT_TRUE(state::stop_session_watcher(*state_).ok());
  }

  void watch(const fs::path& session, const WatcherTiming& timing = kFast) {
    ASSERT_TRUE(state::stop_session_watcher(*state_).ok());
    ASSERT_TRUE(state::replace_session_watcher(
                    *state_, start_session_watcher(session.string(), state_, {}, timing))
                    .ok());
  }

  // The next "session-update" payload within `limit`, or null.
  nlohmann::json next_update(std::chrono::milliseconds limit = 5000ms) {
    auto r = rx_.recv_for(limit);
    if (!r.item) return nullptr;
    EXPECT_EQ(r.item->name, "session-update");
    return nlohmann::json::parse(r.item->payload);
  }

  test::ManualClock clock_;
  test::TempDir dir_;
  fs::path session_ = dir_.path() / "proj" / "abc.jsonl";
  std::shared_ptr<state::AppState> state_ = state::AppState::create(state::Settings{});
  state::EventReceiver rx_ = state_->events.subscribe();
};

TEST_F(SessionWatcherTest, BurstOfAppendsGivesOneEventAfterTheQuietPeriod) {
  // The quiet period runs on a clock the test steps.
  const WatcherTiming timing{kFast.quiet, kFast.step, &clock_};
  test::write_file(session_, user_line("u1", "hello"));
  watch(session_, timing);
  for (int i = 0; i < 5; ++i) append(session_, agent_line("a" + std::to_string(i), "part", 10, 1));
  ASSERT_TRUE(clock_.settle());
  clock_.advance(timing.quiet - 1ms);
  ASSERT_TRUE(clock_.settle());
  EXPECT_TRUE(next_update(100ms).is_null());  // not quiet for long enough yet
  clock_.advance(1ms);
  nlohmann::json update = next_update(10s);
  ASSERT_TRUE(update.is_object());
  EXPECT_GE(update["count"], 1);
  EXPECT_EQ(update["count"], update["roles"].size());
  EXPECT_EQ(update["permission_mode"], "default");
  EXPECT_EQ(update["ongoing"], false);
  EXPECT_EQ(update["session_totals"]["input_tokens"], 50);
  EXPECT_EQ(update["session_totals"]["output_tokens"], 5);
  clock_.advance(2 * timing.quiet);
  EXPECT_TRUE(next_update(300ms).is_null());  // exactly one
  EXPECT_EQ((*state_->current_session.lock())->path, session_.string());

  // A change that alters neither count nor items of a finished session sends
  // nothing.
  append(session_, "\n");
  ASSERT_TRUE(clock_.settle());
  clock_.advance(timing.quiet);
  EXPECT_TRUE(next_update(600ms).is_null());
}

TEST_F(SessionWatcherTest, AppendRightAfterTheStartIsSeen) {
  // The watch is in place when the start returns: a change made at once is
  // not lost. Several rounds, since a missed one only shows now and then.
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    const fs::path session = dir_.path() / "r" / std::to_string(round) / "abc.jsonl";
    test::write_file(session, user_line("u1", "hi"));
    watch(session);
    append(session, agent_line("a1", "x", round, 1, "u1"));
    nlohmann::json update = next_update(10s);
    ASSERT_TRUE(update.is_object());
    EXPECT_EQ(update["session_totals"]["total_tokens"], round + 1);
  }
}

TEST_F(SessionWatcherTest, TruncationResetsTotals) {
  test::write_file(session_, user_line("u1", "hi") + agent_line("a1", "x", 1000, 100));
  watch(session_);
  // Replaced by a shorter file before the first change is handled.
  test::write_file(session_, agent_line("b1", "y", 7, 3));
  nlohmann::json update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["session_totals"]["total_tokens"], 10);
  // Truncated again later: counted afresh once more.
  append(session_, user_line("u2", "more", "b1") + agent_line("b2", "z", 5, 5, "u2"));
  update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["session_totals"]["total_tokens"], 20);
  test::write_file(session_, agent_line("c1", "w", 1, 2));
  update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["session_totals"]["total_tokens"], 3);
}

TEST_F(SessionWatcherTest, TruncationOfAFinishedSessionIsReported) {
  test::write_file(session_, user_line("u1", "hi") + agent_line("a1", "x", 1, 1, "u1"));
  watch(session_);
  append(session_, user_line("u2", "more", "a1") + agent_line("a2", "y", 1, 1, "u2"));
  nlohmann::json update = next_update();
  ASSERT_TRUE(update.is_object());
  ASSERT_EQ(update["ongoing"], false);
  ASSERT_GT(update["count"], 0);
  // Emptied: the page learns that nothing is left.
  test::write_file(session_, "");
  update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["count"], 0);
  EXPECT_EQ(update["roles"].size(), 0u);
  EXPECT_EQ(update["session_totals"]["total_tokens"], 0);
  // Once told, a change that alters nothing stays silent again.
  test::write_file(session_, "");
  EXPECT_TRUE(next_update(600ms).is_null());
}

TEST_F(SessionWatcherTest, NewSubagentFileInANewFolderIsSeen) {
  test::write_file(session_, user_line("u1", "hi") + agent_line("a1", "x", 1, 1));
  watch(session_);
  test::write_file(session_.parent_path() / "abc" / "subagents" / "agent-x.jsonl",
                   agent_line("s1", "sub", 40, 2));
  nlohmann::json update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["session_totals"]["total_tokens"], 44);  // the session's 2 and its 42
}

// An update's ongoing flag needs the session being written: an agent stopped
// long ago with a background command never reported finished is not active
// when a transcript beside it changes, and is when the session is written.
TEST_F(SessionWatcherTest, UnfinishedWorkIsOngoingOnlyWhileTheSessionIsWritten) {
  const std::string common = R"(,"timestamp":"2026-01-01T10:00:01.000Z","cwd":"/w","sessionId":"s",)";
  test::write_file(
      session_,
      user_line("u1", "build it") +
          R"({"type":"assistant","uuid":"a1","parentUuid":"u1")" + common +
          R"("message":{"role":"assistant","model":"m","stop_reason":"tool_use","content":[{"type":"tool_use",)"
          R"("id":"t1","name":"Bash","input":{"command":"make","run_in_background":true}}]}})"
          "\n"
          R"({"type":"user","uuid":"u2","parentUuid":"a1")" + common +
          R"("message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
          R"("content":"Command running in background with ID: b1"}]}})"
          "\n" +
          agent_line("a2", "The build runs in the background.", 1, 1, "u2"));
  const std::int64_t months_ago = ::time(nullptr) - 90 * 86400;
  const timespec old_times[2] = {{months_ago, 0}, {months_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, session_.c_str(), old_times, 0), 0);
  watch(session_);
  test::write_file(session_.parent_path() / "other.jsonl", user_line("x1", "elsewhere"));
  nlohmann::json update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["count"], 2);
  EXPECT_EQ(update["ongoing"], false);
  EXPECT_FALSE((*state_->current_session.lock())->ongoing);

  append(session_, "\n");
  update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["ongoing"], true);
  EXPECT_TRUE((*state_->current_session.lock())->ongoing);
}

TEST_F(SessionWatcherTest, WatchingBReplacesA) {
  const fs::path other = dir_.path() / "other" / "b.jsonl";
  test::write_file(session_, user_line("u1", "a"));
  test::write_file(other, user_line("u2", "b"));
  watch(session_);
  watch(other);
  append(session_, agent_line("a1", "x", 1, 1));
  EXPECT_TRUE(next_update(600ms).is_null());
  append(other, agent_line("b1", "y", 2, 2));
  nlohmann::json update = next_update();
  ASSERT_TRUE(update.is_object());
  EXPECT_EQ(update["session_totals"]["total_tokens"], 4);
  EXPECT_EQ((*state_->current_session.lock())->path, other.string());
}

TEST_F(SessionWatcherTest, EmptyPathNeverSendsAndStopsQuickly) {
  watch("");
  EXPECT_TRUE(next_update(300ms).is_null());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(state::stop_session_watcher(*state_).ok());
  // Wide bounds: a loaded machine under the sanitizers is slow, but a stop
  // that waited on the file would never come back.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(SessionWatcherTest, PipeAtTheSessionPathNeverSendsAndStopsQuickly) {
  fs::create_directories(session_.parent_path());
  ASSERT_EQ(::mkfifo(session_.c_str(), 0600), 0);
  watch(session_);
  // A transcript beside it counts as a change of the watched session.
  test::write_file(session_.parent_path() / "other.jsonl", user_line("u1", "hi"));
  EXPECT_TRUE(next_update(600ms).is_null());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(state::stop_session_watcher(*state_).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace skrivo::watcher
