#include "state/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/json.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// Any kind of entry (a folder, a file, ...). A name holding a NUL byte names
// nothing: the system call would see only the part before it.
bool entry_exists(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  return fs::exists(fs::path(name), ec);
}

void append_string(std::string* out, std::string_view text) {
  if (is_valid_utf8(text)) {
    platform::append_json_string(out, text);
  } else {
    platform::append_json_string(out, lossy_utf8(text));
  }
}

constexpr std::string_view kTempMark = ".tmp.";

// Where a save writes: `path`, or for a symbolic link the file it leads to
// (through every link in a chain, each relative to its own folder). A chain
// that does not end, or a link that cannot be read, gives `path` itself.
fs::path write_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return path;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return path;
}

// Why the file at `path` cannot be used as settings: the system's text for
// a file that is there but cannot be read, or "not a valid settings file";
// nothing when it can be used or is not there.
std::optional<std::string> settings_file_problem(const fs::path& path, Settings* settings) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    return os_error_text(err);
  }
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  Result<platform::File> file = platform::open_for_reading(path.string(), /*regular_only=*/true);
  if (!file) return file.error();
  std::optional<std::string> text = platform::read_rest(*file, platform::kMaxNamedFileBytes);
  if (!text) return std::string("it cannot be read whole");
  std::optional<Settings> parsed = parse_settings(*text);
  if (!parsed) return std::string("not a valid settings file");
  if (settings != nullptr) *settings = std::move(*parsed);
  return std::nullopt;
}

// Removes the temporary files that saves of processes no longer running
// left beside `path` (`<name>.tmp.<pid>.<n>`).
void remove_stale_temp_files(const fs::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTempMark);
  std::error_code ec;
  fs::directory_iterator it(path.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == 0 || dot == std::string::npos ||
        rest.find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
}

// Writes `text` to a fresh temporary file beside `path`, flushes it to disk
// and renames it over `path`, so that readers and a racing save see either
// the old file or a whole new one. The new file takes the old one's
// permissions; an old file that could not be used as settings is first kept
// as `<path>.bak` (replacing an older one).
Result<void> replace_file(const fs::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  temp += std::string(kTempMark) + std::to_string(::getpid()) + "." + std::to_string(counter++);
  struct stat old {};
  const bool had_old = ::stat(path.c_str(), &old) == 0;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error{os_error_text(errno)};
  int err = 0;
  if (had_old && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  const char* p = text.data();
  std::size_t left = text.size();
  while (err == 0 && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && had_old && settings_file_problem(path, nullptr)) {
    fs::path backup = path;
    backup += ".bak";
    if (::rename(path.c_str(), backup.c_str()) != 0) err = errno;
  }
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Error{os_error_text(err)};
  }
  return {};
}

}  // namespace

Result<fs::path> settings_file_path() {
  Result<fs::path> config = platform::config_dir();
  if (!config) return Error{"no config directory"};
  return *config / "skrivo" / "settings.json";
}

