// src/platform/file.h
//
// Reading the files the agent writes. Files named inside transcripts are
// opened only when they are regular files (a FIFO or device at that path would
// block the reader), and read whole only up to a size limit. LineReader reads
// a growing file line by line through an 8 KiB buffer and tells whether a
// line was complete.
//
// Error texts are the operating system's description with its code
// ("No such file or directory (os error 2)"), without a prefix; callers add
// theirs ("opening <path>: ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"
#include "util/result.h"

namespace skrivo::platform {

constexpr std::size_t kMaxNamedFileBytes = 64u << 20;  // 64 MiB

// Owns a file descriptor; closes it on destruction.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `path` for reading. With `regular_only`, the file is opened without
// blocking and refused (error "not a regular file") unless it is one.
Result<File> open_for_reading(const std::string& path, bool regular_only = false);

// Positions `file` at its start.
Result<void> seek_to_start(const File& file);

// The whole content of a regular file of at most `max_bytes` bytes, or nothing
// when it is missing, not a regular file, larger, or cannot be read. The
// content is not checked for UTF-8.
std::optional<std::string> read_regular_file(const std::string& path,
                                             std::size_t max_bytes = kMaxNamedFileBytes);

// Which file an open file is (device and inode: the same for every path that
// names it) and its size.
struct FileFacts {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};
std::optional<FileFacts> file_facts(const File& file);

// The rest of an open regular file from where it stands, or nothing when it
// holds more than `max_bytes` bytes or cannot be read. Not checked for UTF-8.
std::optional<std::string> read_rest(const File& file, std::size_t max_bytes);

// The (up to) 4 KiB of the file right before offset `end`, read in place;
// nothing on a read error or when the file no longer reaches `end`. A file
// that only grows gives the same bytes again; one rewritten there seldom does.
std::optional<std::string> read_bytes_before(const File& file, std::uint64_t end);

// What tells one state of a file from another: a file replaced (new inode)
// or written again (new modification time) differs even at the same size.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::uint32_t mode = 0;  // type and permissions
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of whatever is at `path` (links followed), or nothing when its
// metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

// Modification time of the file at `path`, or nothing when its metadata
// cannot be read.
std::optional<UtcTime> modification_time(const std::string& path);

// Reads lines from an open file through an 8 KiB buffer. A line is handed out
// with its '\n' removed; `complete` tells whether it ended with one (the last
// line of a file still being written may not).
class LineReader {
 public:
  explicit LineReader(const File& file) : fd_(file.fd()) {}

  enum class Status { kLine, kEnd, kError };
  // A line buffer larger than this is given back before the next line.
  static constexpr std::size_t kKeptLineCapacity = std::size_t{1} << 20;
  // On kLine, *line holds the line (without '\n') until the next call and
  // *complete whether a '\n' ended it. On kError, error() says why.
  Status next(std::string* line, bool* complete);
  const std::string& error() const { return error_; }

 private:
  int fd_;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string error_;
};

}  // namespace skrivo::platform
