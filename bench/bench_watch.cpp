// bench/bench_watch.cpp
//
// watch [SECONDS [LINES_PER_SECOND]]: a soak run of the session watcher. An
// appender writes agent lines (each in two writes, so the watcher meets
// half-written lines) to a session file and, every tenth line, to a subagent
// transcript, for SECONDS (20) at LINES_PER_SECOND (1000). The figures: the
// events received, whether the last event's totals equal the totals read
// afresh from the final files, and the CPU the watcher's threads used, in
// percent of one core over the run (process CPU minus the appender's and the
// main thread's own).
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "state/app_state.h"
#include "state/loading.h"
#include "state/scan.h"
#include "watcher/session_watcher.h"

namespace skrivo::bench {
namespace {

namespace fs = std::filesystem;

// CPU time of the calling thread only. It is read on the appender thread and on the main thread so
// that their shares can be taken out of the process total.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User plus system CPU of the whole process across all of its threads. The watcher's figure is
// this total minus the appender's and the main thread's own time.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Token counts vary with n: input is n%97+1, output n%13+1 and cache read n%7. For n=100 that
// gives 4, 10 and 2, so the final totals depend on every line being counted.
std::string agent_line(long n) {
  return R"({"type":"assistant","uuid":"a)" + std::to_string(n) +
         R"(","parentUuid":null,"timestamp":"2026-01-01T10:00:00.000Z","sessionId":"s",)"
         R"("message":{"role":"assistant","model":"corvin-quill-4-5","stop_reason":"end_turn",)"
         R"("content":[{"type":"text","text":"line )" +
         std::to_string(n) + R"("}],"usage":{"input_tokens":)" + std::to_string(n % 97 + 1) +
         R"(,"output_tokens":)" + std::to_string(n % 13 + 1) +
         R"(,"cache_read_input_tokens":)" + std::to_string(n % 7) + "}}}\n";
}

// Wraps the writer's output in braces so that it parses as an object. The "session_totals" member
// is then re-dumped through nlohmann, so its text compares equal with event payloads dumped the
// same way.
std::string totals_json(const state::SessionTotals& totals) {
  std::string out = "{";
  state::write_session_totals_json(&out, totals);
  out += '}';
  return nlohmann::json::parse(out)["session_totals"].dump();
}

}  // namespace

int run_watch(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: skrivo_bench watch [SECONDS [LINES_PER_SECOND]]\n");
    return 2;
  }
  // atof and atol give 0 for text they cannot read, and the positivity check below refuses 0.
  const double seconds = argc >= 1 ? std::atof(argv[0]) : 20.0;
  const long rate = argc >= 2 ? std::atol(argv[1]) : 1000;
  if (seconds <= 0 || rate <= 0) {
    std::fprintf(stderr, "SECONDS and LINES_PER_SECOND must be positive\n");
    return 2;
  }

  // The folder is named after the pid, so two runs at once do not share files.
  const fs::path dir = fs::temp_directory_path() / ("skrivo-bench-watch-" + std::to_string(::getpid()));
  const fs::path session = dir / "proj" / "s.jsonl";
  const fs::path subagent = dir / "proj" / "s" / "subagents" / "agent-x.jsonl";
  fs::create_directories(subagent.parent_path());
  // A single user line gives the session file content before the watcher opens it.
  std::ofstream(session, std::ios::binary) << R"({"type":"user","uuid":"u","parentUuid":null,)"
                                           << R"("timestamp":"2026-01-01T10:00:00.000Z",)"
                                           << R"("sessionId":"s","message":{"role":"user",)"
                                           << R"("content":"go"}})" << "\n";

  std::shared_ptr<state::AppState> app = state::AppState::create(state::Settings{});
  state::EventReceiver events = app->events.subscribe();
  // The baselines are taken before the watcher starts, so its start-up CPU counts toward its
  // figure.
  const double main_cpu_start = thread_cpu_seconds();
  const double process_cpu_start = process_cpu_seconds();
  const Stopwatch wall;
  (void)state::replace_session_watcher(*app,
                                       watcher::start_session_watcher(session.string(), app));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  double appender_cpu = 0;
  std::thread appender([&] {
    const double start_cpu = thread_cpu_seconds();
    std::ofstream out(session, std::ios::binary | std::ios::app);
    std::ofstream sub(subagent, std::ios::binary | std::ios::app);
    const auto start = std::chrono::steady_clock::now();
    // With the defaults, 20 seconds at 1000 lines per second gives 20000 lines.
    const long total = static_cast<long>(seconds * static_cast<double>(rate));
    for (long n = 0; n < total; ++n) {
      std::ofstream& to = n % 10 == 0 ? sub : out;
      const std::string line = agent_line(n);
      const std::size_t half = line.size() / 2;
      // Each half is flushed on its own, so the file can hold a line without its newline between
      // the two writes.
      to.write(line.data(), static_cast<std::streamsize>(half)).flush();
      to.write(line.data() + half, static_cast<std::streamsize>(line.size() - half)).flush();
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / rate));
    }
    appender_cpu = thread_cpu_seconds() - start_cpu;
  });

  // Events until the watcher has been quiet for three seconds after the writes.
  long received = 0;
  std::string last_totals;
  // Events are drained only once every line is written. The loop then ends at the first
  // three-second gap with no event.
  appender.join();
  for (;;) {
    auto r = events.recv_for(std::chrono::seconds(3));
    if (!r.item) break;
    ++received;
    // Only the last event's totals are kept for the comparison.
    last_totals = nlohmann::json::parse(r.item->payload)["session_totals"].dump();
  }
  (void)state::stop_session_watcher(*app);
  // The elapsed time includes the 100 ms start-up pause and the closing three-second wait.
  const double elapsed = wall.seconds();
  // The main thread's own CPU, which includes parsing every event's JSON, is subtracted along with
  // the appender's.
  const double watcher_cpu = process_cpu_seconds() - process_cpu_start - appender_cpu -
                             (thread_cpu_seconds() - main_cpu_start);

  // A fresh scan of the final files gives the reference totals.
  const std::string final_totals =
      totals_json(state::session_totals_of(state::scan_session_info(session.string())));
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("events=%ld final_totals_match=%d cpu_pct=%.2f seconds=%.1f lines=%ld\n", received,
              last_totals == final_totals ? 1 : 0, 100.0 * watcher_cpu / elapsed, elapsed,
              static_cast<long>(seconds * static_cast<double>(rate)));
  if (last_totals != final_totals) {
    std::fprintf(stderr, "last event: %s\nfrom files: %s\n", last_totals.c_str(),
                 final_totals.c_str());
  }
  // The exit status is 0 even when the totals differ; a mismatch shows only as
  // final_totals_match=0 and the two texts on stderr.
  return 0;
}

}  // namespace skrivo::bench
