// src/watcher/picker_watcher.h
//
// The session-list watcher tells the page that the list of sessions may have
// changed. It watches the folders that hold the project directories (normally
// the projects roots), and about a second after a burst of changes anywhere
// below them it sends "picker-refresh" with the payload "{}". It reads and
// parses nothing. The watch list is fixed at the start: a folder that does not
// exist then is never watched by that watcher.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "state/app_state.h"
#include "watcher/watch_loop.h"

namespace skrivo::watcher {

// One step of building the watch list: the parent folder of the next
// directory from `dirs[*next]` on whose parent was not met before (per
// `seen`), or nothing when the list is used up. Both '\' and '/' separate;
// repeated and trailing separators and "." components make no difference to
// sameness; names compare exactly. A directory without a parent (empty, a
// root, a single name) contributes nothing. The text returned is the parent
// as written.
std::optional<std::string> next_unique_parent_dir(const std::vector<std::string>& dirs,
                                                  std::size_t* next,
                                                  std::unordered_set<std::string>* seen);

// The distinct parents in order of first meeting; when there are none, the
// directories themselves.
std::vector<std::string> picker_watch_list(const std::vector<std::string>& project_dirs);

// Returns once the watches are in place (waiting at most kReadyWait), so a
// change made after the return is seen.
platform::WatcherHandle start_picker_watcher(std::vector<std::string> project_dirs,
                                             std::shared_ptr<state::AppState> state,
                                             PageEmitter emit = {}, WatcherTiming timing = {});

// The watch thread's body; calls `ready` (may be empty) once its watches are
// set up.
void picker_watch_thread(const std::vector<std::string>& watch_list,
                         platform::Sender<Change> change, platform::Receiver<platform::Stop> stop,
                         const WatcherTiming& timing, const ReadyCall& ready = {});

void picker_watch_loop(const PageEmitter& emit, StopOrChange waiter, state::AppState& state);

// Take the handle out of the picker_watcher slot and stop it, or store a new
// one (closing the old); the poisoned-lock text on a poisoned slot.
Result<void> stop_picker_watcher(state::AppState& state);
Result<void> replace_picker_watcher(state::AppState& state, platform::WatcherHandle handle);

}  // namespace skrivo::watcher
