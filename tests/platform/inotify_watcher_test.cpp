/*
 * Drives a RecursiveWatcher, which is made with a folder budget. `watch` adds a folder with all
 * the folders below it, and `next(timeout)` hands out FsEvents that carry either changed paths or
 * an error text. The fixture creates the watcher in `start` and polls it in `saw`, storing every
 * error text in errors_. The cases cover writes at any depth, folders created after watching
 * began, targets that are missing or are not folders, a budget that runs out, a removed top
 * folder, and overflow of the kernel's event queue.
 */
#include "platform/inotify_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "support/temp_dir.h"

namespace skrivo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecursiveWatcherTest : public ::testing::Test {
 protected:
  void start(std::size_t budget = kDefaultFolderBudget) {
    auto made = RecursiveWatcher::create(budget);
    ASSERT_TRUE(made.ok()) << made.error();
    watcher_ = std::move(*made);
  }

  // Pulls events until `path` was reported (or an error, with `want_error`),
  // for at most five seconds.
  bool saw(const fs::path& path, bool want_error = false) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<FsEvent> e = watcher_->next(50ms);
      if (!e) continue;
      if (e->kind == FsEvent::Kind::kError) {
        errors_.push_back(e->error);
        if (want_error) return true;
        continue;
      }
      // With want_error set the paths are never compared, so `saw({}, true)` waits only for an
      // error event.
      if (!want_error && std::find(e->paths.begin(), e->paths.end(), path) != e->paths.end()) {
        return true;
      }
    }
    return false;
  }

  test::TempDir dir_;
  std::unique_ptr<RecursiveWatcher> watcher_;
  std::vector<std::string> errors_;
};

TEST_F(RecursiveWatcherTest, ReportsWritesAtAnyDepthAndInNewFolders) {
  fs::create_directories(dir_.path() / "a" / "b");
  start();
  ASSERT_TRUE(watcher_->watch(dir_.path()).ok());
  // The three folders are the root, a and a/b.
  EXPECT_EQ(watcher_->folder_count(), 3u);

  test::write_file(dir_.path() / "a" / "b" / "deep.jsonl", "{}\n");
  EXPECT_TRUE(saw(dir_.path() / "a" / "b" / "deep.jsonl"));

  // A folder made with a file already inside before the watcher looks: the
  // file is reported with the folder, and later writes inside are seen.
  const fs::path fresh = dir_.path() / "s1" / "subagents";
  test::write_file(fresh / "agent-x.jsonl", "{}\n");
  EXPECT_TRUE(saw(fresh / "agent-x.jsonl"));
  test::write_file(fresh / "agent-y.jsonl", "{}\n");
  EXPECT_TRUE(saw(fresh / "agent-y.jsonl"));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(RecursiveWatcherTest, MissingFolderCannotBeWatched) {
  start();
  EXPECT_FALSE(watcher_->watch(dir_.path() / "missing").ok());
  test::write_file(dir_.path() / "f", "x");
  EXPECT_FALSE(watcher_->watch(dir_.path() / "f").ok());
}

TEST_F(RecursiveWatcherTest, BudgetReachedIsAnErrorAndWatchingGoesOn) {
  for (const char* name : {"x", "y", "z"}) fs::create_directories(dir_.path() / name);
  start(/*budget=*/2);
  ASSERT_TRUE(watcher_->watch(dir_.path()).ok());
  // With a budget of 2, only the root and one of x, y, z are watched. The shortage is reported as
  // an error event, not as a failed `watch`.
  EXPECT_EQ(watcher_->folder_count(), 2u);
  ASSERT_TRUE(saw({}, /*want_error=*/true));
  EXPECT_NE(errors_[0].find("too many folders"), std::string::npos) << errors_[0];
  test::write_file(dir_.path() / "top.txt", "x");
  EXPECT_TRUE(saw(dir_.path() / "top.txt"));
}

TEST_F(RecursiveWatcherTest, RemovedTopFolderIsAnErrorAndOthersGoOn) {
  const fs::path gone = dir_.path() / "gone";
  const fs::path kept = dir_.path() / "kept";
  fs::create_directories(gone / "inner");
  fs::create_directories(kept);
  start();
  ASSERT_TRUE(watcher_->watch(gone).ok());
  ASSERT_TRUE(watcher_->watch(kept).ok());
  fs::remove_all(gone);
  ASSERT_TRUE(saw({}, /*want_error=*/true));
  EXPECT_NE(errors_[0].find("removed"), std::string::npos) << errors_[0];
  test::write_file(kept / "f.jsonl", "x");
  EXPECT_TRUE(saw(kept / "f.jsonl"));
  // The removed folder and its inner folder are both dropped, so only "kept" is still counted.
  EXPECT_EQ(watcher_->folder_count(), 1u);
}

TEST_F(RecursiveWatcherTest, QueueOverflowIsReportedAsAnError) {
  // Reads the kernel's limit on queued events and falls back to 16384 when the file can't be read.
  // With 16384, the loop makes 8208 files, giving at least 16416 events, which is more than the
  // queue holds.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 16384;
  limit_file >> limit;
  if (limit > 200000) GTEST_SKIP() << "kernel queue too large to fill quickly";
  start();
  ASSERT_TRUE(watcher_->watch(dir_.path()).ok());
  // Each new file gives at least two events; nobody reads meanwhile.
  for (long i = 0; i < limit / 2 + 16; ++i) {
    const std::string name = (dir_.path() / ("f" + std::to_string(i))).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ASSERT_TRUE(saw({}, /*want_error=*/true));
  EXPECT_NE(errors_[0].find("lost"), std::string::npos) << errors_[0];
}

}  // namespace
}  // namespace skrivo::platform
