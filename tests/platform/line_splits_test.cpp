/*
 * Checks line_split_points, which takes a file descriptor, the file size and a wanted number of
 * stretches and returns byte offsets where the file may be cut, each at the start of a line. Each
 * case writes its content to a temporary file, opens it and compares the returned list. The
 * expected lists show that a cut is dropped when it would make an empty or repeated stretch, or
 * when it lands far inside a long line.
 */
#include "platform/line_splits.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace skrivo::platform {
namespace {

TEST(LineSplitPoints, CutsAtLineStartsWithoutEmptyOrRepeatedStretches) {
  const std::string long_line(200000, 'x');  // longer than one read
  std::string short_lines;
  for (int i = 0; i < 60000; ++i) short_lines += "y\n";
  struct Case {
    const char* name;
    std::string content;
    std::size_t count;
    std::vector<std::uint64_t> want;
  };
  // For example, "a\nb\nc\n" in 3 stretches is cut at 2 and 4, the starts of "b" and "c". In
  // "xxxxxxxxxx\na\nb\n", cuts inside the long line meet at 11, just after its line feed.
  const Case cases[] = {
      {"one cut per short line", "a\nb\nc\n", 3, {2, 4}},
      {"blank lines", "\n\n\n\n", 4, {1, 2, 3}},
      {"one long line is one stretch", "xxxxxxxxxx\n", 5, {}},
      {"cuts inside a long line meet after it", "xxxxxxxxxx\na\nb\n", 5, {11, 13}},
      {"last line without its line feed", "ab\ncd", 2, {3}},
      {"no line feed at all", "abcd", 3, {}},
      {"a single stretch asked for", "a\nb\n", 1, {}},
      {"as many stretches as bytes", "a\nb\n", 4, {2}},
      {"empty file", "", 4, {}},
      {"cuts far inside a line longer than a read are left out", long_line + "\ny\nz\n", 4, {}},
      {"a cut far inside a long line is left out, the next one found",
       std::string(60000, 'x') + "\n" + short_lines, 6, {60001, 90001, 120001, 150001}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.path() / "f", c.content);
    Result<File> file = open_for_reading((dir.path() / "f").string());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(line_split_points(file->fd(), c.content.size(), c.count), c.want);
  }
}

}  // namespace
}  // namespace skrivo::platform
