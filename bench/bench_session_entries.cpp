// bench/bench_session_entries.cpp
//
// session-entries FILE: reads one session file into the entries of its active
// branch (lines, records, branch walk, summary filter), as a session view does.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bench_util.h"
#include "parser/session_file.h"

namespace skrivo::bench {

int run_session_entries(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench session-entries FILE\n");
    return 2;
  }
  const std::string path = argv[0];
  // The reader answers for whatever lies at the path; the size is read only
  // after it accepted the file.
  const Stopwatch watch;
  const Result<std::vector<parser::Entry>> entries = parser::read_session_entries(path);
  const double seconds = watch.seconds();
  if (!entries) {
    std::fprintf(stderr, "%s\n", entries.error().c_str());
    return 1;
  }
  const std::optional<std::uintmax_t> size = file_size_or_report(path);
  if (!size) return 1;
  const std::uintmax_t bytes = *size;
  std::printf("entries=%zu bytes=%ju seconds=%.6f mb_per_s=%.1f\n", entries->size(), bytes, seconds,
              mb_per_s(static_cast<double>(bytes), seconds));
  return 0;
}

}  // namespace skrivo::bench
