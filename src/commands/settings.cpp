/*
 * Reads and changes the projects-folder setting. set_projects_dir validates a given path with
 * check_projects_dir before taking any lock, then store_projects_dir changes, saves and builds the
 * view within one hold of the settings lock.
 */
#include "commands/settings.h"

#include <filesystem>
#include <utility>

namespace skrivo::commands {
namespace fs = std::filesystem;

Result<std::string> get_settings(state::AppState& state) {
  return state.settings.with([](state::Settings& settings) {
    return state::write_settings_view_json(state::build_settings_view(settings));
  });
}

Result<void> check_projects_dir(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // One test answers an empty text, an embedded NUL, a failed status and a missing entry alike;
  // fs::status follows links, so a dangling link counts as missing.
  if (path.empty() || path.find('\0') != std::string::npos || ec || !fs::exists(status)) {
    return Error{"path does not exist: " + path};
  }
  if (!fs::is_directory(status)) return Error{"path is not a directory: " + path};
  return {};
}

Result<std::string> store_projects_dir(state::AppState& state, std::optional<std::string> path) {
  auto guard = state.settings.lock();
  // A poisoned lock returns before anything is changed.
  if (guard.poisoned()) return platform::poisoned_lock_error();
  guard->projects_dir = std::move(path);
  // On a failed save the in-memory change is kept.
  if (Result<void> saved = state::save_settings(*guard); !saved) return Error{saved.error()};
  return state::write_settings_view_json(state::build_settings_view(*guard));
}

Result<std::string> set_projects_dir(state::AppState& state, std::optional<std::string> path) {
  if (path) {
    if (Result<void> checked = check_projects_dir(*path); !checked) return Error{checked.error()};
  }
  return store_projects_dir(state, std::move(path));
}

}  // namespace skrivo::commands
