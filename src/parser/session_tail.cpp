// src/parser/session_tail.cpp
#include "parser/session_tail.h"

#include <utility>

namespace skrivo::parser {

TailMark SessionTail::mark_after() const {
  TailMark mark;
  mark.device = facts ? facts->device : 0;
  mark.inode = facts ? facts->inode : 0;
  mark.consumed = end;
  mark.last_bytes = last_bytes.value_or("");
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
  if (!facts || facts->device != mark.device || facts->inode != mark.inode ||
      facts->size < mark.consumed ||
      platform::read_bytes_before(*tail.file, mark.consumed) != mark.last_bytes) {
    return tail;
  }
  tail.grown = true;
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
    tail.end = reader.line_end();
  }
  tail.failed = status == platform::BlockLineReader::Status::kError;
  tail.last_bytes = platform::read_bytes_before(*tail.file, tail.end);
  return tail;
}

platform::BlockLineReader::Status TailLines::next(std::string_view* line, bool* complete) {
  const std::string_view rest = std::string_view(tail_.text).substr(at_);
  if (rest.empty()) {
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
