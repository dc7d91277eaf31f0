// src/commands/settings.h
//
// The settings operations that the desktop commands and the HTTP routes
// share. Each reply is the settings view as compact JSON with the keys
// projects_dir (null when no override), default_dir, effective_dir,
// effective_dir_exists, wsl_distros, in this order. A change is stored in
// memory first and then saved; when the save fails the error is returned and
// the new value stays in effect. The settings lock is held from the change
// through the save and the view, so changes never interleave.
#pragma once

#include <optional>
#include <string>

#include "state/app_state.h"
#include "util/result.h"

namespace skrivo::commands {

// Command `get_settings`. Error: the poisoned-lock text.
Result<std::string> get_settings(state::AppState& state);

// The check of a new projects folder, on the text exactly as given (no
// trimming; a relative text is taken from the working folder; links are
// followed). Errors: "path does not exist: <path>" when nothing can be found
// there (an empty text included), "path is not a directory: <path>".
Result<void> check_projects_dir(const std::string& path);

// Stores the override (none: the default root) and saves it, without the
// check above. Errors: the poisoned-lock text (nothing changes), the save's.
Result<std::string> store_projects_dir(state::AppState& state, std::optional<std::string> path);

// Command `set_projects_dir`: check_projects_dir when a path is given, then
// store_projects_dir.
Result<std::string> set_projects_dir(state::AppState& state, std::optional<std::string> path);

}  // namespace skrivo::commands