std::optional<Settings> parse_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  platform::JsonReader reader(text);
  if (!reader.begin_object()) return std::nullopt;
  Settings settings;
  bool seen_dir = false;
  bool seen_distros = false;
  std::string_view key;
  for (;;) {
    const auto step = reader.next_member(&key);
    if (step == platform::JsonReader::Step::kEnd) break;
    if (step == platform::JsonReader::Step::kError) return std::nullopt;
    if (key == "projects_dir") {
      if (seen_dir) return std::nullopt;
      seen_dir = true;
      if (reader.peek() == 'n') {
        if (!reader.read_null()) return std::nullopt;
        settings.projects_dir.reset();
      } else {
        std::string dir;
        if (!reader.read_string(&dir)) return std::nullopt;
        settings.projects_dir = std::move(dir);
      }
    } else if (key == "wsl_distros") {
      if (seen_distros) return std::nullopt;
      seen_distros = true;
      if (!reader.begin_array()) return std::nullopt;
      for (;;) {
        const auto item = reader.next_element();
        if (item == platform::JsonReader::Step::kEnd) break;
        if (item == platform::JsonReader::Step::kError) return std::nullopt;
        std::string name;
        if (!reader.read_string(&name)) return std::nullopt;
        settings.wsl_distros.push_back(std::move(name));
      }
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (!reader.at_end() || reader.failed()) return std::nullopt;
  return settings;
}

SettingsRead read_settings_file() {
  SettingsRead read;
  Result<fs::path> path = settings_file_path();
  if (!path) return read;
  remove_stale_temp_files(*path);
  const fs::path target = write_target(*path);
  if (target != *path) remove_stale_temp_files(target);
  if (std::optional<std::string> problem = settings_file_problem(*path, &read.settings)) {
    fs::path backup = target;
    backup += ".bak";
    read.problem = "settings file " + path_text(*path) + " not used (" + *problem +
                   "); the defaults apply, and the next save keeps it as " + path_text(backup);
  }
  return read;
}

Settings read_settings() {
  SettingsRead read = read_settings_file();
  if (read.problem) {
    const std::string line = *read.problem + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return std::move(read.settings);
}

std::string settings_text(const Settings& settings) {
  if (!settings.projects_dir && settings.wsl_distros.empty()) return "{}";
  std::string out = "{\n";
  if (settings.projects_dir) {
    out += "  \"projects_dir\": ";
    append_string(&out, *settings.projects_dir);
    if (!settings.wsl_distros.empty()) out += ',';
    out += '\n';
  }
  if (!settings.wsl_distros.empty()) {
    out += "  \"wsl_distros\": [\n";
    for (std::size_t i = 0; i < settings.wsl_distros.size(); ++i) {
      out += "    ";
      append_string(&out, settings.wsl_distros[i]);
      if (i + 1 < settings.wsl_distros.size()) out += ',';
      out += '\n';
    }
    out += "  ]\n";
  }
  out += '}';
  return out;
}

Result<void> save_settings(const Settings& settings) {
  Result<fs::path> path = settings_file_path();
  if (!path) return Error{path.error()};
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return Error{os_error_text(ec.value())};
  return replace_file(write_target(*path), settings_text(settings));
}

std::vector<std::string> normalize_distros(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    // Names arrive from JSON text, so they are valid UTF-8; anything else is
    // compared as it is, untrimmed.
    const std::string_view trimmed = is_valid_utf8(name) ? trim_unicode(name) : name;
    if (trimmed.empty()) continue;
    bool repeat = false;
    for (const std::string& k : kept) repeat = repeat || k == trimmed;
    if (!repeat) kept.emplace_back(trimmed);
  }
  return kept;
}

std::string default_projects_dir() {
  Result<fs::path> home = platform::home_dir();
  if (!home) return "";
  return path_text(*home / ".corvin" / "projects");
}

Result<fs::path> projects_root(const std::optional<std::string>& projects_dir) {
  if (projects_dir && entry_exists(*projects_dir)) {
    return fs::path(*projects_dir);
  }
  const char* env = std::getenv("CORVIN_PROJECTS_DIR");
  if (env != nullptr && *env != '\0' && is_valid_utf8(env) && entry_exists(env)) {
    return fs::path(env);
  }
  Result<fs::path> home = platform::home_dir();
  if (!home) return Error{"no home directory"};
  return *home / ".corvin" / "projects";
}

SettingsView build_settings_view(const Settings& settings) {
  SettingsView view;
  Result<fs::path> root = projects_root(settings.projects_dir);
  const std::string default_dir = default_projects_dir();
  view.effective_dir = root ? path_text(*root) : default_dir;
  view.effective_dir_exists = entry_exists(root ? root->native() : default_dir);
  view.projects_dir = settings.projects_dir;
  view.default_dir = default_dir;
  view.wsl_distros = settings.wsl_distros;
  return view;
}

std::string write_settings_view_json(const SettingsView& view) {
  std::string out = "{\"projects_dir\":";
  if (view.projects_dir) {
    append_string(&out, *view.projects_dir);
  } else {
    out += "null";
  }
  out += ",\"default_dir\":";
  append_string(&out, view.default_dir);
  out += ",\"effective_dir\":";
  append_string(&out, view.effective_dir);
  out += ",\"effective_dir_exists\":";
  out += view.effective_dir_exists ? "true" : "false";
  out += ",\"wsl_distros\":[";
  for (std::size_t i = 0; i < view.wsl_distros.size(); ++i) {
    if (i > 0) out += ',';
    append_string(&out, view.wsl_distros[i]);
  }
  out += "]}";
  return out;
}

}  // namespace skrivo::state
