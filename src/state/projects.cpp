/*
 * Builds the project folder list from the local projects root and from each WSL distribution named
 * in the settings, and lists the installed distributions. discover_project_dirs lists the root's
 * subfolders first. For each distribution it then looks up the projects path in the shared locked
 * map, or else asks wsl.exe for $HOME, decodes the output, forms the `\\wsl.localhost` path and
 * stores it. It maps that path through WslAccess and lists its subfolders. Distribution names come
 * from `wsl.exe --list --quiet` through decode_wsl_output and filter_distro_lines.
 */
#include "state/projects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "state/settings.h"
#include "util/utf8.h"

namespace skrivo::state {
namespace {

// True whenever stat succeeds, for a file as much as a folder; stat follows symbolic links.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The trimming of distribution lines: white space, the byte-order mark that
// wsl.exe puts first, and the NULs of a badly split UTF-16 text.
bool is_distro_trim(char32_t c) { return is_unicode_space(c) || c == 0xFEFF || c == 0; }

}  // namespace

// Created with new and never deleted, so no destructor runs at exit; the function-local static is
// initialised once even under concurrent first calls.
WslProjectsDirs& wsl_projects_dirs() {
  static WslProjectsDirs* const WSL_PROJECTS_DIRS = new WslProjectsDirs();
  return *WSL_PROJECTS_DIRS;
}

// The mapper turns the path text directly into a std::filesystem::path, with no translation.
WslAccess system_wsl() {
  return WslAccess{&platform::system_runner(), &wsl_projects_dirs(),
                   [](std::string_view wsl_path) { return std::filesystem::path(wsl_path); }};
}

std::vector<std::string> discover_project_dirs(const std::optional<std::string>& projects_dir,
                                               const std::vector<std::string>& distros,
                                               const WslAccess& wsl) {
  std::vector<std::string> dirs;
  // A root that cannot be resolved or stat'ed contributes nothing, and the distributions are still
  // listed.
  if (Result<std::filesystem::path> root = projects_root(projects_dir);
      root.ok() && metadata_readable(*root)) {
    dirs = list_subdirectories(*root);
  }
  for (const std::string& name : distros) {
    std::optional<std::string> path;
    {
      // The lock lives only in this block, so it is released before wsl.exe runs; a poisoned map
      // counts as a miss.
      auto guard = wsl.dirs->lock();
      if (!guard.poisoned()) {
        if (auto it = guard->find(name); it != guard->end()) path = it->second;
      }
    }
    if (!path) {
      // On a failed run or an unusable home the distribution is skipped and nothing is stored, so
      // the next call asks wsl.exe again.
      const std::optional<std::string> out =
          run_wsl({"-d", name, "--", "sh", "-c", "echo $HOME"}, *wsl.runner);
      if (!out) continue;
      path = wsl_projects_path(name, decode_wsl_output(*out));
      if (!path) continue;
      // Retaken after the child process ran; a concurrent caller may have stored the same name
      // meanwhile, and this assignment overwrites it.
      auto guard = wsl.dirs->lock();
      if (!guard.poisoned()) (*guard)[name] = *path;
    }
    const std::filesystem::path folder = wsl.map_path(*path);
    if (!metadata_readable(folder)) continue;
    std::vector<std::string> subdirs = list_subdirectories(folder);
    dirs.insert(dirs.end(), std::make_move_iterator(subdirs.begin()),
                std::make_move_iterator(subdirs.end()));
  }
  return dirs;
}

std::vector<std::string> list_subdirectories(const std::filesystem::path& folder) {
  std::vector<std::string> dirs;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return dirs;
  // Closes the directory stream on every return path, including the early continues inside the
  // loop.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // DT_LNK is not DT_DIR, so a symbolic link is never taken; when the type is unknown, fstatat
    // without following links decides, and an entry it cannot stat is skipped.
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) dirs.push_back(lossy_utf8((folder / entry->d_name).native()));
  }
  return dirs;
}

std::vector<std::string> list_wsl_distros_output(const platform::ProcessRunner& runner) {
  const std::optional<std::string> out = run_wsl({"--list", "--quiet"}, runner);
  if (!out) return {};
  return filter_distro_lines(decode_wsl_output(*out));
}

std::optional<std::string> run_wsl(const std::vector<std::string>& args,
                                   const platform::ProcessRunner& runner) {
  std::vector<std::string> argv = {"wsl.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runner failure and a non-zero exit are treated alike; standard error is not looked at.
  Result<platform::ProcessOutput> r = runner(argv, platform::ProcessOptions{});
  if (!r.ok() || r->exit_code != 0) return std::nullopt;
  return std::move(r->out);
}

std::string decode_wsl_output(std::string_view bytes) {
  // Zero bytes are taken as the sign of UTF-16; with none, the bytes are read as UTF-8.
  if (bytes.find('\0') == std::string_view::npos) return lossy_utf8(bytes);
  std::string text;
  text.reserve(bytes.size());
  // Integer division drops an odd trailing byte.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&bytes](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // A high surrogate followed by a low one forms one code point: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      append_utf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00), &text);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A lone surrogate of either kind becomes U+FFFD.
      append_utf8(0xFFFD, &text);
    } else {
      append_utf8(u, &text);
    }
  }
  return text;
}

std::vector<std::string> filter_distro_lines(std::string_view input) {
  std::vector<std::string> names;
  std::string repaired;
  std::string_view text = input;
  // Invalid bytes are replaced first, so next_code_point walks valid UTF-8 only.
  if (!is_valid_utf8(text)) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Byte range of the characters left after trimming, and whether any
    // white space lies between them.
    std::size_t first = std::string_view::npos, last_end = 0;
    bool inner_space = false, pending_space = false;
    for (std::size_t pos = 0; pos < line.size();) {
      const std::size_t start = pos;
      const char32_t c = next_code_point(line, &pos);
      if (is_distro_trim(c)) {
        // Only real white space after the first kept character is noted, never a BOM or NUL, and
        // it counts as inner only if a kept character follows: " alpha\r" gives "alpha", while
        // "alpha beta" is dropped.
        if (first != std::string_view::npos && is_unicode_space(c)) pending_space = true;
        continue;
      }
      if (first == std::string_view::npos) first = start;
      if (pending_space) inner_space = true;
      pending_space = false;
      last_end = pos;
    }
    if (first != std::string_view::npos && !inner_space) {
      names.emplace_back(line.substr(first, last_end - first));
    }
    // A final line without a newline is still read; a trailing newline leaves an empty last line
    // that adds no name.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

std::optional<std::string> wsl_projects_path(std::string_view name, std::string_view home) {
  std::string_view trimmed = trim_unicode(home);
  // Leading and trailing slashes are stripped after this check, so a home of "/" gives
  // "\\wsl.localhost\<name>\.corvin\projects".
  if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = "\\\\wsl.localhost\\" + std::string(name);
  if (!trimmed.empty()) {
    path += '\\';
    for (const char c : trimmed) path += c == '/' ? '\\' : c;
  }
  path += "\\.corvin\\projects";
  return path;
}

}  // namespace skrivo::state
