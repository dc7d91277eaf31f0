// bench/bench_discover.cpp
//
// discover [--vs-ref] DIR [THREADS]: the session list of every project folder under DIR (a
// projects root, e.g. one written by make_home.py). cold_ms is a discovery
// with an empty metadata cache (every file scanned, the files already in the
// page cache from a first untimed run); warm_ms the best of five discoveries
// with nothing changed, past the 2 s list cache, so only the folders are
// listed and the rows copied from the metadata cache. cat_ms is a plain read
// of the listed files through one buffer, as cat does, and cold_vs_cat the
// median ratio of cold discoveries run in turn with it; --vs-ref adds the
// reference reader over the same files (cold_vs_ref).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_ref.h"
#include "bench_util.h"
#include "state/discovery.h"
#include "state/projects.h"

namespace skrivo::bench {

int run_discover(int argc, char** argv) {
  bool vs_ref = false;
  if (argc >= 1 && std::string(argv[0]) == "--vs-ref") {
    vs_ref = true;
    --argc;
    ++argv;
  }
  if (argc < 1 || argc > 2) {
    std::fprintf(stderr, "usage: skrivo_bench discover [--vs-ref] DIR [THREADS]\n");
    return 2;
  }
  const std::vector<std::string> dirs = state::list_subdirectories(argv[0]);
  // Each discovery is moved 10 s further on, so the list cache never answers.
  auto offset = std::make_shared<std::chrono::seconds>(0);
  state::DiscoveryContext context;
  context.monotonic_now = [offset] { return std::chrono::steady_clock::now() + *offset; };
  if (argc == 2) context.scan_threads = static_cast<unsigned>(std::stoul(argv[1]));
  const unsigned threads = context.scan_threads != 0
                               ? context.scan_threads
                               : std::max(1u, std::thread::hardware_concurrency());

  auto discover = [&](state::AppState& app) {
    *offset += std::chrono::seconds(10);
    Result<std::vector<state::SessionInfo>> rows =
        state::discover_sessions_cached(app, dirs, context);
    return rows ? rows->size() : 0;
  };
  {
    state::AppState page_cache_warmer;
    discover(page_cache_warmer);
  }
  std::uintmax_t bytes = 0;
  std::vector<std::string> paths;
  state::AppState app;
  const Stopwatch cold;
  const std::size_t files = discover(app);
  const double cold_s = cold.seconds();
  {
    Result<std::vector<state::SessionInfo>> rows =
        state::discover_sessions_cached(app, dirs, context);
    for (const state::SessionInfo& row : *rows) {
      if (std::optional<std::uintmax_t> size = file_size_or_report(row.path)) bytes += *size;
      paths.push_back(row.path);
    }
  }
  double warm_s = 1e9;
  for (int i = 0; i < 5; ++i) {
    const Stopwatch warm;
    discover(app);
    warm_s = std::min(warm_s, warm.seconds());
  }
  const RefRatios r = ratios_to_reference(
      3, paths,
      [&] {
        state::AppState fresh;
        const Stopwatch again;
        discover(fresh);
        return again.seconds();
      },
      vs_ref);
  std::printf(
      "files=%zu bytes=%ju cold_ms=%.1f gb_per_s=%.2f warm_ms=%.1f threads=%u cat_ms=%.1f "
      "cold_vs_cat=%.3f",
      files, bytes, cold_s * 1000, static_cast<double>(bytes) / 1e9 / cold_s, warm_s * 1000,
      threads, r.read_seconds * 1000, r.vs_read);
  if (vs_ref) std::printf(" ref_ms=%.1f cold_vs_ref=%.3f", r.ref_seconds * 1000, r.vs_ref);
  std::printf("\n");
  return 0;
}

}  // namespace skrivo::bench
