// src/parser/session_tail.h
//
// What the agent appended to a session file since a reader last read it,
// read once for every reader that follows the file (the parser's follower
// and the list scan's). A TailMark says where a reader stands: the file it
// read, the offset right after the last complete line it read and the bytes
// right before that offset. The file has only grown since the mark when it is
// the same file (device and inode), no shorter, and still holds those bytes
// there; otherwise it shrank, was replaced or was rewritten before the old end.
//
// The new lines are the ones a platform::BlockLineReader from the mark's
// offset hands out, in the same order, each with its completeness, then the
// same end or read error; they are held in memory, so that readers on
// several threads can share them. An append longer than kHeldTailBytes is not
// held: each TailLines then reads it from the file in blocks, as a reader of
// its own would, so a large append costs no more memory than before. A
// SessionTail is not changed once read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/line_blocks.h"

namespace skrivo::parser {

struct TailMark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t consumed = 0;  // the offset right after the last complete line read
  std::string last_bytes;      // the bytes right before `consumed`, to tell a rewrite

  // Not an aggregate: g++ 12 then takes the text of a default-made mark,
  // moved into place, for uninitialised.
  TailMark() {}
  friend bool operator==(const TailMark&, const TailMark&) = default;
};

// The longest append a tail holds in memory.
inline constexpr std::uint64_t kHeldTailBytes = std::uint64_t{16} << 20;

struct SessionTail {
  TailMark from;                       // the mark it was read from
  std::optional<platform::File> file;  // nothing: the file could not be opened
  std::optional<platform::FileFacts> facts;  // of the open file; nothing: unreadable
  // The file is the mark's own and has only grown: the members below hold
  // its lines from `from.consumed` on.
  bool grown = false;
  // The lines are in `text`; otherwise (a long append) TailLines reads them
  // from `file`, and `text`, `failed`, `end` and `last_bytes` say nothing.
  bool held = false;
  std::string text;     // the lines as read: complete ones with their '\n'
  bool failed = false;  // a read error came right after `text`
  std::uint64_t end = 0;  // the offset right after the last complete line
  std::optional<std::string> last_bytes;  // right before `end`; nothing: unreadable

  // The bytes of the file right before `offset`, as a mark holds them;
  // nothing when they can no longer be read.
  std::optional<std::string> bytes_before(std::uint64_t offset) const;
  // Where a reader stands after the complete lines up to `line_end` (the
  // line_end of the last complete line it took); nothing when the bytes
  // before it can no longer be read.
  std::optional<TailMark> mark_at(std::uint64_t line_end) const;
};

// The file at `path` as seen from `mark`: opened (regular files only, as
// the readers open it), looked at, and read on from the mark when it has
// only grown.
SessionTail read_session_tail(const std::string& path, const TailMark& mark);

// The lines of a grown tail, handed out as BlockLineReader::next hands them.
class TailLines {
 public:
  explicit TailLines(const SessionTail& tail);

  // On kLine, *line views the line (without its '\n') until the next call:
  // in the tail's text, or in the reader's block for a tail not held.
  platform::BlockLineReader::Status next(std::string_view* line, bool* complete);
  // The file offset right after the line last handed out.
  std::uint64_t line_end() const;

 private:
  const SessionTail& tail_;
  std::size_t at_ = 0;  // first byte of `text` not handed out
  std::optional<platform::BlockLineReader> reader_;  // a tail not held
};

}  // namespace skrivo::parser
