// The new lines of a session file as a SessionTail reads them from a mark:
// the same lines, ends and completeness as a BlockLineReader from the mark's
// offset, and no lines at all once the file is not the mark's own grown.
#include "parser/session_tail.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

namespace fs = std::filesystem;

using Status = platform::BlockLineReader::Status;

// The lines a reader hands out, each with its end and a '+' when whole,
// then how the reading ended.
template <class Reader>
std::string lines_of(Reader& reader) {
  std::string out;
  std::string_view line;
  bool complete = false;
  Status status;
  while ((status = reader.next(&line, &complete)) == Status::kLine) {
    out += "[" + std::string(line) + "]" + std::to_string(reader.line_end()) +
           (complete ? "+" : "") + " ";
  }
  return out + (status == Status::kEnd ? "end" : "error");
}

// Where a reader of all the tail's complete lines stands after them.
TailMark mark_after(const SessionTail& tail) {
  TailLines lines(tail);
  std::uint64_t end = tail.from.consumed;
  std::string_view line;
  bool complete = false;
  while (lines.next(&line, &complete) == Status::kLine) {
    if (complete) end = lines.line_end();
  }
  const std::optional<TailMark> mark = tail.mark_at(end);
  EXPECT_TRUE(mark);
  return mark.value_or(TailMark{});
}

// The mark of a reader that read the whole file at `path`.
TailMark mark_of(const std::string& path) {
  TailMark start;
  const SessionTail first = read_session_tail(path, start);
  EXPECT_TRUE(first.facts);
  if (!first.facts) return start;
  start.device = first.facts->device;
  start.inode = first.facts->inode;
  return mark_after(read_session_tail(path, start));
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(SessionTail, GrownFileGivesTheLineReadersLinesFromTheMark) {
  struct Case {
    const char* name;
    std::string before;
    std::string appended;
    std::string lines;  // lines_of the tail
  };
  const Case cases[] = {
      {"lines", "a\nb\n", "c\n\nd\r\n", "[c]6+ []7+ [d\r]10+ end"},
      {"a half line", "a\n", "bc\nde", "[bc]5+ [de]7 end"},
      {"nothing new", "a\nb\n", "", "end"},
      {"the mark's half line finished", "a\nhal", "f\nx\n", "[half]7+ [x]9+ end"},
      {"an empty file grows", "", "a\n", "[a]2+ end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "s.jsonl";
    test::write_file(path, c.before);
    const TailMark mark = mark_of(path.string());
    append(path, c.appended);

    const SessionTail tail = read_session_tail(path.string(), mark);
    ASSERT_TRUE(tail.grown);
    EXPECT_EQ(tail.from, mark);
    TailLines lines(tail);
    EXPECT_EQ(lines_of(lines), c.lines);
    platform::BlockLineReader reader(tail.file->fd(), mark.consumed);
    EXPECT_EQ(lines_of(reader), c.lines);
    // The next reading stands where a reader of the whole file would.
    EXPECT_EQ(mark_after(tail), mark_of(path.string()));
  }
}

TEST(SessionTail, LongAppendIsReadFromTheFileNotHeld) {
  test::TempDir dir;
  const fs::path path = dir.path() / "s.jsonl";
  test::write_file(path, "a\n");
  const TailMark mark = mark_of(path.string());
  const std::string long_line(kHeldTailBytes / 2, 'x');
  append(path, long_line + "\n" + long_line + "\nlast\nhal");

  const SessionTail tail = read_session_tail(path.string(), mark);
  ASSERT_TRUE(tail.grown);
  EXPECT_FALSE(tail.held);
  EXPECT_TRUE(tail.text.empty());
  TailLines lines(tail);
  platform::BlockLineReader reader(tail.file->fd(), mark.consumed);
  EXPECT_EQ(lines_of(lines), lines_of(reader));
  EXPECT_EQ(mark_after(tail), mark_of(path.string()));
  EXPECT_EQ(mark_after(tail).consumed, 2 + 2 * (long_line.size() + 1) + 5);
}

TEST(SessionTail, FileThatDidNotOnlyGrowGivesNoLines) {
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
    bool opened;
  };
  const Case cases[] = {
      {"shrunk", [](const fs::path& p) { test::write_file(p, "a\n"); }, true},
      {"rewritten before the end", [](const fs::path& p) { test::write_file(p, "a\nc\nmore\n"); },
       true},
      {"replaced by the same bytes",
       [](const fs::path& p) {
         fs::remove(p);
         test::write_file(p, "a\nb\n");
       },
       true},
      {"gone", [](const fs::path& p) { fs::remove(p); }, false},
      {"a folder now",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "s.jsonl";
    test::write_file(path, "a\nb\n");
    const TailMark mark = mark_of(path.string());
    std::ifstream held(path);  // the old file keeps its inode from a new one
    c.change(path);
    const SessionTail tail = read_session_tail(path.string(), mark);
    EXPECT_EQ(tail.file.has_value(), c.opened);
    EXPECT_FALSE(tail.grown);
    EXPECT_TRUE(tail.text.empty());
  }
}

}  // namespace
}  // namespace skrivo::parser
