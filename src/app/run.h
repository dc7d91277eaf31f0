// src/app/run.h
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
// standard error as single lines ("Headless mode: ", "Web mode: "), each
// naming the address the server actually bound (SKRIVO_HTTP_PORT), printed
// once it has bound.
//
// When the server cannot bind (another program holds the port), web and
// headless mode print "the HTTP server is not running: <why>" in place of
// their line. Web mode then ends with exit code 1, instead of opening an
// address where another program answers; headless mode ends with exit code 0,
// as it does whenever its server ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_app.h"
#include "desktop/dispatcher.h"
#include "desktop/shell.h"
#include "http_api/server.h"
#include "state/app_state.h"

namespace skrivo::app {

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

// The HTTP server of a desktop or web process. It starts once the window's
// application is this process's own, so a start that hands over to a
// running process starts none. Safe from any thread.
class WindowServer {
 public:
  explicit WindowServer(std::shared_ptr<state::AppState> state) : state_(std::move(state)) {}

  // Starts serving, with the window's application for the watchers' events.
  // Only the first call does anything.
  void start(std::shared_ptr<desktop::DesktopApp> app);

  // Waits until the server has bound or failed to: the port it listens on,
  // or "the HTTP server is not running: <why>" (the bind error, or that it
  // was never started).
  Result<std::uint16_t> port() const;

 private:
  std::shared_ptr<state::AppState> state_;
  mutable std::mutex mutex_;
  std::optional<http_api::BackgroundServer> server_;
};

// Where the program's own HTTP server serves the page: http://127.0.0.1:<port>/.
std::string page_address(std::uint16_t port);

// Opens page_address(*port) in the default browser. When the server does
// not run (`port` holds its error), fails with that text and opens nothing.
Result<void> open_browser_ui(const Result<std::uint16_t>& port);

// The step that runs once the window exists: shows the window (desktop
// mode), or, in web mode, prints the web-mode line with the server's address
// and opens the browser (unless no-open). Web mode fails with the server's
// error when it does not run (`server` null counts as not running); nothing
// is printed or opened then.
Result<void> setup_app(const std::shared_ptr<desktop::DesktopApp>& app, bool web, bool no_open,
                       const WindowServer* server);

// A second desktop start handed over: show the window and focus it.
void on_second_instance(const std::shared_ptr<desktop::DesktopApp>& app);

// The shell's configuration for desktop (single instance) or web mode, with
// the dispatcher over `env` holding every permission. `server` (may be null:
// no HTTP server) starts when the application does; a failed web-mode setup
// prints its error and ends the process with exit code 1.
desktop::ShellConfig app_config(const Flags& flags, desktop::CommandEnv env,
                                std::shared_ptr<WindowServer> server);

// Desktop and web mode: the window, its commands and the HTTP server. The
// first session list and the page's files are prepared on threads of their
// own while the toolkit and the web view start. `adjust` may change the
// shell's configuration (tests, the start-up benchmark). Once the window's
// loop has ended: with `end_process`, ends the process at once with exit code
// 0 (the commands and the server are not waited for; a loop that failed
// panics); otherwise stops them and returns the loop's status.
int run_window(const Flags& flags, const std::function<void(desktop::ShellConfig&)>& adjust,
               bool end_process);

// Runs the mode chosen by the command line. Returns only in headless mode,
// when its server has ended (or never bound); otherwise the end of the
// window's loop ends the process (exit code 0).
void run(int argc, char** argv);

}  // namespace skrivo::app
