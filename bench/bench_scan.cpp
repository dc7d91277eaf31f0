// bench/bench_scan.cpp
//
// scan DIR: the session list's scan of every session file under DIR (files
// ending in ".jsonl" outside "subagents" folders), subagent transcripts
// included. bytes counts the session files and their subagent files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_util.h"
#include "state/scan.h"
#include "state/usage.h"

namespace skrivo::bench {
namespace {

// Sums the sizes of files named agent-*.jsonl directly in the session's subagents folder, without
// descending further. A missing folder or an iteration error keeps what was summed so far, and a
// file whose size cannot be read is left out.
std::uintmax_t subagent_bytes(const std::filesystem::path& session) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(state::subagents_dir(session), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("agent-") && name.ends_with(".jsonl")) {
      std::error_code size_ec;
      const std::uintmax_t size = it->file_size(size_ec);
      if (!size_ec) bytes += size;
    }
  }
  return bytes;
}

}  // namespace

int run_scan(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench scan DIR\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(argv[0], ec), end; !ec && it != end;
       it.increment(ec)) {
    // Prunes each subagents folder, so its transcripts are counted through subagent_bytes and
    // never scanned as sessions of their own.
    if (it->is_directory() && it->path().filename() == "subagents") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->path().extension() != ".jsonl") continue;
    files.push_back(it->path());
    bytes += it->file_size() + subagent_bytes(it->path());
  }
  // A walk error fails the command before any timing.
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", argv[0], ec.message().c_str());
    return 1;
  }

  std::int64_t checksum = 0;  // keeps the work observable
  // Only the scans are timed; the walk and the byte sums come before.
  const Stopwatch watch;
  for (const std::filesystem::path& file : files) {
    const state::SessionScan scan = state::scan_session_info(file.string());
    checksum += scan.totals.total_tokens + scan.turn_count;
  }
  const double seconds = watch.seconds();
  // Printed to standard error, so standard output holds only the figures line.
  std::fprintf(stderr, "checksum %lld\n", static_cast<long long>(checksum));
  std::printf("files=%zu bytes=%ju seconds=%.3f mb_per_s=%.1f\n", files.size(), bytes, seconds,
              mb_per_s(static_cast<double>(bytes), seconds));
  return 0;
}

}  // namespace skrivo::bench
