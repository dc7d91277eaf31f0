#include "platform/line_blocks.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace skrivo::platform {
namespace {

struct ReadLine {
  std::string text;
  bool complete;
  std::uint64_t offset;
  bool operator==(const ReadLine&) const = default;
};

std::vector<ReadLine> read_stretch(const File& file, std::uint64_t begin, std::uint64_t end) {
  std::vector<ReadLine> lines;
  BlockLineReader reader(file.fd(), begin, end);
  std::string_view line;
  bool complete = false;
  while (reader.next(&line, &complete) == BlockLineReader::Status::kLine) {
    lines.push_back(ReadLine{std::string(line), complete, reader.line_offset()});
    EXPECT_EQ(reader.line_end(), reader.line_offset() + line.size() + (complete ? 1 : 0));
  }
  return lines;
}

// Stretches of any size, side by side, hand out every line of the file
// exactly once, also lines far longer than a block and a last line without
// its line feed. A small file is read into a buffer of its own size, which
// a long line grows, and past BlockLineReader::kSmallBytes into a block.
TEST(BlockLineReader, StretchesShareOutEveryLineOnce) {
  test::TempDir dir;
  const std::string head = "first\n\n\nsecond line\r\n";
  struct Case {
    std::string long_line;  // "" for none
    std::vector<std::uint64_t> sizes;
  };
  const Case cases[] = {
      {"", {1, 5, 6, 7, 100}},
      {std::string(BlockLineReader::kSmallBytes / 2, 'm'), {1000, 20000}},
      {std::string(BlockLineReader::kSmallBytes + 5, 'm'), {1000, 20000}},
      {std::string(3 * BlockLineReader::kBlockBytes + 17, 'h'), {4096, 1ull << 20, 5ull << 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_line.size());
    const std::string content =
        c.long_line.empty() ? head + "x\ntail"
                            : head + c.long_line + "\nx\n" + c.long_line + "\ntail";
    test::write_file(dir.path() / "f", content);
    Result<File> file = open_for_reading((dir.path() / "f").string());
    ASSERT_TRUE(file.ok());
    const std::vector<ReadLine> whole = read_stretch(*file, 0, BlockLineReader::kToEnd);
    ASSERT_GE(whole.size(), 6u);
    EXPECT_EQ(whole[0], (ReadLine{"first", true, 0}));
    EXPECT_EQ(whole[1], (ReadLine{"", true, 6}));
    EXPECT_EQ(whole[3].text, "second line\r");
    EXPECT_EQ(whole.back(), (ReadLine{"tail", false, content.size() - 4}));
    if (!c.long_line.empty()) {
      EXPECT_EQ(whole[4].text, c.long_line);
      EXPECT_EQ(whole[5], (ReadLine{"x", true, 21 + c.long_line.size() + 1}));
    }
    for (const std::uint64_t size : c.sizes) {
      SCOPED_TRACE(size);
      std::vector<ReadLine> joined;
      for (std::uint64_t begin = 0; begin < content.size(); begin += size) {
        const std::uint64_t end =
            begin + size >= content.size() ? BlockLineReader::kToEnd : begin + size;
        for (ReadLine& line : read_stretch(*file, begin, end)) joined.push_back(std::move(line));
      }
      EXPECT_TRUE(joined == whole);
    }
  }
}

// The buffer is sized to what the file holds when it is read; lines the file
// gains meanwhile, also one longer than a block, are still read whole.
TEST(BlockLineReader, ReadsWhatTheFileGainsWhileItIsRead) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "f";
  test::write_file(path, "a\nb");
  Result<File> file = open_for_reading(path.string());
  ASSERT_TRUE(file.ok());
  BlockLineReader reader(file->fd(), 0);
  std::string_view line;
  bool complete = false;
  ASSERT_EQ(reader.next(&line, &complete), BlockLineReader::Status::kLine);
  EXPECT_EQ(line, "a");
  const std::string huge(2 * BlockLineReader::kBlockBytes + 3, 'h');
  test::write_file(path, "a\nbc\n" + huge + "\ntail");
  std::vector<ReadLine> rest;
  while (reader.next(&line, &complete) == BlockLineReader::Status::kLine) {
    rest.push_back(ReadLine{std::string(line), complete, reader.line_offset()});
  }
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0], (ReadLine{"bc", true, 2}));
  EXPECT_EQ(rest[1], (ReadLine{huge, true, 5}));
  EXPECT_EQ(rest[2], (ReadLine{"tail", false, 6 + huge.size()}));
}

}  // namespace
}  // namespace skrivo::platform
