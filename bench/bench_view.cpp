// bench/bench_view.cpp
//
// view FILE: what the page asks for when it opens a session: the header (a
// window of no messages, parsed cold), then the window holding the last 100
// messages, then that window again, both from the view cache.
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "state/app_state.h"
#include "state/loading.h"

namespace skrivo::bench {

int run_view(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench view FILE\n");
    return 2;
  }
  const std::string path = argv[0];
  state::AppState app;

  const Stopwatch header_watch;
  const Result<state::SessionView> header = state::load_session_view(app, path, {0, 0, {}, {}});
  const double header_s = header_watch.seconds();
  if (!header) {
    std::fprintf(stderr, "%s\n", header.error().c_str());
    return 1;
  }
  const std::size_t start = header->count > 100 ? header->count - 100 : 0;

  const Stopwatch first_watch;
  const Result<state::SessionView> first = state::load_session_view(app, path, {start, 100, {}, {}});
  const double first_s = first_watch.seconds();
  const Stopwatch cached_watch;
  const Result<state::SessionView> cached =
      state::load_session_view(app, path, {start, 100, {}, {}});
  const double cached_s = cached_watch.seconds();
  if (!first || !cached) return 1;
  std::string json;
  state::write_session_view_json(&json, *cached);
  std::fprintf(stderr, "messages %zu, window of %zu messages in %zu bytes of JSON\n", header->count,
               cached->messages.size(), json.size());
  std::printf("messages=%zu header_ms=%.1f first_window_ms=%.3f cached_window_ms=%.3f "
              "peak_rss_mb=%.1f\n",
              header->count, header_s * 1e3, first_s * 1e3, cached_s * 1e3, peak_rss_mb());
  return 0;
}

}  // namespace skrivo::bench
