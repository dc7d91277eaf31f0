// src/lib/run.h
//
// How the program runs: the three command-line flags and the mode they
// choose, then that mode to its end.
//
//   skrivo               desktop mode: the window with the embedded page; one
//                        desktop process per D-Bus session (a second start
//                        shows the running window and exits 0)
//   skrivo --web         web mode: the window stays hidden and the page's
//                        address opens in the default browser
//   skrivo --web --no-open   web mode without opening anything
//   skrivo --headless    only the HTTP API; GTK is never initialised
//
// In every mode the HTTP API serves the one shared AppState. Messages go to
// standard error as single lines ("Headless mode: ", "Web mode: ").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/desktop_app.h"
#include "lib/dispatcher.h"
#include "lib/shell.h"

namespace skrivo::lib {

struct Flags {
  bool web = false;
  bool headless = false;  // wins over the other two
  bool no_open = false;   // only with web
  bool operator==(const Flags&) const = default;
};

enum class Mode { Desktop, Web, Headless };

// Each flag is set when some argument equals its text exactly, at any
// position (the program's path included); every other argument is ignored.
Flags read_flags(const std::vector<std::string>& args);
Mode mode_of(const Flags& flags);

// The command line as text; an argument that is not valid UTF-8 panics.
std::vector<std::string> command_line(int argc, char** argv);

// Where the program's own HTTP server serves the page:
// http://127.0.0.1:<port>/ for the port it listens on.
std::string page_address();

// Opens page_address() in the default browser.
Result<void> open_browser_ui();

// The step that runs once the window exists: starts the HTTP API for the
// window's application, then shows the window (desktop mode) or prints the
// web-mode line and opens the browser (unless no-open). `serve` starts the
// server and must not block.
void setup_app(const std::shared_ptr<DesktopApp>& app, bool web, bool no_open,
               const std::function<void(std::shared_ptr<DesktopApp>)>& serve);

// A second desktop start handed over: show the window and focus it.
void on_second_instance(const std::shared_ptr<DesktopApp>& app);

// The shell's configuration for desktop (single instance) or web mode, with
// the dispatcher over `env` holding every permission.
ShellConfig app_config(const Flags& flags, CommandEnv env,
                       std::function<void(std::shared_ptr<DesktopApp>)> serve);

// Runs the mode chosen by the command line. Returns only in headless mode;
// otherwise the end of the window's loop ends the process (exit code 0).
void run(int argc, char** argv);

}  // namespace skrivo::lib
