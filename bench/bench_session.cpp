// bench/bench_session.cpp
//
// session [--print] [--threads N] [--vs-ref] FILE: parses one session file into its display
// messages, with its subagents, teammates, debug-log hooks and teams, as a session view
// does. With --print the messages are then written to standard output as a
// JSON array (not timed), a stretch at a time. With --vs-ref the parse is
// run again in turn with the reference reader and a plain read of the same
// files (the session and its subagents' transcripts), each run in a fresh
// process of this program, and the median ratios are printed.
//
// The figures include the seconds of each step of the parse (t_splitting ..
// t_display, see parser::ParseTimes) with the processor seconds of all
// threads meanwhile (c_splitting .. c_display), those of writing the JSON
// (t_writing, with --print) and of freeing the result (t_freeing), and the
// processor seconds of the whole parse (cpu_seconds): cpu / seconds tells
// how many cores were busy.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_ref.h"
#include "bench_util.h"
#include "parser/display.h"
#include "parser/session.h"
#include "platform/workers.h"

namespace skrivo::bench {

namespace {

// The session file and its subagents' transcripts: what a parse reads.
std::vector<std::string> session_files(const std::string& path) {
  std::vector<std::string> files = {path};
  const std::filesystem::path session(path);
  const std::filesystem::path subagents =
      session.parent_path() / session.stem() / "subagents";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(subagents, ec)) {
    if (entry.path().extension() == ".jsonl") files.push_back(entry.path().string());
  }
  std::sort(files.begin() + 1, files.end());
  return files;
}

// User and system seconds of the whole process so far.
double cpu_seconds_so_far() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int run_session(int argc, char** argv) {
  bool print = false;
  bool vs_ref = false;
  unsigned threads = platform::default_worker_threads();
  for (;;) {
    if (argc >= 1 && std::strcmp(argv[0], "--print") == 0) {
      print = true;
      --argc;
      ++argv;
    } else if (argc >= 1 && std::strcmp(argv[0], "--vs-ref") == 0) {
      vs_ref = true;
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
    std::fprintf(stderr, "usage: skrivo_bench session [--print] [--threads N] [--vs-ref] FILE\n");
    return 2;
  }
  const std::string path = argv[0];
  // The parser answers for whatever lies at the path (a pipe or folder
  // included); the size is read only after it accepted the file.
  // The program's own high-water mark before the parse (its libraries
  // loaded), so that the parse's share of the peak can be told apart.
  const double base_rss = peak_rss_mb();
  const std::uint64_t read_before = bytes_read_so_far();
  parser::ParseTimes times;
  parser::ParseOptions options{threads};
  options.times = &times;
  const double cpu_before = cpu_seconds_so_far();
  const Stopwatch watch;
  Result<parser::ParsedSession> session =
      parser::parse_session(path, parser::TimeFilter{}, utc_now(), options);
  const double seconds = watch.seconds();
  const double cpu_seconds = cpu_seconds_so_far() - cpu_before;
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
  const Stopwatch write_watch;
  if (print) {
    // One stretch of about 1 MiB at a time, so that the printed text is never
    // held whole.
    constexpr std::size_t kStretch = 1 << 20;
    std::string json;
    json.reserve(2 * kStretch);
    parser::MessagesJsonCursor cursor;
    while (!cursor.done) {
      json.clear();
      parser::write_display_messages_json_part(&json, session->messages, kStretch, &cursor);
      if (cursor.done) json += '\n';
      std::fwrite(json.data(), 1, json.size(), stdout);
    }
    std::fflush(stdout);
  }
  const double write_seconds = write_watch.seconds();
  const double peak_with_print = peak_rss_mb();
  const std::size_t messages = session->messages.size();
  const Stopwatch free_watch;
  *session = parser::ParsedSession{};
  const double free_seconds = free_watch.seconds();
  std::string ratios;
  if (vs_ref) {
    const std::vector<std::string> files = session_files(path);
    const RefRatios r = ratios_to_reference_in_fresh_processes(
        5, files, {"session", "--threads", std::to_string(threads), path});
    char text[256];
    std::snprintf(text, sizeof text,
                  " vs_ref=%.3f vs_read=%.3f ref_seconds=%.6f read_seconds=%.6f ref_files=%zu",
                  r.vs_ref, r.vs_read, r.ref_seconds, r.read_seconds, files.size());
    ratios = text;
  }
  // bytes: the session file; read_mb: everything the parse read;
  // peak_rss_mb - base_rss_mb: what the parse added to the peak.
  std::printf(
      "messages=%zu threads=%u bytes=%ju read_mb=%.1f seconds=%.6f mb_per_s=%.1f cpu_seconds=%.3f",
      messages, threads, bytes, static_cast<double>(read_bytes) / (1024.0 * 1024.0), seconds,
      mb_per_s(static_cast<double>(bytes), seconds), cpu_seconds);
  const std::pair<const char*, const parser::StepTime&> steps[] = {
      {"splitting", times.splitting}, {"reading", times.reading},     {"branch", times.branch},
      {"chunks", times.chunks},       {"subagents", times.subagents}, {"turns", times.turns},
      {"display", times.display}};
  for (const auto& [name, step] : steps) {
    std::printf(" t_%s=%.4f c_%s=%.4f", name, step.seconds, name, step.cpu_seconds);
  }
  std::printf(" t_writing=%.4f t_freeing=%.4f peak_rss_mb=%.1f base_rss_mb=%.1f print_peak_rss_mb=%.1f%s\n",
              print ? write_seconds : 0.0, free_seconds, rss, base_rss, peak_with_print,
              ratios.c_str());
  return 0;
}

}  // namespace skrivo::bench
