// bench/bench_stop.cpp
//
// stop FILE: copies FILE (with its subagent folder) to a temporary folder,
// watches it, appends a line and, once the watcher is re-parsing the whole
// session, stops the watcher and empties the view cache as an unwatch does.
// The figures: how long the stop and the unwatch took, how long a detail
// request made right after them took, and, for reference, how long the
// stopped watcher's parse still went on after the stop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "bench_util.h"
#include "state/app_state.h"
#include "state/loading.h"
#include "state/usage.h"
#include "watcher/session_watcher.h"

namespace skrivo::bench {

namespace fs = std::filesystem;

int run_stop(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench stop FILE\n");
    return 2;
  }
  const std::optional<std::string> copied = copy_session_for_bench(argv[0], "stop");
  if (!copied) return 1;
  const std::string& path = *copied;

  // How long the whole session takes to parse, for the wait below.
  const Stopwatch parse_watch;
  if (!state::load_session_message(path, 0)) return 1;
  const double parse_s = parse_watch.seconds();

  auto app = state::AppState::create(state::Settings{});
  watcher::WatcherTiming timing;
  timing.quiet = std::chrono::milliseconds(100);
  timing.step = std::chrono::milliseconds(20);
  (void)state::replace_session_watcher(*app,
                                       watcher::start_session_watcher(path, app, {}, timing));
  std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
  // The change settles after the quiet period; the re-parse then runs for
  // about parse_s. Stop it a third of the way in.
  std::this_thread::sleep_for(timing.quiet + 2 * timing.step +
                              std::chrono::duration<double>(parse_s / 3));

  const Stopwatch stop_watch;
  (void)state::stop_session_watcher(*app);
  const double stop_s = stop_watch.seconds();
  const Stopwatch unwatch_watch;
  state::clear_current_session(*app);
  state::clear_session_cache(*app);
  (void)state::stop_session_watcher(*app);
  const double unwatch_s = unwatch_watch.seconds();
  // The stopped watcher's parse holds the load turn until it ends.
  const Stopwatch rest_watch;
  { auto turn = app->view_cache_loading.lock(); }
  const double rest_s = rest_watch.seconds();

  std::error_code ec;
  fs::remove_all(fs::path(path).parent_path(), ec);
  std::printf("parse_ms=%.1f stop_ms=%.3f unwatch_ms=%.3f reparse_left_after_stop_ms=%.1f\n",
              parse_s * 1e3, stop_s * 1e3, unwatch_s * 1e3, rest_s * 1e3);
  return 0;
}

}  // namespace skrivo::bench
