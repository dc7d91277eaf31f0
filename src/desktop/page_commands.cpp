/*
 * Holds the bodies of the sixteen page commands and looks them up by name. Each body reads its
 * arguments from CommandArgs one at a time, returns the first reading error as the command's
 * error, and otherwise forwards to the matching operation in src/commands/. Operations that give
 * back nothing are turned into the reply "null". page_command maps a name to its body and is
 * called once per name when the dispatcher builds its table. The map's keys and kCommandNames must
 * therefore hold the same names.
 */
#include "desktop/page_commands.h"

#include <map>
#include <utility>

#include "commands/debug.h"
#include "commands/git.h"
#include "commands/picker.h"
#include "commands/session.h"
#include "commands/settings.h"
#include "commands/wsl.h"
#include "desktop/dispatcher.h"
#include "desktop/emit.h"

namespace skrivo::desktop {
namespace {

// The JSON text of an empty result, sent for operations that return Result<void>.
constexpr const char* kNull = "null";

// Reads one argument into `out`, or returns the reading's error from the
// command.
#define READ_ARG(out, expr)                          \
  auto out##_read = (expr);                          \
  if (!out##_read) return Error{out##_read.error()}; \
  auto out = std::move(*out##_read)

// The reply of a command whose operation gives nothing: null.
Result<std::string> null_reply(const Result<void>& done) {
  // An operation's error is passed on as the command's error text; success becomes the literal
  // reply "null".
  if (!done) return Error{done.error()};
  return std::string(kNull);
}

// Arguments are read in the order written, and the first failure ends the command. A missing
// "path" is therefore reported even when "start" is also bad, and neither of the two limits is
// read.
Result<std::string> load_session(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  READ_ARG(start, args.optional_unsigned_integer("start"));
  READ_ARG(limit, args.optional_unsigned_integer("limit"));
  return commands::load_session(*env.state, path, start, limit);
}

// Unlike "start" and "limit" in load_session, "index" is required, so its absence is an error from
// the reading.
Result<std::string> load_message(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  READ_ARG(index, args.unsigned_integer("index"));
  return commands::load_message(*env.state, path, index);
}

Result<std::string> get_session_meta(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  return commands::get_session_meta(*env.state, path);
}

// The state is passed as the shared handle rather than dereferenced, so the watch can keep it. The
// emitter is empty when the call carries no application, and events then reach only the other
// listeners of the state.
Result<std::string> watch_session(const CommandEnv& env, const std::shared_ptr<DesktopApp>& app,
                                  const CommandArgs& args) {
  READ_ARG(path, args.string("path"));
  return null_reply(commands::watch_session(env.state, page_emitter(app), std::move(path)));
}

// Takes no arguments, and anything the page sent is ignored.
Result<std::string> unwatch_session(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                    const CommandArgs&) {
  return null_reply(commands::unwatch_session(*env.state));
}

Result<std::string> get_project_dirs(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs&) {
  return commands::get_project_dirs(*env.state);
}

// The key is camelCase as the page sends it ("projectDirs"), and every element must read as a
// string or the command fails.
Result<std::string> discover_sessions(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                      const CommandArgs& args) {
  READ_ARG(dirs, args.strings("projectDirs"));
  return commands::discover_sessions(*env.state, dirs);
}

// Same arguments as discover_sessions, but the list is moved into the watch, which emits through
// the window's page when there is one.
Result<std::string> watch_picker(const CommandEnv& env, const std::shared_ptr<DesktopApp>& app,
                                 const CommandArgs& args) {
  READ_ARG(dirs, args.strings("projectDirs"));
  return null_reply(commands::watch_picker(env.state, page_emitter(app), std::move(dirs)));
}

Result<std::string> unwatch_picker(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                   const CommandArgs&) {
  return null_reply(commands::unwatch_picker(*env.state));
}

// Needs neither the state nor the window. This is the one command the dispatcher runs on the
// window's loop thread, so it answers before invoke_handler returns.
Result<std::string> get_git_info(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs& args) {
  READ_ARG(cwd, args.string("cwd"));
  return commands::get_git_info(cwd);
}

// "sessionPath" is required; "minLevel" and "filterText" may be absent and are passed on as
// optional values.
Result<std::string> get_debug_log(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                  const CommandArgs& args) {
  READ_ARG(session_path, args.string("sessionPath"));
  READ_ARG(min_level, args.optional_string("minLevel"));
  READ_ARG(filter_text, args.optional_string("filterText"));
  return commands::get_debug_log(session_path, min_level, filter_text);
}

Result<std::string> get_settings(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                 const CommandArgs&) {
  return commands::get_settings(*env.state);
}

// "path" is optional, and whatever the reading gives, present or not, is moved into the operation.
Result<std::string> set_projects_dir(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs& args) {
  READ_ARG(path, args.optional_string("path"));
  return commands::set_projects_dir(*env.state, std::move(path));
}

Result<std::string> list_wsl_distros(const CommandEnv&, const std::shared_ptr<DesktopApp>&,
                                     const CommandArgs&) {
  return commands::list_wsl_distros();
}

Result<std::string> set_wsl_distros(const CommandEnv& env, const std::shared_ptr<DesktopApp>&,
                                    const CommandArgs& args) {
  READ_ARG(distros, args.strings("distros"));
  return commands::set_wsl_distros(*env.state, distros);
}

// A thin adapter: the dispatcher's switch_to_browser takes a raw pointer, so the shared handle is
// unwrapped, and a null app stays null.
Result<std::string> switch_to_browser_command(const CommandEnv& env,
                                              const std::shared_ptr<DesktopApp>& app,
                                              const CommandArgs&) {
  return switch_to_browser(env, app.get());
}

}  // namespace

PageCommand page_command(std::string_view name) {
  // Built once on first use. The keys are string literals, so the string_views in the map never
  // dangle.
  static const std::map<std::string_view, PageCommand> commands = {
      {"load_session", load_session},           {"load_message", load_message},
      {"get_session_meta", get_session_meta},   {"watch_session", watch_session},
      {"unwatch_session", unwatch_session},     {"get_project_dirs", get_project_dirs},
      {"discover_sessions", discover_sessions}, {"watch_picker", watch_picker},
      {"unwatch_picker", unwatch_picker},       {"get_git_info", get_git_info},
      {"get_debug_log", get_debug_log},         {"get_settings", get_settings},
      {"set_projects_dir", set_projects_dir},   {"list_wsl_distros", list_wsl_distros},
      {"set_wsl_distros", set_wsl_distros},     {"switch_to_browser", switch_to_browser_command},
  };
  auto it = commands.find(name);
  // An unknown name gives an empty function. Calling an empty std::function throws
  // std::bad_function_call, which run_and_reply would answer as a task failure, so every name in
  // kCommandNames needs an entry here.
  return it == commands.end() ? PageCommand() : it->second;
}

}  // namespace skrivo::desktop
