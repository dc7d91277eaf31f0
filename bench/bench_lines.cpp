// bench/bench_lines.cpp
//
// skrivo_bench lines FILE: parse_entry_line over every line of FILE, which is
// read into memory first so that only the reading of lines is timed.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "bench_util.h"
#include "parser/entry.h"

namespace skrivo::bench {

int run_lines(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench lines FILE\n");
    return 2;
  }
  std::ifstream in(argv[0], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[0]);
    return 1;
  }
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    std::fprintf(stderr, "cannot read %s\n", argv[0]);
    return 1;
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
