// src/platform/line_splits.cpp
#include "platform/line_splits.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skrivo::platform {
namespace {

constexpr std::size_t kWindowBytes = std::size_t{64} << 10;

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
  for (std::size_t k = 1; k < count; ++k) {
    const std::uint64_t nominal = k * step;
    // A cut at or before the last one falls inside the line that one passed
    // over, or on it: it gives the same stretch start.
    if (nominal <= last) continue;
    // `nominal` starts a line exactly when the byte before it is a '\n'.
    std::uint64_t at = nominal - 1;
    bool found = false;
    while (at < size) {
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
      const std::size_t length = static_cast<std::size_t>(window_base + window_filled - at);
      if (const void* nl = std::memchr(from, '\n', length)) {
        at += static_cast<std::uint64_t>(static_cast<const char*>(nl) - from);
        found = true;
        break;
      }
      at = window_base + window_filled;
    }
    if (!found || at + 1 >= size) break;
    last = at + 1;
    points.push_back(last);
  }
  return points;
}

}  // namespace skrivo::platform
