// bench/bench_lines.cpp
//
// skrivo_bench lines FILE: parse_entry_line over every line of FILE, which is
// read into memory first so that only the reading of lines is timed.
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_util.h"
#include "parser/entry.h"
#include "platform/file.h"

namespace skrivo::bench {

int run_lines(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench lines FILE\n");
    return 2;
  }
  // Through the platform layer, so that a pipe, device or folder is refused
  // at once instead of blocking or being read without end.
  const std::string path = argv[0];
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) {
    std::fprintf(stderr, "opening %s: %s\n", path.c_str(), file.error().c_str());
    return 1;
  }
  std::string text;
  {
    platform::LineReader reader(*file);
    std::string line;
    bool complete = false;
    for (;;) {
      const platform::LineReader::Status status = reader.next(&line, &complete);
      if (status == platform::LineReader::Status::kEnd) break;
      if (status == platform::LineReader::Status::kError) {
        std::fprintf(stderr, "reading %s: %s\n", path.c_str(), reader.error().c_str());
        return 1;
      }
      text += line;
      if (complete) text += '\n';
    }
  }
  std::fprintf(stderr, "read %zu bytes\n", text.size());

  std::size_t lines = 0;
  std::size_t entries = 0;
  std::size_t checksum = 0;  // keeps the work observable
  const Stopwatch watch;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::optional<parser::Entry> entry =
        parser::parse_entry_line(std::string_view(text).substr(begin, end - begin));
    ++lines;
    if (entry) {
      ++entries;
      checksum += entry->uuid.size() + entry->type.size();
    }
    begin = end + 1;
  }
  const double seconds = watch.seconds();
  std::fprintf(stderr, "checksum %zu\n", checksum);
  std::printf("lines=%zu entries=%zu bytes=%zu seconds=%.3f mb_per_s=%.1f\n", lines, entries,
              text.size(), seconds, mb_per_s(static_cast<double>(text.size()), seconds));
  return 0;
}

}  // namespace skrivo::bench
