// classify FILE: every line of FILE through the line reader, parse_entry_line
// and classify_entry, as the session parser runs them.
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "parser/classify.h"
#include "parser/entry.h"
#include "platform/file.h"

namespace skrivo::bench {

int run_classify(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: skrivo_bench classify FILE\n");
    return 2;
  }
  const std::string path = argv[0];
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) {
    std::fprintf(stderr, "opening %s: %s\n", path.c_str(), file.error().c_str());
    return 1;
  }

  const UtcTime now = utc_now();
  const Stopwatch watch;
  platform::LineReader reader(*file);
  std::string line;
  bool complete = false;
  std::size_t lines = 0;
  std::size_t items = 0;
  std::size_t bytes = 0;
  for (;;) {
    const platform::LineReader::Status status = reader.next(&line, &complete);
    if (status == platform::LineReader::Status::kEnd) break;
    if (status == platform::LineReader::Status::kError) {
      std::fprintf(stderr, "reading: %s\n", reader.error().c_str());
      return 1;
    }
    ++lines;
    // Counts the newline only when the reader saw one, so a last line without one adds just its
    // own length; "ab\n" then "c" gives 3 + 1 = 4 bytes.
    bytes += line.size() + (complete ? 1 : 0);
    std::optional<parser::Entry> entry = parser::parse_entry_line(line);
    if (!entry) continue;
    // Lines that parse_entry_line rejects still count in lines but never reach classify_entry;
    // items counts only those that classify_entry answers with a true value, all against the one
    // now taken before the loop.
    if (parser::classify_entry(std::move(*entry), nullptr, now)) ++items;
  }
  const double seconds = watch.seconds();

  std::printf("lines=%zu items=%zu bytes=%zu seconds=%.3f mb_per_s=%.1f\n", lines, items, bytes,
              seconds, mb_per_s(static_cast<double>(bytes), seconds));
  return 0;
}

}  // namespace skrivo::bench
