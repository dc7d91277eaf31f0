// src/commands/paths.h
//
// Which files the session operations may open for a caller. The HTTP server
// answers any local process, so a path it is given is followed only when its
// resolved real path (links followed) lies below a projects root: the
// settings' override, the default ~/.corvin/projects, CORVIN_PROJECTS_DIR, or
// a known WSL projects folder. Debug logs are read only from below
// ~/.corvin/debug. Callers answer any other path exactly as they answer a
// file that does not exist, so a refusal tells nothing about the file.
//
// Folders come from the environment and the settings on every call. Safe
// from several threads; the settings slot is locked only to copy the override.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace skrivo::commands {

// The projects roots in effect, as written (not resolved); folders that do
// not exist are included.
std::vector<std::string> projects_roots(state::AppState& state);

// True when `path` exists and its real path lies strictly below the real path
// of one of projects_roots().
bool is_under_projects_root(state::AppState& state, const std::string& path);

// The same in two steps, for checking many paths: the real paths of the
// projects roots that exist, then each path against them with
// platform::is_below_any.
std::vector<std::filesystem::path> real_projects_roots(state::AppState& state);

// True when `log_path` exists and its real path lies strictly below the real
// path of ~/.corvin/debug.
bool is_debug_log_path_allowed(const std::string& log_path);

}  // namespace skrivo::commands
