/*
 * Builds a fixed list of folders to watch from the project directories and runs a two-thread
 * watcher over it. parent_text finds each directory's parent as written, handling POSIX roots,
 * drive letters and \\server\share roots. component_key normalizes that parent so different
 * writings of one folder are listed once. start_picker_watcher computes the list once and hands
 * two bodies to start_watcher_threads. picker_watch_thread sets up the recursive watches and
 * passes settled changes into a channel. picker_watch_loop turns each change into a
 * "picker-refresh" event for the AppState events channel and, when present, the page.
 */
#include "watcher/picker_watcher.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/ascii.h"

namespace skrivo::watcher {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Drops trailing separators and trailing "." components ("a/b/./" is "a/b").
std::string_view strip_end(std::string_view text) {
  // E.g. "a/b/./" loses its '/' to become "a/b/.", then loses "/." to become "a/b"; a lone "/" is
  // kept by the size > 1 guard.
  for (;;) {
    while (text.size() > 1 && is_separator(text.back())) text.remove_suffix(1);
    if (text.size() >= 2 && text.back() == '.' && is_separator(text[text.size() - 2])) {
      text.remove_suffix(2);
      continue;
    }
    return text;
  }
}

bool is_drive(std::string_view text) {
  return text.size() == 2 && text[1] == ':' && is_ascii_letter(text[0]);
}

// The parent as written, or nothing for a root, a single name or "".
std::optional<std::string> parent_text(std::string_view dir) {
  dir = strip_end(dir);
  if (dir.size() > 2 && is_separator(dir[0]) && is_separator(dir[1])) {
    // \\server\share is a root of its own: its parent is none, and the
    // parent of \\server\share\x is the share's root.
    std::size_t names = 0;
    std::size_t share_end = 0;
    // Counts the names after the two leading separators, and share_end records where the second
    // one ends. For "\\srv\share\x", names is 3 and share_end is 11, so the parent is
    // "\\srv\share" plus the separator written at dir[1].
    for (std::size_t i = 2; i <= dir.size(); ++i) {
      if (i == dir.size() || is_separator(dir[i])) {
        if (i > 0 && !is_separator(dir[i - 1])) {
          ++names;
          if (names == 2) share_end = i;
        }
      }
    }
    if (names <= 2) return std::nullopt;
    if (names == 3) return std::string(dir.substr(0, share_end)) + dir[1];
  }
  // UNC paths with four or more names also reach this point and take the general route below.
  if (dir.empty() || (dir.size() == 1 && is_separator(dir[0])) || is_drive(dir)) {
    return std::nullopt;
  }
  // Walks back to just after the last separator; sep stays 0 when there is none.
  std::size_t sep = dir.size();
  while (sep > 0 && !is_separator(dir[sep - 1])) --sep;
  if (sep == 0) return std::nullopt;  // a single name
  // E.g. "a/b" gives sep 2 and parent "a"; "C:\x" gives "C:", which is a drive, so its first three
  // bytes "C:\" are returned instead.
  const std::string_view parent = strip_end(dir.substr(0, sep));
  // A root keeps its separator ("/x" -> "/", "C:\x" -> "C:\").
  if (is_drive(parent)) return std::string(dir.substr(0, 3));
  return std::string(parent);
}

// The path's components joined by '/', so that writings of one folder meet.
std::string component_key(std::string_view path) {
  std::string key;
  // A leading separator is kept as "/", so "/a//b/./" and "\a\b" both become "/a/b", while "a/b"
  // stays relative.
  if (!path.empty() && is_separator(path[0])) key = "/";
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t j = i;
    while (j < path.size() && !is_separator(path[j])) ++j;
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    i = j;
  }
  return key;
}

}  // namespace

std::optional<std::string> next_unique_parent_dir(const std::vector<std::string>& dirs,
                                                  std::size_t* next,
                                                  std::unordered_set<std::string>* seen) {
  while (*next < dirs.size()) {
    std::optional<std::string> parent = parent_text(dirs[(*next)++]);
    // insert reports false for a key already present, so a repeated parent is skipped; both seen
    // and *next carry over from one call to the next.
    if (parent && seen->insert(component_key(*parent)).second) return parent;
  }
  return std::nullopt;
}

std::vector<std::string> picker_watch_list(const std::vector<std::string>& project_dirs) {
  std::vector<std::string> list;
  std::size_t next = 0;
  std::unordered_set<std::string> seen;
  while (std::optional<std::string> parent = next_unique_parent_dir(project_dirs, &next, &seen)) {
    list.push_back(std::move(*parent));
  }
  // Happens when no directory has a parent, e.g. when all of them are roots or single names.
  if (list.empty()) return project_dirs;
  return list;
}

void picker_watch_thread(const std::vector<std::string>& watch_list,
                         platform::Sender<Change> change, platform::Receiver<platform::Stop> stop,
                         const WatcherTiming& timing, const ReadyCall& ready) {
  auto made = platform::RecursiveWatcher::create();
  // Without a watcher, the thread returns without calling ready.
  if (!made) return;
  std::unique_ptr<platform::RecursiveWatcher> watcher = std::move(*made);
  for (const std::string& folder : watch_list) {
    std::error_code ec;
    // Folders missing at this moment are skipped, and since the list is fixed they are never
    // watched later.
    if (!std::filesystem::exists(folder, ec)) continue;
    (void)watcher->watch(folder);  // a folder that cannot be watched is left out
  }
  if (ready) ready();
  // Only events that name at least one path are passed on for settling.
  settle_changes(watcher.get(), stop, change, timing,
                 [](const platform::FsEvent& event) { return !event.paths.empty(); });
}

void picker_watch_loop(const PageEmitter& emit, StopOrChange waiter, state::AppState& state) {
  while (waiter.next()) {
    // Each wakeup sends one refresh with an empty object; the loop ends when next() returns false.
    broadcast_event(state.events, "picker-refresh", "{}");
    if (emit) emit("picker-refresh", "{}");
  }
}

platform::WatcherHandle start_picker_watcher(std::vector<std::string> project_dirs,
                                             std::shared_ptr<state::AppState> state,
                                             PageEmitter emit, WatcherTiming timing) {
  // The list is built once here and moved into the thread's closure; the AppState pointer moved
  // into the loop's closure keeps the state alive for as long as that closure exists.
  std::vector<std::string> list = picker_watch_list(project_dirs);
  return start_watcher_threads(
      make_watcher_channels(),
      [list = std::move(list), timing](platform::Receiver<platform::Stop> stop,
                                       platform::Sender<Change> change, const ReadyCall& ready) {
        picker_watch_thread(list, std::move(change), std::move(stop), timing, ready);
      },
      [state = std::move(state), emit = std::move(emit)](StopOrChange waiter) {
        picker_watch_loop(emit, std::move(waiter), *state);
      });
}

Result<void> stop_picker_watcher(state::AppState& state) {
  return state::stop_watcher(state.picker_watcher);
}

Result<void> replace_picker_watcher(state::AppState& state, platform::WatcherHandle handle) {
  return state::replace_watcher(state.picker_watcher, std::move(handle));
}

}  // namespace skrivo::watcher
