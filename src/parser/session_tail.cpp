// src/parser/session_tail.cpp
#include "parser/session_tail.h"

#include <utility>

namespace skrivo::parser {

// A held tail has already read the bytes before its own end, so a mark at `end` takes them without
// reading the file again; any other offset is read from the file.
std::optional<std::string> SessionTail::bytes_before(std::uint64_t offset) const {
  if (held && offset == end) return last_bytes;
  return platform::read_bytes_before(*file, offset);
}

std::optional<TailMark> SessionTail::mark_at(std::uint64_t line_end) const {
  std::optional<std::string> before = bytes_before(line_end);
  if (!before) return std::nullopt;
  TailMark mark;
  mark.device = facts ? facts->device : 0;
  mark.inode = facts ? facts->inode : 0;
  mark.consumed = line_end;
  mark.last_bytes = std::move(*before);
  return mark;
}

SessionTail read_session_tail(const std::string& path, const TailMark& mark) {
  SessionTail tail;
  tail.from = mark;
  // A pipe or device at the path would block the reading.
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return tail;
  tail.file = std::move(*file);
  tail.facts = platform::file_facts(*tail.file);
  const std::optional<platform::FileFacts>& facts = tail.facts;
  // The file has only grown when it has the same device and inode, is no shorter than the mark's
  // offset and still holds the mark's bytes right before that offset; otherwise `grown` stays
  // false.
  if (!facts || facts->device != mark.device || facts->inode != mark.inode ||
      facts->size < mark.consumed ||
      platform::read_bytes_before(*tail.file, mark.consumed) != mark.last_bytes) {
    return tail;
  }
  tail.grown = true;
  // An append over 16 MiB stays in the file: `held` stays false, and each TailLines reads it in
  // blocks.
  if (facts->size - mark.consumed > kHeldTailBytes) return tail;
  tail.held = true;
  tail.end = mark.consumed;
  tail.text.reserve(facts->size - mark.consumed);
  platform::BlockLineReader reader(tail.file->fd(), mark.consumed);
  std::string_view line;
  bool complete = false;
  platform::BlockLineReader::Status status;
  while ((status = reader.next(&line, &complete)) == platform::BlockLineReader::Status::kLine) {
    tail.text += line;
    if (!complete) continue;  // the last line: the next call ends the reading
    tail.text += '\n';
    // `end` moves only past complete lines, so a last line without its line feed is in `text` but
    // lies after `end`.
    tail.end = reader.line_end();
  }
  tail.failed = status == platform::BlockLineReader::Status::kError;
  tail.last_bytes = platform::read_bytes_before(*tail.file, tail.end);
  return tail;
}

TailLines::TailLines(const SessionTail& tail) : tail_(tail) {
  if (tail.grown && !tail.held) reader_.emplace(tail.file->fd(), tail.from.consumed);
}

std::uint64_t TailLines::line_end() const {
  // A held tail counts from the mark: with `consumed` at 1000 and the line "ab" handed out with
  // its '\n', `at_` is 3 and the line ends at 1003.
  return reader_ ? reader_->line_end() : tail_.from.consumed + at_;
}

platform::BlockLineReader::Status TailLines::next(std::string_view* line, bool* complete) {
  if (reader_) return reader_->next(line, complete);
  const std::string_view rest = std::string_view(tail_.text).substr(at_);
  if (rest.empty()) {
    // Once the text is used up, a read error that came after it is reported as kError, as the
    // reader would report it.
    return tail_.failed ? platform::BlockLineReader::Status::kError
                        : platform::BlockLineReader::Status::kEnd;
  }
  const std::size_t feed = rest.find('\n');
  *complete = feed != std::string_view::npos;
  *line = rest.substr(0, feed);
  at_ += line->size() + (*complete ? 1 : 0);
  return platform::BlockLineReader::Status::kLine;
}

}  // namespace skrivo::parser
