// src/platform/line_splits.cpp
#include "platform/line_splits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skrivo::platform {
namespace {

// How far after its nominal place a cut is looked for. A cut that falls
// in a longer line is left out: that line's stretch grows instead, and a file
// of long lines, which needs few stretches, is not read through to find
// them.
constexpr std::size_t kWindowBytes = std::size_t{16} << 10;

}  // namespace

std::vector<std::uint64_t> line_split_points(int fd, std::uint64_t size, std::size_t count) {
  std::vector<std::uint64_t> points;
  if (count < 2 || size == 0) return points;
  const std::uint64_t step = size / count;
  // The bytes last read: the searches go forward and never over the same
  // bytes twice, so a window read once serves all the cuts that fall in it.
  std::vector<char> window(kWindowBytes);
  std::uint64_t window_base = 0;
  std::size_t window_filled = 0;
  std::uint64_t last = 0;  // the last cut, 0 for none yet
  // The bytes from the last search's start to here hold no line feed: a
  // later search starts here, however far behind its own place.
  std::uint64_t searched = 0;
  for (std::size_t k = 1; k < count; ++k) {
    const std::uint64_t nominal = k * step;
    // A cut at or before the last one falls inside the line that one passed
    // over, or on it: it gives the same stretch start.
    if (nominal <= last) continue;
    // `nominal` starts a line exactly when the byte before it is a '\n'.
    std::uint64_t at = nominal - 1;
    const std::uint64_t search_end = std::min<std::uint64_t>(size, at + kWindowBytes);
    at = std::max(at, searched);
    bool found = false;
    while (at < search_end) {
      if (at < window_base || at >= window_base + window_filled) {
        ssize_t n;
        do {
          n = ::pread(fd, window.data(), window.size(), static_cast<off_t>(at));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return points;
        window_base = at;
        window_filled = static_cast<std::size_t>(n);
      }
      const char* from = window.data() + (at - window_base);
      const std::size_t length =
          static_cast<std::size_t>(std::min(window_base + window_filled, search_end) - at);
      if (const void* nl = std::memchr(from, '\n', length)) {
        at += static_cast<std::uint64_t>(static_cast<const char*>(nl) - from);
        found = true;
        break;
      }
      at = window_base + window_filled;
    }
    if (!found) {
      // A line feed may lie ahead (there is more file): the next cut may
      // find it.
      searched = std::max(searched, search_end);
      if (search_end < size) continue;
      break;
    }
    if (at + 1 >= size) break;
    last = at + 1;
    points.push_back(last);
  }
  return points;
}

}  // namespace skrivo::platform
