// src/platform/line_blocks.cpp
#include "platform/line_blocks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "util/os_error.h"

namespace skrivo::platform {

BlockLineReader::BlockLineReader(int fd, std::uint64_t begin, std::uint64_t end)
    : fd_(fd), end_(end), base_(begin), skip_partial_(begin > 0) {
  // Starting one byte early tells whether `begin` is the start of a line:
  // it is exactly when the byte before it is a line feed.
  if (skip_partial_) base_ = begin - 1;
}

BlockLineReader::~BlockLineReader() { give_back_read_block(std::move(block_)); }

bool BlockLineReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(data(), data() + begin_, filled_ - begin_);
    base_ += begin_;
    filled_ -= begin_;
    begin_ = 0;
  }
  // A short stretch needs no whole block: its own bytes and a little more
  // for the line that runs past its end, then twice as much each time while
  // that line goes on.
  std::size_t want = kBlockBytes;
  const std::uint64_t at = base_ + filled_;
  if (end_ != kToEnd) {
    want = at < end_ ? static_cast<std::size_t>(
                           std::min<std::uint64_t>(kBlockBytes, end_ - at + kOverrunBytes))
                     : std::clamp(filled_, kOverrunBytes, kBlockBytes);
  }
  // A line longer than the buffer doubles it, so that a line of any length
  // is copied a bounded number of times. But no more room is taken than the
  // rest of the file needs (plus a byte to see its end): a small file, or a
  // long line near the end of a large one, would otherwise take up to twice
  // its size. A file that grows meanwhile grows the buffer on a later read.
  if (capacity() < filled_ + want) {
    std::size_t grown = std::max(filled_ + want, 2 * capacity());
    struct stat facts {};
    if (::fstat(fd_, &facts) == 0 && facts.st_size >= 0) {
      const std::uint64_t size = static_cast<std::uint64_t>(facts.st_size);
      const std::uint64_t left = size > at ? size - at : 0;
      grown = static_cast<std::size_t>(std::min<std::uint64_t>(grown, filled_ + left + 1));
    }
    if (grown > capacity() && grown <= kSmallBytes) {
      small_.resize(grown);
    } else if (grown > capacity()) {
      LargeBlock larger = take_read_block(grown);
      if (filled_ > 0) std::memcpy(larger.data(), data(), filled_);
      give_back_read_block(std::exchange(block_, std::move(larger)));
      small_ = std::vector<char>();
    }
  }
  want = std::min(want, capacity() - filled_);
  for (;;) {
    const ssize_t n =
        ::pread(fd_, data() + filled_, want, static_cast<off_t>(base_ + filled_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = os_error_text(errno);
      eof_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    filled_ += static_cast<std::size_t>(n);
    return true;
  }
}

BlockLineReader::Status BlockLineReader::next(std::string_view* line, bool* complete) {
  for (;;) {
    // A line starting at or past the end belongs to the next stretch: it is
    // not searched for its end, however long it is.
    if (!skip_partial_ && end_ != kToEnd && base_ + begin_ >= end_) return Status::kEnd;
    const char* start = data() + begin_;
    const void* nl = begin_ < filled_ ? std::memchr(start, '\n', filled_ - begin_) : nullptr;
    if (nl != nullptr || (eof_ && begin_ < filled_)) {
      const std::size_t length =
          nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start)
                        : filled_ - begin_;
      const std::uint64_t offset = base_ + begin_;
      begin_ += length + (nl != nullptr ? 1 : 0);
      if (skip_partial_) {
        // The stretch's first bytes finish a line of the stretch before.
        skip_partial_ = false;
        if (nl == nullptr) return Status::kEnd;
        continue;
      }
      if (offset >= end_) return Status::kEnd;
      *line = std::string_view(start, length);
      *complete = nl != nullptr;
      line_offset_ = offset;
      line_end_ = base_ + begin_;
      return Status::kLine;
    }
    if (!fill()) {
      if (!error_.empty()) return Status::kError;
      if (begin_ < filled_) continue;  // the last line, without its line feed
      return Status::kEnd;
    }
  }
}

}  // namespace skrivo::platform
