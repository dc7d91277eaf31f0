// src/platform/line_blocks.h
//
// Reading the lines of a file in large blocks: a line is handed out as a view
// into the block that holds it, so most lines are never copied, and a file of
// hundreds of megabytes takes a few hundred reads instead of tens of
// thousands. A reader may cover a stretch of the file only (the lines that
// start inside it), so that several readers on several threads can share one
// file. Positioned reads: the file's own position is neither used nor moved.
// The buffer is a read block (platform/large_blocks.h), grown only for a line
// longer than it; a file that needs no more than kSmallBytes is read into a
// buffer of the heap instead. A reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/large_blocks.h"

namespace skrivo::platform {

class BlockLineReader {
 public:
  static constexpr std::uint64_t kToEnd = std::numeric_limits<std::uint64_t>::max();
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  // Read past the end of a stretch at first, for the line that crosses it.
  static constexpr std::size_t kOverrunBytes = std::size_t{16} << 10;
  // A reading that needs no more room than this takes no read block.
  static constexpr std::size_t kSmallBytes = std::size_t{64} << 10;

  // The lines of the open file `fd` that start at or after `begin` and before
  // `end`. A line starts at offset 0 or right after a line feed; when `begin`
  // falls inside a line, that line belongs to an earlier stretch and is
  // passed over. The last line may run past `end`. `fd` must stay open.
  BlockLineReader(int fd, std::uint64_t begin, std::uint64_t end = kToEnd);
  BlockLineReader(const BlockLineReader&) = delete;
  BlockLineReader& operator=(const BlockLineReader&) = delete;
  ~BlockLineReader();

  enum class Status { kLine, kEnd, kError };
  // On kLine, *line views the line (without its '\n') until the next call,
  // and *complete tells whether a '\n' ended it (only the file's last line
  // may lack one). On kError, error() says why; the lines before count.
  Status next(std::string_view* line, bool* complete);
  const std::string& error() const { return error_; }

  // The file offset of the line last handed out, and the offset right after
  // it (past its '\n' when it had one).
  std::uint64_t line_offset() const { return line_offset_; }
  std::uint64_t line_end() const { return line_end_; }

 private:
  // Reads more of the file behind what the buffer holds; false at the end of
  // the file or on an error (error_ set).
  bool fill();

  char* data() { return block_.size() > 0 ? block_.data() : small_.data(); }
  std::size_t capacity() const { return block_.size() > 0 ? block_.size() : small_.size(); }

  int fd_;
  std::uint64_t end_;
  // What the file is read into: a block taken from the cached read blocks
  // and handed back at the end, so that reader after reader reads into
  // memory already in place. But while the reading needs at most
  // kSmallBytes, a buffer of the heap: a read block is a huge page, 2 MiB
  // for each reader however small its file, and each thread reading a flood
  // of small transcripts (or a scan beside them) would hold one.
  LargeBlock block_;
  std::vector<char> small_;
  std::uint64_t base_;      // file offset of data()[0]
  std::size_t begin_ = 0;   // first byte not yet handed out
  std::size_t filled_ = 0;  // bytes of data() that hold file data
  bool eof_ = false;
  bool skip_partial_;       // the first line started before the stretch
  std::uint64_t line_offset_ = 0;
  std::uint64_t line_end_ = 0;
  std::string error_;
};

}  // namespace skrivo::platform
