#include "watcher/picker_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "support/join_watcher.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace skrivo::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Short quiet period and steps, so a test waits milliseconds, not seconds.
constexpr WatcherTiming kFast{std::chrono::milliseconds(150), std::chrono::milliseconds(10)};

TEST(PickerWatchList, DistinctParentsInOrderOrTheDirsThemselves) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one root, mixed separators",
       {R"(C:\u\.corvin\projects\a)", R"(C:\u\.corvin\projects\b)", "C:/u/.corvin/projects/c/"},
       {R"(C:\u\.corvin\projects)"}},
      {"two roots in order of meeting",
       {R"(root2\x)", R"(root1\y)", R"(root2\z)"},
       {"root2", "root1"}},
      {"repeated separators and dot components",
       {"/h/p/a", "/h//p/./b", "/h/p/"},
       {"/h/p", "/h"}},
      {"case matters", {"/H/p/a", "/h/p/a"}, {"/H/p", "/h/p"}},
      {"roots have no parent: the dirs themselves",
       {"/", R"(C:\)", "", R"(\\server\share)"},
       {"/", R"(C:\)", "", R"(\\server\share)"}},
      {"top-level folders", {"/a", R"(C:\b)"}, {"/", R"(C:\)"}},
      {"WSL share", {R"(\\wsl.localhost\Ubuntu\home)", R"(\\wsl.localhost\Ubuntu\home\u\p\x)"},
       {R"(\\wsl.localhost\Ubuntu\)", R"(\\wsl.localhost\Ubuntu\home\u\p)"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picker_watch_list(c.dirs), c.want);
  }
}

class PickerWatcherTest : public ::testing::Test {
 protected:
  // The watcher ends before the clock and the rest of the fixture go.
  void TearDown() override { test::join_watcher(state_->picker_watcher); }

  // The next event within `limit`, or nothing.
  std::optional<state::AppEvent> next_event(std::chrono::milliseconds limit) {
    auto r = rx_.recv_for(limit);
    return r.item;
  }

  test::ManualClock clock_;
  test::TempDir dir_;
  std::shared_ptr<state::AppState> state_ = state::AppState::create(state::Settings{});
  state::EventReceiver rx_ = state_->events.subscribe();
};

TEST_F(PickerWatcherTest, BurstBelowARootGivesOneRefreshAfterTheQuietPeriod) {
  // The quiet period runs on a clock the test steps, so neither a slow
  // machine nor the pace of the writes can split the burst.
  const WatcherTiming timing{std::chrono::milliseconds(150), std::chrono::milliseconds(10), &clock_};
  const fs::path project = dir_.path() / "projects" / "-home-u-app";
  fs::create_directories(project);
  std::mutex emitted_mutex;
  std::vector<std::string> emitted;
  ASSERT_TRUE(replace_picker_watcher(
                  *state_, start_picker_watcher({project.string()}, state_,
                                                [&](const std::string& name, const std::string& p) {
                                                  std::lock_guard<std::mutex> lock(emitted_mutex);
                                                  emitted.push_back(name + p);
                                                },
                                                timing))
                  .ok());
  for (int i = 0; i < 5; ++i) test::write_file(project / "s.jsonl", std::string(i + 1, 'x'));
  // Any change counts, also to a new project folder and a non-transcript.
  test::write_file(dir_.path() / "projects" / "-new" / "notes.txt", "x");
  ASSERT_TRUE(clock_.settle());
  clock_.advance(timing.quiet - 1ms);
  ASSERT_TRUE(clock_.settle());
  EXPECT_FALSE(next_event(100ms));  // not quiet for long enough yet
  clock_.advance(1ms);
  std::optional<state::AppEvent> e = next_event(10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "picker-refresh");
  EXPECT_EQ(e->payload, "{}");
  clock_.advance(2 * timing.quiet);
  EXPECT_FALSE(next_event(300ms));  // one event for the burst
  test::join_watcher(state_->picker_watcher);  // no emitting after this
  EXPECT_EQ(emitted, std::vector<std::string>{"picker-refresh{}"});
}

TEST_F(PickerWatcherTest, FileCreatedRightAfterTheStartIsSeen) {
  // The watches are in place when the start returns. Several rounds, since a
  // missed change only shows now and then.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const fs::path project = dir_.path() / std::to_string(round) / "projects" / "-p";
    fs::create_directories(project);
    ASSERT_TRUE(stop_picker_watcher(*state_).ok());
    ASSERT_TRUE(replace_picker_watcher(
                    *state_, start_picker_watcher({project.string()}, state_, {}, kFast))
                    .ok());
    test::write_file(project / "s.jsonl", "x");
    std::optional<state::AppEvent> e = next_event(10s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "picker-refresh");
  }
  ASSERT_TRUE(stop_picker_watcher(*state_).ok());
}

TEST_F(PickerWatcherTest, RootMissingAtStartIsNeverWatched) {
  const fs::path project = dir_.path() / "later" / "p";
  ASSERT_TRUE(
      replace_picker_watcher(*state_, start_picker_watcher({project.string()}, state_, {}, kFast))
          .ok());
  test::write_file(project / "s.jsonl", "x");
  EXPECT_FALSE(next_event(500ms));
  ASSERT_TRUE(stop_picker_watcher(*state_).ok());
}

TEST_F(PickerWatcherTest, EmptyListNeverSendsAndUnwatchingTwiceSucceeds) {
  ASSERT_TRUE(replace_picker_watcher(*state_, start_picker_watcher({}, state_, {}, kFast)).ok());
  EXPECT_FALSE(next_event(300ms));
  EXPECT_TRUE(stop_picker_watcher(*state_).ok());
  EXPECT_TRUE(stop_picker_watcher(*state_).ok());
  EXPECT_FALSE(*state_->picker_watcher.lock());
}

TEST_F(PickerWatcherTest, PoisonedSlot) {
  state_->picker_watcher.lock().mark_poisoned();
  EXPECT_EQ(stop_picker_watcher(*state_).error(), "poisoned lock: another task failed inside");
  const auto started = std::chrono::steady_clock::now();
  Result<void> replaced =
      replace_picker_watcher(*state_, start_picker_watcher({dir_.path().string()}, state_));
  EXPECT_FALSE(replaced.ok());
  // The handle given was discarded: its threads ended and were joined, with
  // no wait for events (a loaded machine under the sanitizers takes seconds
  // to set the watches up, hence the wide bound).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace skrivo::watcher
