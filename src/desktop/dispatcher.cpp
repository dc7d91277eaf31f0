/*
 * Routes each page call to its command body and sends back exactly one reply. command_table pairs
 * every name in kCommandNames with its body from page_command and marks get_git_info to run on the
 * calling thread. dispatch_page_call checks the ACL for known names, then hands the call to
 * invoke_handler. invoke_handler either runs the command inline or posts it to the TaskPool.
 * Either way, run_and_reply turns the result or any thrown failure into the reply.
 */
#include "desktop/dispatcher.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "desktop/command_args.h"
#include "desktop/page_commands.h"
#include "platform/panic.h"

namespace skrivo::desktop {
namespace {

struct CommandEntry {
  std::string_view name;
  bool on_calling_thread;
  PageCommand run;
};

// Built once, on first use, in kCommandNames order, so a linear search finds a name at the index
// where the header lists it.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> entries;
    for (std::string_view name : kCommandNames) {
      entries.push_back(CommandEntry{name, name == "get_git_info", page_command(name)});
    }
    return entries;
  }();
  return table;
}

// Runs one command and sends its reply. A command that fails unexpectedly
// (a panic, an exception) has been reported by the hook; the page gets the
// message as the call's error instead of waiting forever.
void run_and_reply(const CommandEntry& entry, const CommandEnv& env, Invocation& invocation) {
  // Every path below reaches the respond call exactly once, whether the command succeeds, returns
  // an error or throws.
  Result<std::string> reply = Error{""};
  try {
    // Reading the arguments happens inside the try, so a throw while wrapping them is answered
    // like a failing command.
    const CommandArgs args(entry.name, invocation.args);
    reply = entry.run(env, invocation.app, args);
  } catch (...) {
    reply = Error{platform::report_task_failure(std::current_exception())};
  }
  invocation.respond(std::move(reply));
}

}  // namespace

std::string command_permission(std::string_view command) {
  // For example, "get_git_info" becomes "allow-get-git-info".
  std::string permission = "allow-" + std::string(command);
  std::replace(permission.begin(), permission.end(), '_', '-');
  return permission;
}

const std::vector<std::string>& default_permissions() {
  static const std::vector<std::string> permissions = {
      "allow-discover-sessions", "allow-load-session",     "allow-load-message",
      "allow-get-session-meta",  "allow-watch-session",    "allow-unwatch-session",
      "allow-get-git-info",      "allow-get-debug-log",    "allow-watch-picker",
      "allow-unwatch-picker",    "allow-get-project-dirs", "allow-get-settings",
      "allow-set-projects-dir",  "allow-list-wsl-distros", "allow-set-wsl-distros",
      "allow-switch-to-browser"};
  return permissions;
}

bool invoke_handler(const CommandEnv& env, Invocation& invocation) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CommandEntry& e) { return e.name == invocation.name; });
  if (it == table.end()) return false;
  if (it->on_calling_thread) {
    run_and_reply(*it, env, invocation);
    return true;
  }
  // The invocation is moved into shared ownership held by the task. The caller's copy is left
  // moved-from, so nothing may use it after a true return. `entry` points into the static table,
  // which lives as long as the process.
  env.pool->post([entry = &*it, env, call = std::make_shared<Invocation>(std::move(invocation))] {
    run_and_reply(*entry, env, *call);
  });
  return true;
}

void dispatch_page_call(const CommandEnv& env, const std::vector<std::string>& granted,
                        PageCall call, std::shared_ptr<DesktopApp> app) {
  const bool known =
      std::find(kCommandNames.begin(), kCommandNames.end(), call.name) != kCommandNames.end();
  // Only known names are checked against the ACL. An unknown name skips it and is answered "not
  // found" below rather than "not allowed".
  if (known &&
      std::find(granted.begin(), granted.end(), command_permission(call.name)) == granted.end()) {
    call.respond(Error{"Command " + call.name + " not allowed by ACL"});
    return;
  }
  Invocation invocation{std::move(call.name), std::move(call.args), std::move(app),
                        std::move(call.respond)};
  if (invoke_handler(env, invocation)) return;
  invocation.respond(Error{"Command " + invocation.name + " not found"});
}

Result<std::string> switch_to_browser(const CommandEnv& env, DesktopApp* app) {
  // A missing opener counts as a failure, and the window is hidden only after the page has opened;
  // a null app, as in headless mode, skips the hiding.
  Result<void> opened =
      env.open_browser_ui ? env.open_browser_ui() : Result<void>(Error{"no browser opener"});
  if (!opened) return Error{opened.error()};
  if (app != nullptr) app->hide_main_window();
  return std::string("null");
}

}  // namespace skrivo::desktop
