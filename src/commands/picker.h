// src/commands/picker.h
//
// The session-list operations that the desktop commands and the HTTP routes
// share: the list of sessions of some project folders as JSON, and the
// session-list watcher. Safe from several threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "util/result.h"
#include "watcher/page_emitter.h"

namespace skrivo::commands {

// Command `discover_sessions` (route POST /api/sessions): the SessionInfo rows
// of `dirs`, newest first, the current session's row with its live ongoing
// flag, as a JSON array. A folder whose real path is not below a projects
// root (commands/paths.h) is skipped, as a missing folder is. Error: the
// discovery's (the poisoned-lock text).
Result<std::string> discover_sessions(state::AppState& state, const std::vector<std::string>& dirs);

// Discovers the session list the page asks for first (every folder of
// project_dirs, commands/session.h) ahead of its call, which then finds the
// rows in the discovery cache while they are fresh. Errors are left for that
// call to meet.
void prepare_session_list(state::AppState& state);

// Command `watch_picker`: stops the running session-list watcher, starts one
// over the folders that hold those of `dirs` that exist below a projects root
// (its events also go to `page_events` when that is not empty: the window's
// page) and stores it. An empty list is no error. Error: the poisoned-lock
// text, as for watch_session.
Result<void> watch_picker(const std::shared_ptr<state::AppState>& state,
                          watcher::PageEmitter page_events, std::vector<std::string> dirs);

// Command `unwatch_picker`: stops the session-list watcher, also when none
// runs. Error: the poisoned-lock text.
Result<void> unwatch_picker(state::AppState& state);

}  // namespace skrivo::commands
