// bench/bench_session.cpp
//
// session [--print] [--threads N] FILE: parses one session file into its display messages,
// with its subagents, teammates, debug-log hooks and teams, as a session view
// does. With --print the messages are first written to standard output as a
// JSON array (not timed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_util.h"
#include "parser/display.h"
#include "parser/session.h"
#include "platform/workers.h"

namespace skrivo::bench {

int run_session(int argc, char** argv) {
  bool print = false;
  unsigned threads = platform::default_worker_threads();
  for (;;) {
    if (argc >= 1 && std::strcmp(argv[0], "--print") == 0) {
      print = true;
      --argc;
      ++argv;
    } else if (argc >= 2 && std::strcmp(argv[0], "--threads") == 0) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
      argc -= 2;
      argv += 2;
    } else {
      break;
    }
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench session [--print] [--threads N] FILE\n");
    return 2;
  }
  const std::string path = argv[0];
  // The parser answers for whatever lies at the path (a pipe or folder
  // included); the size is read only after it accepted the file.
  // The program's own high-water mark before the parse (its libraries
  // loaded), so that the parse's share of the peak can be told apart.
  const double base_rss = peak_rss_mb();
  const std::uint64_t read_before = bytes_read_so_far();
  const Stopwatch watch;
  const Result<parser::ParsedSession> session =
      parser::parse_session(path, parser::TimeFilter{}, utc_now(), parser::ParseOptions{threads});
  const double seconds = watch.seconds();
  const std::uint64_t read_bytes = bytes_read_so_far() - read_before;
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  const std::optional<std::uintmax_t> size = file_size_or_report(path);
  if (!size) return 1;
  const std::uintmax_t bytes = *size;
  // Read before printing, which would add its own buffer to the peak.
  const double rss = peak_rss_mb();
  if (print) {
    std::string json;
    parser::write_display_messages_json(&json, session->messages);
    json += '\n';
    std::fwrite(json.data(), 1, json.size(), stdout);
  }
  // bytes: the session file; read_mb: everything the parse read;
  // peak_rss_mb - base_rss_mb: what the parse added to the peak.
  std::printf(
      "messages=%zu threads=%u bytes=%ju read_mb=%.1f seconds=%.6f mb_per_s=%.1f "
      "peak_rss_mb=%.1f base_rss_mb=%.1f\n",
      session->messages.size(), threads, bytes, static_cast<double>(read_bytes) / (1024.0 * 1024.0),
      seconds, mb_per_s(static_cast<double>(bytes), seconds), rss, base_rss);
  return 0;
}

}  // namespace skrivo::bench
