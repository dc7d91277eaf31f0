/*
 * Checks the file helpers. LineReader splits a file only at line feeds, handles lines longer than
 * its buffer, and marks a last line that has no newline. open_for_reading reports the system's
 * error text and refuses names with a NUL byte. read_regular_file returns a file's contents only
 * for a regular file within a size limit. modification_time and the home and config folder lookups
 * follow the filesystem and the environment.
 */
#include "platform/file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/folders.h"
#include "support/temp_dir.h"

namespace skrivo::platform {
namespace {

struct Line {
  std::string text;
  bool complete;
  bool operator==(const Line&) const = default;
};

// Collects lines for as long as `next` answers kLine, keeping each line's complete flag.
std::vector<Line> read_lines(const std::string& path) {
  Result<File> file = open_for_reading(path);
  EXPECT_TRUE(file.ok());
  LineReader reader(*file);
  std::vector<Line> lines;
  std::string line;
  bool complete = false;
  while (reader.next(&line, &complete) == LineReader::Status::kLine) {
    lines.push_back({line, complete});
  }
  return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndMarksTheUnfinishedLastLine) {
  test::TempDir dir;
  const std::string path = (dir.path() / "t.jsonl").string();
  const std::string big(20000, 'x');  // longer than the buffer
  test::write_file(path, "a\r\n\nb\n" + big + "\ntail");
  // Only "\n" ends a line, so "a\r" keeps its carriage return. An empty line still counts, the
  // 20000-byte line arrives whole, and "tail" has no newline, so its flag is false.
  const std::vector<Line> expected = {
      {"a\r", true}, {"", true}, {"b", true}, {big, true}, {"tail", false}};
  EXPECT_EQ(read_lines(path), expected);

  test::write_file(path, "");
  EXPECT_TRUE(read_lines(path).empty());
}

TEST(OpenForReading, ReportsTheSystemText) {
  Result<File> file = open_for_reading("/nonexistent/skrivo");
  ASSERT_FALSE(file.ok());
  // The error text is the system's message followed by "(os error N)".
  EXPECT_EQ(file.error(), "No such file or directory (os error 2)");
}

TEST(OpenForReading, RefusesANameWithANulByte) {
  test::TempDir dir;
  const std::string path = (dir.path() / "f").string();
  test::write_file(path, "x");
  // "f" exists, so an open that cut the name at the NUL would succeed; both calls must refuse the
  // whole name instead.
  EXPECT_FALSE(open_for_reading(path + std::string("\0ignored", 8)).ok());
  EXPECT_EQ(read_regular_file(path + std::string("\0", 1)), std::nullopt);
}

TEST(ReadRegularFile, RefusesWhatIsNoSmallRegularFile) {
  test::TempDir dir;
  const std::string file = (dir.path() / "f.txt").string();
  test::write_file(file, "hello");
  EXPECT_EQ(read_regular_file(file), "hello");
  // The limit includes its own value: a 5-byte file is read with a limit of 5 and refused with a
  // limit of 4.
  EXPECT_EQ(read_regular_file(file, 4), std::nullopt);  // over the limit
  EXPECT_EQ(read_regular_file(file, 5), "hello");
  EXPECT_EQ(read_regular_file(dir.path().string()), std::nullopt);
  EXPECT_EQ(read_regular_file((dir.path() / "missing").string()), std::nullopt);
  const std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(fifo), std::nullopt);  // must not block
  EXPECT_FALSE(open_for_reading(fifo, /*regular_only=*/true).ok());
}

TEST(ModificationTime, IsAbsentForMissingFiles) {
  test::TempDir dir;
  const std::string file = (dir.path() / "f").string();
  test::write_file(file, "x");
  EXPECT_TRUE(modification_time(file).has_value());
  EXPECT_FALSE(modification_time(file + "-missing").has_value());
}

TEST(HomeDir, FollowsTheEnvironment) {
  {
    test::ScopedEnv home("HOME", "/tmp/somewhere");
    EXPECT_EQ(home_dir().value(), "/tmp/somewhere");
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/path");
    // A relative XDG_CONFIG_HOME is ignored, so HOME + "/.config" is used. An absolute one, as
    // below, is used as it is.
    EXPECT_EQ(config_dir().value(), "/tmp/somewhere/.config");
  }
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", "/etc/xdg-here");
    EXPECT_EQ(config_dir().value(), "/etc/xdg-here");
  }
  test::ScopedEnv no_home("HOME", nullptr);
  EXPECT_TRUE(home_dir().ok());  // from the password file
}

}  // namespace
}  // namespace skrivo::platform
