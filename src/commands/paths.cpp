/*
 * Decides which folders the program may read under: the projects roots from settings, environment,
 * default and WSL folders, and the debug folder under home. Roots are resolved to real paths
 * before the below-any check, so a path is compared with where each root actually leads.
 */
#include "commands/paths.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/folders.h"
#include "platform/real_path.h"
#include "state/projects.h"

namespace skrivo::commands {
namespace fs = std::filesystem;
using platform::real_paths;

std::vector<std::string> projects_roots(state::AppState& state) {
  std::vector<std::string> roots;
  {
    // A poisoned slot still holds the last settings; the override stays a
    // root the user chose.
    auto guard = state.settings.lock();
    if (guard->projects_dir) roots.push_back(*guard->projects_dir);
  }
  // A set but empty variable counts as unset.
  if (const char* env = std::getenv("CORVIN_PROJECTS_DIR"); env != nullptr && *env != '\0') {
    roots.emplace_back(env);
  }
  // Roots keep this order: settings override, environment, default, then each WSL folder;
  // duplicates stay in.
  if (std::string default_dir = state::default_projects_dir(); !default_dir.empty()) {
    roots.push_back(std::move(default_dir));
  }
  const state::WslAccess wsl = state::system_wsl();
  {
    auto guard = wsl.dirs->lock();
    // Each WSL folder goes through the access's `map_path` before it becomes a root.
    for (const auto& [name, dir] : *guard) roots.push_back(wsl.map_path(dir).string());
  }
  return roots;
}

std::vector<fs::path> real_projects_roots(state::AppState& state) {
  const std::vector<std::string> roots = projects_roots(state);
  return real_paths(std::vector<fs::path>(roots.begin(), roots.end()));
}

bool is_under_projects_root(state::AppState& state, const std::string& path) {
  return platform::is_below_any(path, real_projects_roots(state));
}

bool is_debug_log_path_allowed(const std::string& log_path) {
  Result<fs::path> home = platform::home_dir();
  // Without a home folder, no debug log path is allowed.
  if (!home) return false;
  return platform::is_below_any(log_path, real_paths({*home / ".corvin" / "debug"}));
}

}  // namespace skrivo::commands
