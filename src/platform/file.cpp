/*
 * Wraps the POSIX calls used to read files. File owns one descriptor; open_for_reading refuses
 * names with a NUL byte and, when asked, anything that is not a regular file; read_rest and
 * read_regular_file read whole contents under a size limit. read_bytes_before reads a window
 * ending at a fixed offset with pread, so it leaves the descriptor's offset alone. LineReader
 * reads from that offset through its own buffer and splits at '\n'. file_facts, file_stamp and
 * modification_time come from fstat or stat.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/os_error.h"

namespace skrivo::platform {
// Without the self-check, moving a File into itself would close its descriptor and then leave fd_
// at -1.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> open_for_reading(const std::string& path, bool regular_only) {
  // A path taken from a transcript may hold a NUL byte; the system call would
  // silently open the file named by the part before it.
  if (path.find('\0') != std::string::npos) return Error{"file name contained a NUL byte"};
  // Non-blocking, so that opening a FIFO nobody writes to returns at once;
  // the flag is cleared again once the file is known to be regular.
  const int flags = O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{os_error_text(errno)};
  // Owning the descriptor at once means every early return below closes it through the destructor.
  File file(fd);
  if (regular_only) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error{os_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    ::fcntl(fd, F_SETFL, O_RDONLY);
  }
  return file;
}

// Moves the shared offset that read_rest and LineReader read from back to byte 0.
Result<void> seek_to_start(const File& file) {
  if (::lseek(file.fd(), 0, SEEK_SET) < 0) return Error{os_error_text(errno)};
  return {};
}

std::optional<FileFacts> file_facts(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size)};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Whole nanoseconds since the epoch, so a rewrite within the same second still changes the
  // stamp; 2 s and 500 ns give 2000000500.
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.mode = static_cast<std::uint32_t>(st.st_mode);
  return stamp;
}

// With end 10000 the window is bytes 5904 to 9999; with end 100 it is bytes 0 to 99; with end 0
// the loop never runs and an empty string comes back.
std::optional<std::string> read_bytes_before(const File& file, std::uint64_t end) {
  constexpr std::uint64_t kBytes = 4096;
  const std::uint64_t begin = end > kBytes ? end - kBytes : 0;
  std::string bytes(static_cast<std::size_t>(end - begin), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(file.fd(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(begin + done));
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes means the file now ends before `end`.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// The first buffer size comes from fstat's size of the whole file, and the size check uses that
// same size; reading then fills from the current offset until end of file.
std::optional<std::string> read_rest(const File& file, std::size_t max_bytes) {
  const std::optional<FileFacts> facts = file_facts(file);
  if (!facts || facts->size > max_bytes) return std::nullopt;
  std::string content;
  content.resize(static_cast<std::size_t>(facts->size));
  std::size_t got = 0;
  // The file may grow or shrink while it is read; read up to the limit and
  // stop at its end.
  for (;;) {
    // With max_bytes 100000 and an empty file that grows, the buffer goes to 65536 bytes, then to
    // 100000, and then a one-byte probe decides whether the file went past the limit.
    if (got == content.size()) {
      if (content.size() >= max_bytes) {
        char probe;
        const ssize_t extra = ::read(file.fd(), &probe, 1);
        if (extra > 0) return std::nullopt;  // grew past the limit
        break;
      }
      content.resize(std::min(max_bytes, content.size() + 65536));
    }
    const ssize_t n = ::read(file.fd(), content.data() + got, content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Trims the buffer to the bytes actually read, for a file that shrank or did not start at offset
  // 0.
  content.resize(got);
  return content;
}

std::optional<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  // Opening with regular_only keeps a FIFO at the path from blocking the read; the open error text
  // is dropped here.
  Result<File> file = open_for_reading(path, /*regular_only=*/true);
  if (!file) return std::nullopt;
  return read_rest(*file, max_bytes);
}

std::optional<UtcTime> modification_time(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// begin_ and end_ bound the unread bytes of buffer_; bytes before begin_ have already been handed
// out.
LineReader::Status LineReader::next(std::string* line, bool* complete) {
  // One huge line (a prompt of tens of megabytes) must not keep its buffer
  // for the rest of the file.
  if (line->capacity() > kKeptLineCapacity) {
    std::string().swap(*line);
  } else {
    line->clear();
  }
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_ + begin_;
      const void* nl = std::memchr(start, '\n', end_ - begin_);
      if (nl != nullptr) {
        const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        line->append(start, len);
        // Steps past the '\n' as well, so it is not part of the next line.
        begin_ += len + 1;
        *complete = true;
        return Status::kLine;
      }
      // No '\n' in the buffer: the partial line is kept and the buffer marked empty, so a line
      // longer than 8 KiB builds up over several reads.
      line->append(start, end_ - begin_);
      begin_ = end_ = 0;
    }
    if (eof_) {
      // A last line without '\n' is handed out once with complete false; the next call finds the
      // line empty and returns kEnd.
      if (!line->empty()) {
        *complete = false;
        return Status::kLine;
      }
      return Status::kEnd;
    }
    ssize_t n;
    do {
      n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = os_error_text(errno);
      return Status::kError;
    }
    if (n == 0) {
      eof_ = true;
      // Loops back so the end-of-file branch above hands out any partial line.
      continue;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
}

}  // namespace skrivo::platform
