/*
 * Looks up page commands by name and runs them against the shared AppState. page_command maps a
 * name to a handler. Each handler reads its arguments with READ_ARG and works through the state,
 * discovery, git, parser and watcher helpers. It replies with JSON text, or with the first Error
 * it meets. The watch commands stop the running watcher before starting and storing a new one, and
 * their events reach the desktop app through page_emitter. Settings changes run under the settings
 * lock through change_settings, which also saves the settings and returns the new view.
 */
#include "lib/page_commands.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "parser/debuglog.h"
#include "platform/json.h"
#include "state/app_state.h"
#include "state/discovery.h"
#include "state/git.h"
#include "state/loading.h"
#include "state/projects.h"
#include "state/settings.h"
#include "watcher/picker_watcher.h"
#include "watcher/session_watcher.h"

namespace skrivo::lib {
namespace {

using state::AppState;

// Commands that have no result reply with the JSON literal null.
constexpr const char* kNull = "null";
constexpr const char* kNoSessionPath = "no session path provided";

// Reads one argument into `out`, or returns the reading's error from the
// command.
#define READ_ARG(out, expr)                   \
  auto out##_read = (expr);                   \
  if (!out##_read) return Error{out##_read.error()}; \
  auto out = std::move(*out##_read)

// Builds a JSON array of strings: {"a","b"} gives ["a","b"] and an empty vector gives [].
std::string strings_json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    platform::append_json_string(&out, items[i]);
  }
  out += ']';
  return out;
}

// With no desktop app, the emitter is empty. Otherwise the lambda holds a shared_ptr copy, so the
// app stays alive as long as any watcher keeps the emitter.
watcher::PageEmitter page_emitter(const std::shared_ptr<DesktopApp>& app) {
  if (!app) return {};
  return [app](const std::string& name, const std::string& payload) {
    app->emit_event(name, payload);
  };
}

// A poisoned settings lock is reported as an error instead of reading settings that may be half
// written.
Result<std::string> settings_view_reply(AppState& state) {
  auto guard = state.settings.lock();
  if (guard.poisoned()) return state::poisoned_lock_error();
  return state::write_settings_view_json(state::build_settings_view(*guard));
}

// Stores `change` in the settings, saves them under the lock and replies with
// the view. A failed save leaves the new value in memory.
template <class Change>
Result<std::string> change_settings(AppState& state, Change change) {
  auto guard = state.settings.lock();
  if (guard.poisoned()) return state::poisoned_lock_error();
  // The change runs while the lock is held, so the save and the view both see exactly this change
  // and no other writer's.
  change(*guard);
  Result<void> saved = state::save_settings(*guard);
  if (!saved) return Error{saved.error()};
  return state::write_settings_view_json(state::build_settings_view(*guard));
}

// The arguments are read before the empty-path check, so a missing or mistyped argument is
// reported first. start defaults to 0, and limit keeps the window's default when absent. Only a
// successful load makes this path the current session, together with its ongoing flag.
Result<std::string> load_session(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  READ_ARG(start, args.optional_unsigned_integer("start"));
  READ_ARG(limit, args.optional_unsigned_integer("limit"));
  if (path.empty()) return Error{kNoSessionPath};
  state::SessionWindow window;
  window.start = static_cast<std::size_t>(start.value_or(0));
  if (limit) window.limit = static_cast<std::size_t>(*limit);
  Result<state::SessionView> view = state::load_session_view(*env.state, path, window);
  if (!view) return Error{view.error()};
  state::set_current_session(*env.state, path, view->ongoing);
  std::string out;
  state::write_session_view_json(&out, *view);
  return out;
}

// An error from the load is passed on. A load that succeeds but finds no message at that index
// replies null.
Result<std::string> load_message(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  READ_ARG(index, args.unsigned_integer("index"));
  if (path.empty()) return Error{kNoSessionPath};
  auto message = state::load_session_message(*env.state, path, static_cast<std::size_t>(index));
  if (!message) return Error{message.error()};
  if (!*message) return std::string(kNull);
  std::string out;
  parser::write_display_message_json(&out, **message);
  return out;
}

// Reads the metadata straight from the path; the shared state is not used.
Result<std::string> get_session_meta(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  if (path.empty()) return Error{kNoSessionPath};
  std::string out;
  state::write_session_meta_json(&out, state::read_session_meta(path));
  return out;
}

// The old watcher is stopped before the new one starts. If stopping fails, nothing new is started.
// The path is not checked for being empty.
Result<std::string> watch_session(const CommandEnv& env, const std::shared_ptr<DesktopApp>& app,
                                  const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  Result<void> stopped = state::stop_session_watcher(*env.state);
  if (!stopped) return Error{stopped.error()};
  state::WatcherHandle handle =
      watcher::start_session_watcher(std::move(path), env.state, page_emitter(app));
  Result<void> stored = state::replace_session_watcher(*env.state, std::move(handle));
  if (!stored) return Error{stored.error()};
  return std::string(kNull);
}

// The current session and the cache are cleared first, so they are cleared even when stopping the
// watcher fails.
Result<std::string> unwatch_session(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                    const CommandArgs&) {
  state::clear_current_session(*env.state);
  state::clear_session_cache(*env.state);
  Result<void> stopped = state::stop_session_watcher(*env.state);
  if (!stopped) return Error{stopped.error()};
  return std::string(kNull);
}

// The settings are copied inside the block, so discovery runs without holding the settings lock.
Result<std::string> get_project_dirs(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs&) {
  state::Settings settings;
  {
    auto guard = env.state->settings.lock();
    if (guard.poisoned()) return state::poisoned_lock_error();
    settings = *guard;
  }
  return strings_json(state::discover_project_dirs(settings.projects_dir, settings.wsl_distros));
}

Result<std::string> discover_sessions(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                      const CommandArgs& args) {
  READ_ARG(dirs, args.strings("projectDirs"));
  auto sessions = state::discover_sessions_cached(*env.state, dirs);
  if (!sessions) return Error{sessions.error()};
  // Sessions are marked ongoing according to the current session before they are written out.
  state::apply_current_session_ongoing(*env.state, *sessions);
  std::string out;
  state::write_session_infos_json(&out, *sessions);
  return out;
}

// Follows the same order as watch_session, but for the picker watcher: stop the old one, start a
// new one on these folders, then store its handle.
Result<std::string> watch_picker(const CommandEnv& env, const std::shared_ptr<DesktopApp>& app,
                                 const CommandArgs& args) {
  READ_ARG(dirs, args.strings("projectDirs"));
  Result<void> stopped = watcher::stop_picker_watcher(*env.state);
  if (!stopped) return Error{stopped.error()};
  state::WatcherHandle handle =
      watcher::start_picker_watcher(std::move(dirs), env.state, page_emitter(app));
  Result<void> stored = watcher::replace_picker_watcher(*env.state, std::move(handle));
  if (!stored) return Error{stored.error()};
  return std::string(kNull);
}

Result<std::string> unwatch_picker(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                   const CommandArgs&) {
  Result<void> stopped = watcher::stop_picker_watcher(*env.state);
  if (!stopped) return Error{stopped.error()};
  return std::string(kNull);
}

Result<std::string> get_git_info(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs& args) {
  READ_ARG(cwd, args.string("cwd"));
  std::string out;
  state::write_git_info_json(&out, state::read_git_info(cwd));
  return out;
}

// An empty log path means the session has no debug log and gives "[]". The level defaults to
// Debug; only ERROR/error and WARN/warn raise it, and any other value is ignored. Entries are
// filtered by level, then by text (empty when absent), and then duplicates are collapsed.
Result<std::string> get_debug_log(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                  const CommandArgs& args) {
  READ_ARG(session_path, args.string("sessionPath"));
  READ_ARG(min_level, args.optional_string("minLevel"));
  READ_ARG(filter_text, args.optional_string("filterText"));
  const std::string log_path = parser::debug_log_path(session_path);
  if (log_path.empty()) return std::string("[]");
  auto entries = parser::parse_debug_log(log_path);
  if (!entries) return Error{entries.error()};
  parser::DebugLevel level = parser::DebugLevel::Debug;
  if (min_level == "ERROR" || min_level == "error") level = parser::DebugLevel::Error;
  if (min_level == "WARN" || min_level == "warn") level = parser::DebugLevel::Warn;
  auto kept = parser::filter_debug_level(*entries, level);
  kept = parser::filter_debug_text(kept, filter_text.value_or(""));
  return parser::debug_entries_json(parser::collapse_debug_duplicates(std::move(kept)));
}

Result<std::string> get_settings(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs&) {
  return settings_view_reply(*env.state);
}

// When no path is given, the projects folder is cleared without any check. When one is given, a
// status that cannot be read counts as not existing.
Result<std::string> set_projects_dir(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs& args) {
  READ_ARG(path, args.optional_string("path"));
  if (path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(*path, error);
    if (!std::filesystem::exists(status)) return Error{"path does not exist: " + *path};
    if (!std::filesystem::is_directory(status)) return Error{"path is not a directory: " + *path};
  }
  return change_settings(*env.state, [&](state::Settings& s) { s.projects_dir = path; });
}

Result<std::string> list_wsl_distros(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs&) {
  return strings_json(state::list_wsl_distros_output());
}

Result<std::string> set_wsl_distros(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                    const CommandArgs& args) {
  READ_ARG(distros, args.strings("distros"));
  return change_settings(*env.state, [&](state::Settings& s) {
    // The list is normalized before it is stored, so the saved settings hold normalize_distros'
    // form, not the raw argument.
    s.wsl_distros = state::normalize_distros(distros);
  });
}

Result<std::string> switch_to_browser_command(const CommandEnv& env,
                                              const std::shared_ptr<DesktopApp>& app,
                                              const CommandArgs&) {
  // Passes a raw pointer that is null when there is no desktop app.
  return switch_to_browser(env, app.get());
}

}  // namespace

// The table is built once, on the first call. Its keys are views of string literals, so they stay
// valid. An unknown name gives an empty PageCommand.
PageCommand page_command(std::string_view name) {
  static const std::map<std::string_view, PageCommand> commands = {
      {"load_session", load_session},
      {"load_message", load_message},
      {"get_session_meta", get_session_meta},
      {"watch_session", watch_session},
      {"unwatch_session", unwatch_session},
      {"get_project_dirs", get_project_dirs},
      {"discover_sessions", discover_sessions},
      {"watch_picker", watch_picker},
      {"unwatch_picker", unwatch_picker},
      {"get_git_info", get_git_info},
      {"get_debug_log", get_debug_log},
      {"get_settings", get_settings},
      {"set_projects_dir", set_projects_dir},
      {"list_wsl_distros", list_wsl_distros},
      {"set_wsl_distros", set_wsl_distros},
      {"switch_to_browser", switch_to_browser_command},
  };
  auto it = commands.find(name);
  return it == commands.end() ? PageCommand() : it->second;
}

}  // namespace skrivo::lib
