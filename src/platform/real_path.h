// src/platform/real_path.h
//
// Where a name leads once every symbolic link is followed, and whether that
// lies inside given folders. Names that come from outside (a request, a
// transcript) are followed only into the folders they are meant for; a link
// placed inside such a folder must not lead out of it.
//
// Re-entrant; nothing is kept between calls. Each call asks the file system
// afresh, so its answer holds for the moment of the call: checking an open
// file (real_path_of_open) instead of a name leaves no time for a link to be
// swapped between the check and the reading.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace skrivo::platform {

// The absolute path with every link, "." and ".." resolved; nothing when the
// path is empty or does not exist.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// The real path of the file that descriptor `fd` has open; nothing when the
// system cannot tell it (the file was removed since it was opened).
std::optional<std::filesystem::path> real_path_of_open(int fd);

// Whether `inner` has every component of `outer` and at least one more. Both
// must be real paths.
bool is_strictly_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The real paths of those of `paths` that exist, in order.
std::vector<std::filesystem::path> real_paths(const std::vector<std::filesystem::path>& paths);

// Whether the real path of `path` (which must exist) lies strictly below one
// of `real_roots` (real paths, as real_paths gives them).
bool is_below_any(const std::filesystem::path& path,
                  const std::vector<std::filesystem::path>& real_roots);

// The same for an open file.
bool is_open_file_below_any(int fd, const std::vector<std::filesystem::path>& real_roots);

}  // namespace skrivo::platform
