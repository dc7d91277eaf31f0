/*
 * Implements the shared session operations. Each one that opens a transcript first checks the path
 * against the projects roots and answers a refused path with the same text the loader gives for a
 * missing file. Successful window loads record the path as the current session with its ongoing
 * flag; message and metadata reads leave it alone. Settings are copied under their lock through
 * copy_settings, so project-folder discovery runs with the lock released. watch_session and
 * unwatch_session stop the stored watcher before anything else.
 */
#include "commands/session.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "commands/paths.h"
#include "parser/display.h"
#include "platform/json.h"
#include "platform/real_path.h"
#include "state/projects.h"
#include "util/os_error.h"
#include "watcher/session_watcher.h"

namespace skrivo::commands {
namespace fs = std::filesystem;
namespace {

// What the loader answers for a file that is not there.
Error missing_file_error(const std::string& path) {
  // Built from ENOENT so a refusal reads exactly like "opening <path>: " followed by the system's
  // no-such-file text.
  return Error{"opening " + path + ": " + os_error_text(ENOENT)};
}

// The two settings fields that project-folder discovery needs, copied so the lock is not held
// while discovery runs.
struct SettingsCopy {
  std::optional<std::string> projects_dir;
  std::vector<std::string> wsl_distros;
};

Result<SettingsCopy> copy_settings(state::AppState& state) {
  return state.settings.with([](state::Settings& settings) {
    return SettingsCopy{settings.projects_dir, settings.wsl_distros};
  });
}

}  // namespace

Result<std::string> load_session(state::AppState& state, const std::string& path,
                                 std::optional<std::uint64_t> start,
                                 std::optional<std::uint64_t> limit) {
  if (path.empty()) return Error{kNoSessionPathText};
  state::SessionWindow window;
  // An absent start means the first message; an absent limit leaves window.limit at its default.
  window.start = static_cast<std::size_t>(start.value_or(0));
  if (limit) window.limit = static_cast<std::size_t>(*limit);
  return load_session_window(state, path, window);
}

namespace {

Result<state::SessionView> load_session_window_view(state::AppState& state,
                                                    const std::string& path,
                                                    const state::SessionWindow& window) {
  // The check comes before the load, so no file outside the roots is read.
  if (!is_under_projects_root(state, path)) return missing_file_error(path);
  Result<state::SessionView> view = state::load_session_view(state, path, window);
  if (!view) return Error{view.error()};
  // Set only after a successful load, so a failed load leaves the current session as it was.
  state::set_current_session(state, path, view->ongoing);
  return view;
}

}  // namespace

Result<std::shared_ptr<state::SessionViewJsonParts>> load_session_window_parts(
    state::AppState& state, const std::string& path, const state::SessionWindow& window) {
  if (!is_under_projects_root(state, path)) return missing_file_error(path);
  Result<std::shared_ptr<state::SessionViewJsonParts>> parts =
      state::load_session_view_parts(state, path, window);
  if (!parts) return Error{parts.error()};
  state::set_current_session(state, path, (*parts)->ongoing());
  return parts;
}

Result<std::string> load_session_window(state::AppState& state, const std::string& path,
                                        const state::SessionWindow& window) {
  Result<state::SessionView> view = load_session_window_view(state, path, window);
  if (!view) return Error{view.error()};
  std::string out;
  state::write_session_view_json(&out, *view);
  return out;
}

Result<std::optional<std::string>> load_message_json(state::AppState& state,
                                                     const std::string& path,
                                                     std::uint64_t index) {
  if (!is_under_projects_root(state, path)) return missing_file_error(path);
  Result<std::optional<parser::DisplayMessage>> message =
      state::load_session_message(state, path, static_cast<std::size_t>(index));
  if (!message) return Error{message.error()};
  // No such message is not an error: an empty optional, which load_message turns into "null".
  if (!*message) return std::optional<std::string>();
  std::string out;
  parser::write_display_message_json(&out, **message);
  return std::optional<std::string>(std::move(out));
}

Result<std::string> load_message(state::AppState& state, const std::string& path,
                                 std::uint64_t index) {
  if (path.empty()) return Error{kNoSessionPathText};
  Result<std::optional<std::string>> json = load_message_json(state, path, index);
  if (!json) return Error{json.error()};
  // The JSON literal null, so the command's reply is still valid JSON.
  return json->value_or("null");
}

std::string session_meta_json(state::AppState& state, const std::string& path) {
  // A refused path gets a default SessionMeta, so all three texts are empty, just as for an
  // unreadable file.
  const state::SessionMeta meta =
      is_under_projects_root(state, path) ? state::read_session_meta(path) : state::SessionMeta{};
  std::string out;
  state::write_session_meta_json(&out, meta);
  return out;
}

Result<std::string> get_session_meta(state::AppState& state, const std::string& path) {
  if (path.empty()) return Error{kNoSessionPathText};
  return session_meta_json(state, path);
}

Result<void> watch_session(const std::shared_ptr<state::AppState>& state,
                           watcher::PageEmitter page_events, std::string path) {
  if (Result<void> stopped = state::stop_session_watcher(*state); !stopped) return stopped;
  // A watcher on a file the caller may not read would report its size and
  // tokens, and one on a pipe would block its thread in the first read; both
  // get the watcher of no file instead, which stays silent.
  if (!path.empty()) {
    std::error_code ec;
    // The error code is ignored: when is_regular_file fails it gives false, so the path is cleared
    // and the silent watcher is started.
    if (!is_under_projects_root(*state, path) || !fs::is_regular_file(path, ec)) path.clear();
  }
  platform::WatcherHandle handle = watcher::start_session_watcher(
      std::move(path), state, std::move(page_events), {}, is_under_projects_root);
  return state::replace_session_watcher(*state, std::move(handle));
}

Result<void> unwatch_session(state::AppState& state) {
  // The current session and cache are cleared before the stop; only the watcher slot's error is
  // returned.
  state::clear_current_session(state);
  state::clear_session_cache(state);
  return state::stop_session_watcher(state);
}

Result<std::vector<std::string>> project_dirs(state::AppState& state) {
  Result<SettingsCopy> settings = copy_settings(state);
  if (!settings) return Error{settings.error()};
  // Discovery runs on the copy, after the settings lock was released.
  return state::discover_project_dirs(settings->projects_dir, settings->wsl_distros);
}

Result<std::string> get_project_dirs(state::AppState& state) {
  Result<std::vector<std::string>> dirs = project_dirs(state);
  if (!dirs) return Error{dirs.error()};
  std::string out = "[";
  for (const std::string& dir : *dirs) {
    // A comma goes before every item but the first: after "[" and one string the size exceeds 1,
    // so ["a","b"] comes out.
    if (out.size() > 1) out += ',';
    platform::append_json_string(&out, dir);
  }
  out += ']';
  return out;
}

Result<std::optional<std::string>> find_session_by_id(state::AppState& state,
                                                      const std::string& id) {
  Result<SettingsCopy> settings = copy_settings(state);
  if (!settings) return Error{settings.error()};
  const std::vector<std::string> dirs =
      state::discover_project_dirs(settings->projects_dir, settings->wsl_distros);
  // The id is a file name and nothing more: it must not lead out of the
  // project folders.
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\:") != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return std::optional<std::string>();
  }
  // The file name is the id plus the extension, e.g. id "abc" gives "abc.jsonl".
  const std::string name = id + ".jsonl";
  const std::vector<fs::path> roots = real_projects_roots(state);
  for (const std::string& dir : dirs) {
    const std::string candidate = (fs::path(dir) / name).string();
    std::error_code ec;
    // symlink_status tests the entry itself, so a link is found by its name; whether its target is
    // allowed is left to the next check.
    if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
    // A candidate outside the roots is skipped and the search goes on with the next folder.
    if (!platform::is_below_any(candidate, roots)) continue;
    // The first match in project_dirs order wins, even when a later folder holds a file of the
    // same name.
    return std::optional<std::string>(candidate);
  }
  return std::optional<std::string>();
}

}  // namespace skrivo::commands
