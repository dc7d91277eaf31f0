// src/commands/wsl.h
//
// The WSL operations that the desktop commands and the HTTP routes share.
// Safe from several threads.
#pragma once

#include <string>
#include <vector>

#include "state/app_state.h"
#include "util/result.h"

namespace skrivo::commands {

// Command `list_wsl_distros`: the installed distributions' names as a JSON
// array of strings; [] when wsl.exe cannot be run. Never fails.
std::string list_wsl_distros();

// Command `set_wsl_distros`: stores the names trimmed, without empty names and
// later repeats, saves the settings and gives the settings view (as
// commands/settings.h). Errors: the poisoned-lock text (nothing changes), the
// save's (the new list stays in effect).
Result<std::string> set_wsl_distros(state::AppState& state, const std::vector<std::string>& distros);

}  // namespace skrivo::commands
