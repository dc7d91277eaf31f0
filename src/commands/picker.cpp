/*
 * Serves the session-list operations by narrowing the caller's folders to those whose real path
 * lies below a projects root before they reach discovery or the watcher. discover_sessions and
 * prepare_session_list share allowed_dirs and the discovery cache, so rows prepared ahead are
 * found by the page's later call. watch_picker stops the running watcher first, returning at once
 * if that fails, then filters the folders, starts a new watcher and stores its handle.
 */
#include "commands/picker.h"

#include <filesystem>
#include <utility>

#include "commands/paths.h"
#include "commands/session.h"
#include "platform/real_path.h"
#include "state/discovery.h"
#include "watcher/picker_watcher.h"

namespace skrivo::commands {

namespace {

// The folders of `dirs` that lie below a projects root.
std::vector<std::string> allowed_dirs(state::AppState& state, const std::vector<std::string>& dirs) {
  // The roots are resolved once per call, not once per folder.
  const std::vector<std::filesystem::path> roots = real_projects_roots(state);
  std::vector<std::string> allowed;
  allowed.reserve(dirs.size());
  for (const std::string& dir : dirs) {
    // The order of `dirs` is kept; a folder outside every root is dropped here, so discovery
    // treats it as it treats a missing folder.
    if (platform::is_below_any(dir, roots)) allowed.push_back(dir);
  }
  return allowed;
}

}  // namespace

Result<std::string> discover_sessions(state::AppState& state, const std::vector<std::string>& dirs) {
  Result<std::vector<state::SessionInfo>> sessions =
      state::discover_sessions_cached(state, allowed_dirs(state, dirs));
  if (!sessions) return Error{sessions.error()};
  // The live ongoing flag is applied to the rows this call holds, so the JSON carries it even when
  // the rows came from the cache.
  state::apply_current_session_ongoing(state, *sessions);
  std::string out;
  state::write_session_infos_json(&out, *sessions);
  return out;
}

void prepare_session_list(state::AppState& state) {
  Result<std::vector<std::string>> dirs = project_dirs(state);
  // The result is discarded: only filling the cache matters, and a failed project_dirs or
  // discovery is left for the page's own call.
  if (dirs) (void)state::discover_sessions_cached(state, allowed_dirs(state, *dirs));
}

Result<void> watch_picker(const std::shared_ptr<state::AppState>& state,
                          watcher::PageEmitter page_events, std::vector<std::string> dirs) {
  // A failed stop returns before anything new is started.
  if (Result<void> stopped = watcher::stop_picker_watcher(*state); !stopped) return stopped;
  // The watcher walks the folders that hold the given ones: a folder outside
  // the projects roots ("/x") would have it watch the whole disk.
  const std::vector<std::filesystem::path> roots = real_projects_roots(*state);
  std::erase_if(dirs, [&](const std::string& dir) { return !platform::is_below_any(dir, roots); });
  platform::WatcherHandle handle =
      watcher::start_picker_watcher(std::move(dirs), state, std::move(page_events));
  return watcher::replace_picker_watcher(*state, std::move(handle));
}

Result<void> unwatch_picker(state::AppState& state) { return watcher::stop_picker_watcher(state); }

}  // namespace skrivo::commands
