// src/platform/real_path.cpp
#include "platform/real_path.h"

#include <string>
#include <system_error>

namespace skrivo::platform {
namespace fs = std::filesystem;

// A name holding a NUL byte cannot reach the system, so it is refused before canonical is asked;
// canonical fails on a missing file, and that failure gives nothing too.
std::optional<fs::path> real_path(const fs::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

std::optional<fs::path> real_path_of_open(int fd) {
  if (fd < 0) return std::nullopt;
  std::error_code ec;
  // The /proc/self/fd link holds the kernel's name for what the descriptor has open.
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  // A removed file reads as "<path> (deleted)", and a pipe or socket as
  // "pipe:[n]": neither is a path.
  if (ec || !real.is_absolute()) return std::nullopt;
  std::error_code gone;
  // A name that no longer exists on disk gives nothing, even though the descriptor is still open.
  if (!fs::exists(real, gone)) return std::nullopt;
  return real;
}

bool is_strictly_below(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // Components are compared in step, so "/a/bc" is not below "/a/b"; inner "/a/b/c" against
    // outer "/a/b" ends the loop with "c" left over, giving true, while "/a/b" against itself
    // gives false.
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

std::vector<fs::path> real_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> real;
  for (const fs::path& path : paths) {
    // Paths that do not resolve are dropped, so the result can be shorter than the input.
    if (std::optional<fs::path> resolved = real_path(path)) real.push_back(std::move(*resolved));
  }
  return real;
}

namespace {

bool real_below_any(const std::optional<fs::path>& real, const std::vector<fs::path>& real_roots) {
  // A path that could not be resolved is never below any root.
  if (!real) return false;
  for (const fs::path& root : real_roots) {
    if (is_strictly_below(*real, root)) return true;
  }
  return false;
}

}  // namespace

bool is_below_any(const fs::path& path, const std::vector<fs::path>& real_roots) {
  return real_below_any(real_path(path), real_roots);
}

bool is_open_file_below_any(int fd, const std::vector<fs::path>& real_roots) {
  return real_below_any(real_path_of_open(fd), real_roots);
}

}  // namespace skrivo::platform
