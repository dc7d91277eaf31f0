// src/platform/inotify_watcher.h
//
// Recursive change notifications over inotify: one watch per folder, folders
// that appear later are watched as they appear, and the entries already inside
// such a new folder are reported with it (they may have been written before
// its watch existed). A budget of folders bounds the walk, so that watching
// "/" cannot make the watcher walk the whole file system; reaching it is
// reported as an error event, as is a lost-events overflow of the kernel
// queue and the removal of a watched top folder. Errors never stop the
// watcher. Symbolic links to folders are not followed.
//
// A RecursiveWatcher belongs to one thread, which pulls events with next().
// Destroying it releases every watch.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.h"

namespace skrivo::platform {

inline constexpr std::size_t kDefaultFolderBudget = 50000;

struct FsEvent {
  enum class Kind : std::uint8_t { kChange, kError };
  Kind kind = Kind::kChange;
  // kChange: the full paths of the entries that changed (created, written,
  // removed, moved, attributes), in the order the kernel reported them.
  std::vector<std::filesystem::path> paths;
  std::string error;  // kError: what went wrong
};

class RecursiveWatcher {
 public:
  // Error: the system's text when no inotify instance can be had.
  static Result<std::unique_ptr<RecursiveWatcher>> create(
      std::size_t folder_budget = kDefaultFolderBudget);
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches `folder` and every folder below it. Fails when `folder` itself
  // cannot be watched (missing, not a folder); a subfolder that cannot be
  // watched, or the budget, gives an error event instead.
  Result<void> watch(const std::filesystem::path& folder);

  // The next event, waiting up to `timeout` for one; nothing on time-out.
  std::optional<FsEvent> next(std::chrono::milliseconds timeout);

  // Folders currently watched.
  std::size_t folder_count() const { return folders_.size(); }

 private:
  RecursiveWatcher(int fd, std::size_t budget) : fd_(fd), budget_(budget) {}

  // Adds watches for `root` (unless already watched) and the folders below
  // it; with `found`, the paths of every entry inside are appended to it.
  void add_tree(const std::filesystem::path& root, bool root_watched,
                std::vector<std::filesystem::path>* found);
  bool add_one(const std::filesystem::path& folder);
  void read_events();
  void push_error(std::string text);

  int fd_;
  std::size_t budget_;
  bool budget_reported_ = false;
  std::unordered_map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
  std::unordered_map<int, bool> tops_;                      // descriptors given to watch()
  std::deque<FsEvent> queue_;
};

}  // namespace skrivo::platform
