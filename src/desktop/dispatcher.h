// src/desktop/dispatcher.h
//
// The page's sixteen commands inside the desktop window, and the dispatcher
// the shell hands every call to.
//
// A call names a command and carries one JSON object of arguments; it gets
// exactly one reply: the command's result as compact JSON text (null when it
// returns nothing), or an error text. Before a command runs, the shell's part
// (dispatch_page_call) checks its permission ("allow-" + the name with
// dashes) against the window's granted set; a command without it is answered
// "Command <name> not allowed by ACL", a name that is no command (compared
// byte for byte) "Command <name> not found".
//
// get_git_info runs at once on the calling thread (the window's loop); every
// other command runs as a task of the TaskPool and replies from there, so
// replies may come in another order than the calls. Commands and their HTTP
// routes share the operations and JSON writers of src/commands/.
#pragma once

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/command_env.h"
#include "desktop/desktop_app.h"
#include "desktop/shell.h"
#include "util/result.h"

namespace skrivo::desktop {

// The commands, in the dispatcher's order.
inline constexpr std::array<std::string_view, 16> kCommandNames = {
    "load_session",     "load_message",     "get_session_meta",  "watch_session",
    "unwatch_session",  "get_project_dirs", "discover_sessions", "watch_picker",
    "unwatch_picker",   "get_git_info",     "get_debug_log",     "get_settings",
    "set_projects_dir", "list_wsl_distros", "set_wsl_distros",   "switch_to_browser"};

// "allow-" + `command` with every '_' made '-'.
std::string command_permission(std::string_view command);

// The application's default permission set, which the window holds: one per
// command, in their fixed order.
const std::vector<std::string>& default_permissions();

// One call from the page as the dispatcher gets it.
struct Invocation {
  std::string name;
  std::optional<nlohmann::json> args;  // none: the page sent raw bytes
  std::shared_ptr<DesktopApp> app;     // the window's application; may be null
  CallResponder respond;
};

// True when `invocation.name` is one of the sixteen commands: it has then been
// taken over and will be answered (get_git_info before this returns). False,
// with nothing answered and the invocation untouched, otherwise.
bool invoke_handler(const CommandEnv& env, Invocation& invocation);

// The shell's side of a call: the permission check against `granted`, then
// invoke_handler, then the "not found" reply for a name it did not take.
void dispatch_page_call(const CommandEnv& env, const std::vector<std::string>& granted,
                        PageCall call, std::shared_ptr<DesktopApp> app);

// `switch_to_browser`: opens the page's address in the browser, then hides
// the window; on failure answers the opener's error and leaves the window
// alone. Reply: "null".
Result<std::string> switch_to_browser(const CommandEnv& env, DesktopApp* app);

}  // namespace skrivo::desktop
