#include "state/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <utility>

#include "parser/display.h"
#include "parser/ongoing.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/json.h"
#include "state/scan.h"
#include "state/usage.h"
#include "util/utf8.h"

namespace skrivo::state {
namespace {

using std::chrono::seconds;

constexpr std::string_view kSessionSuffix = ".jsonl";

// Seconds from 1601-01-01 to 1970-01-01, for the 100 ns file-time units.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600;

std::uint64_t file_time_units(const struct stat& st) {
  const std::int64_t seconds = st.st_mtim.tv_sec + kFileTimeEpochOffset;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 10000000u +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u;
}

UtcTime mod_time_of(const struct stat& st) {
  return UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// Whether a subagent transcript ("agent-*.jsonl") in the open folder
// `handle` (closed here; null: no folder) was written within the minute
// before `now`.
bool any_agent_written_within_minute(DIR* handle, UtcTime now) {
  if (handle == nullptr) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with("agent-") || !name.ends_with(kSessionSuffix)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(handle), entry->d_name, &st, 0) != 0) continue;
    if (parser::modified_within_minute(mod_time_of(st), now)) return true;
  }
  return false;
}

// The folder `relative` below the open folder `dir_fd`; null when it cannot
// be opened.
DIR* open_folder_at(int dir_fd, const std::string& relative) {
  const int fd = ::openat(dir_fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* handle = ::fdopendir(fd);
  if (handle == nullptr) ::close(fd);
  return handle;
}

// A session file as the listing found it: its stamp, and either the cache
// entry that still holds its row or the names to scan it by.
struct Listed {
  const CachedSessionInfo* cached = nullptr;  // set when the entry's stamp matches
  std::string real_path;  // the bytes to open it by; also the cache key (misses only)
  UtcTime mod_time;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
  bool may_have_subagents = true;  // false: no folder named after the file
  bool ongoing = false;  // the row's flag; for a cached row already combined with the file times
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string session_id_of(std::string_view name) {
  if (!is_valid_utf8(name)) return {};
  while (ends_with(name, kSessionSuffix)) name.remove_suffix(kSessionSuffix.size());
  return std::string(name);
}

// The file name without its last extension, as std::filesystem::path::stem
// gives it: a name that starts with its only dot is kept whole.
std::string_view stem_of(std::string_view name) {
  if (name == "." || name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Whether one of the files was written within the minute before `now`.
bool any_written_within_minute(const std::vector<std::string>& paths, UtcTime now) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
    const std::optional<UtcTime> modified = platform::modification_time(path);
    return modified && parser::modified_within_minute(*modified, now);
  });
}

// The ongoing estimate: busy at the end of a file written within the last
// minute, or a subagent transcript written within it (in its subagents
// folder, or `beside` it). A cached row keeps its stored flag only while its
// file is still fresh. `subagents` opens the session's subagents folder.
template <class OpenSubagents>
bool ongoing_estimate(bool busy, const Listed& listed, UtcTime now, OpenSubagents subagents,
                      const std::vector<std::string>& beside) {
  return (busy && parser::modified_within_minute(listed.mod_time, now)) ||
         (listed.may_have_subagents && any_agent_written_within_minute(subagents(), now)) ||
         any_written_within_minute(beside, now);
}

// The session files of `dir` in listing order. `entries` is only read (its
// owner's lock is held); a file whose entry has its stamp is taken from it
// with its ongoing flag settled, the others are left to be scanned.
std::vector<Listed> list_session_files(
    const std::string& dir, const std::unordered_map<std::string, CachedSessionInfo>& entries,
    UtcTime now) {
  std::vector<Listed> files;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return files;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
  const std::filesystem::path folder(dir);
  // The full path of an entry is the folder's path, a separator unless it
  // ends with one, and the name.
  std::string key = folder.native();
  if (!key.empty() && key.back() != '/') key.push_back('/');
  const std::size_t prefix = key.size();
  // Entries that may be folders: a session's subagents live in the folder
  // named after it, so a session without one needs no look there. Their
  // names and the stems of `files` are kept in one text each.
  std::string folder_text;
  std::vector<std::pair<std::size_t, std::size_t>> folder_at;  // offset, length
  std::string stem_text;
  std::vector<std::pair<std::size_t, std::size_t>> stem_at;  // of files[i]
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      folder_at.emplace_back(folder_text.size(), name.size());
      folder_text.append(name);
    }
    if (!ends_with(name, kSessionSuffix) || name.starts_with("agent_")) continue;
    if (entry->d_type == DT_DIR) continue;
    struct stat st {};
    if (::fstatat(::dirfd(handle), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    Listed listed;
    listed.mod_time = mod_time_of(st);
    listed.modified = file_time_units(st);
    listed.size = static_cast<std::uint64_t>(st.st_size);
    key.resize(prefix);
    key.append(name);
    const auto it = entries.find(key);
    if (it != entries.end() && it->second.modified == listed.modified &&
        it->second.size == listed.size) {
      listed.cached = &it->second;
    } else {
      listed.real_path = key;
    }
    files.push_back(std::move(listed));
    const std::string_view stem = stem_of(name);
    stem_at.emplace_back(stem_text.size(), stem.size());
    stem_text.append(stem);
  }
  std::vector<std::string_view> folders;
  folders.reserve(folder_at.size());
  for (const auto& [at, length] : folder_at) {
    folders.push_back(std::string_view(folder_text).substr(at, length));
  }
  std::sort(folders.begin(), folders.end());
  std::string subagents;  // "<stem>/subagents", opened below the listed folder
  for (std::size_t i = 0; i < files.size(); ++i) {
    Listed& listed = files[i];
    const std::string_view stem =
        std::string_view(stem_text).substr(stem_at[i].first, stem_at[i].second);
    listed.may_have_subagents = std::binary_search(folders.begin(), folders.end(), stem);
    if (listed.cached) {
      listed.ongoing = ongoing_estimate(
          listed.cached->info->is_ongoing, listed, now,
          [&] {
            subagents.assign(stem);
            subagents.append("/subagents");
            return open_folder_at(::dirfd(handle), subagents);
          },
          listed.cached->beside_agents);
    }
  }
  return files;
}

SessionInfo row_from_scan(const Listed& listed, SessionScan scan) {
  SessionInfo info;
  info.path = lossy_utf8(listed.real_path);
  info.session_id =
      session_id_of(std::filesystem::path(listed.real_path).filename().native());
  info.mod_time = listed.mod_time;
  info.first_message = std::move(scan.first_message);
  info.turn_count = scan.turn_count;
  info.is_ongoing = scan.ongoing;  // combined with the file times by the caller
  info.totals = std::move(scan.totals);
  info.duration_ms = scan.duration_ms;
  info.model = std::move(scan.model);
  info.cwd = std::move(scan.cwd);
  info.git_branch = std::move(scan.git_branch);
  info.permission_mode = std::move(scan.permission_mode);
  return info;
}

// Runs scan(i) for every i in [0, count) on up to `threads` threads, each
// given at least `min_per_thread` items (starting a thread costs more than a
// few cheap items).
template <class Fn>
void for_each_parallel(std::size_t count, unsigned threads, std::size_t min_per_thread, Fn scan) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, count / min_per_thread);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) scan(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) scan(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

// The rows of `dirs`, newest first (equal times keep folder order, then
// listing order), from the metadata cache where the file is unchanged.
std::vector<DiscoveryRow> collect_rows(SessionMetaCache& meta,
                                       const std::vector<std::string>& dirs,
                                       const DiscoveryContext& context) {
  const UtcTime now = context.now();
  std::lock_guard<std::mutex> map_lock(meta.mutex);
  // Listing and looking at files is mostly system calls; the folders are
  // listed on several threads, each looking its files up in the cache.
  std::vector<std::vector<Listed>> per_dir(dirs.size());
  for_each_parallel(dirs.size(), context.scan_threads, 4, [&](std::size_t i) {
    per_dir[i] = list_session_files(dirs[i], meta.entries, now);
  });
  std::vector<Listed*> listed;
  for (std::vector<Listed>& files : per_dir) {
    for (Listed& file : files) listed.push_back(&file);
  }

  std::vector<Listed*> to_scan;
  for (Listed* l : listed) {
    if (!l->cached) to_scan.push_back(l);
  }
  std::vector<std::shared_ptr<const SessionInfo>> scanned(to_scan.size());
  std::vector<std::vector<std::string>> beside(to_scan.size());
  for_each_parallel(to_scan.size(), context.scan_threads, 1, [&](std::size_t k) {
    Listed& l = *to_scan[k];
    SessionScan scan = scan_session_info(l.real_path);
    beside[k] = std::move(scan.beside_agents);
    SessionInfo row = row_from_scan(l, std::move(scan));
    row.is_ongoing = ongoing_estimate(
        row.is_ongoing, l, now, [&] { return ::opendir(subagents_dir(l.real_path).c_str()); },
        beside[k]);
    l.ongoing = row.is_ongoing;
    scanned[k] = std::make_shared<const SessionInfo>(std::move(row));
  });
  for (std::size_t k = 0; k < to_scan.size(); ++k) {
    Listed& l = *to_scan[k];
    auto [it, added] = meta.entries.insert_or_assign(
        l.real_path,
        CachedSessionInfo{std::move(scanned[k]), {}, l.modified, l.size, std::move(beside[k])});
    it->second.real_path = it->first;
    l.cached = &it->second;
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed* a, const Listed* b) {
    return a->mod_time > b->mod_time;
  });
  std::vector<DiscoveryRow> rows;
  rows.reserve(listed.size());
  for (const Listed* l : listed) rows.push_back(DiscoveryRow{l->cached->info, l->ongoing});
  return rows;
}

// The names of the sessions, shared with the cache; null when there are none
// to read.
std::shared_ptr<const NamesCache> names_for(AppState& state, const DiscoveryContext& context) {
  const std::optional<std::filesystem::path> folder = session_names_dir();
  if (!folder) return nullptr;
  auto guard = state.names_cache.lock();
  if (guard.poisoned()) {
    auto read = std::make_shared<NamesCache>();
    read->names = read_session_names(*folder);
    return read;
  }
  const auto now = context.monotonic_now();
  std::shared_ptr<NamesCache>& cache = *guard;
  if (!cache || now - cache->at >= seconds(1)) {
    auto fresh = std::make_shared<NamesCache>();
    fresh->at = now;
    fresh->names = read_session_names(*folder);
    cache = std::move(fresh);
  }
  return cache;
}

void append_integer(std::string* out, std::int64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, end.ptr);
}

void append_json_number(std::string* out, double value) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  out->append(platform::to_compact_json(nlohmann::json(value)));
}

}  // namespace

void write_session_info_json(std::string* out, const SessionInfo& info) {
  using platform::append_json_string;
  out->append("{\"path\":");
  append_json_string(out, info.path);
  out->append(",\"session_id\":");
  append_json_string(out, info.session_id);
  out->append(",\"mod_time\":");
  append_json_string(out, format_rfc3339_utc(info.mod_time));
  out->append(",\"first_message\":");
  append_json_string(out, info.first_message);
  out->append(",\"name\":");
  if (info.name) {
    append_json_string(out, *info.name);
  } else {
    out->append("null");
  }
  out->append(",\"turn_count\":");
  append_integer(out, info.turn_count);
  out->append(info.is_ongoing ? ",\"is_ongoing\":true" : ",\"is_ongoing\":false");
  const std::pair<const char*, std::int64_t> counts[] = {
      {",\"total_tokens\":", info.totals.total_tokens},
      {",\"input_tokens\":", info.totals.input_tokens},
      {",\"output_tokens\":", info.totals.output_tokens},
      {",\"cache_read_tokens\":", info.totals.cache_read_tokens},
      {",\"cache_creation_tokens\":", info.totals.cache_creation_tokens},
  };
  for (const auto& [key, value] : counts) {
    out->append(key);
    append_integer(out, value);
  }
  out->append(",\"cost_usd\":");
  append_json_number(out, info.totals.cost_usd);
  out->append(",\"duration_ms\":");
  append_integer(out, info.duration_ms);
  const std::pair<const char*, const std::string*> texts[] = {
      {",\"model\":", &info.model},
      {",\"cwd\":", &info.cwd},
      {",\"git_branch\":", &info.git_branch},
      {",\"permission_mode\":", &info.permission_mode},
  };
  for (const auto& [key, value] : texts) {
    out->append(key);
    append_json_string(out, *value);
  }
  out->push_back('}');
}

void write_session_infos_json(std::string* out, const std::vector<SessionInfo>& infos) {
  // Room for the list in one piece: the texts plus the keys and numbers
  // (escapes aside).
  std::size_t estimate = 2;
  for (const SessionInfo& info : infos) {
    estimate += 400 + info.path.size() + info.session_id.size() + info.first_message.size() +
                (info.name ? info.name->size() : 0) + info.model.size() + info.cwd.size() +
                info.git_branch.size() + info.permission_mode.size();
  }
  out->reserve(out->size() + estimate);
  out->push_back('[');
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i > 0) out->push_back(',');
    write_session_info_json(out, infos[i]);
  }
  out->push_back(']');
}

Result<std::vector<SessionInfo>> discover_sessions_cached(AppState& state,
                                                          const std::vector<std::string>& dirs,
                                                          const DiscoveryContext& context) {
  std::shared_ptr<const DiscoveryCache> list;
  {
    auto discovery = state.discovery_cache.lock();
    if (discovery.poisoned()) return platform::poisoned_lock_error();
    const std::shared_ptr<DiscoveryCache>& cached = *discovery;
    if (cached && cached->dirs == dirs && context.monotonic_now() - cached->at < seconds(2)) {
      list = cached;
    } else {
      auto meta = state.meta_cache.lock();
      if (meta.poisoned()) return platform::poisoned_lock_error();
      if (!*meta) *meta = std::make_shared<SessionMetaCache>();
      auto fresh = std::make_shared<DiscoveryCache>();
      fresh->dirs = dirs;
      fresh->sessions = collect_rows(**meta, dirs, context);
      fresh->at = context.monotonic_now();
      list = fresh;
      *discovery = std::move(fresh);
    }
  }
  // The list is never changed once made, so the rows are copied out of it
  // without a lock.
  const std::shared_ptr<const NamesCache> names = names_for(state, context);
  const bool named = names && !names->names.empty();
  std::vector<SessionInfo> rows;
  rows.reserve(list->sessions.size());
  for (const DiscoveryRow& cached : list->sessions) {
    SessionInfo& row = rows.emplace_back(*cached.info);
    row.is_ongoing = cached.is_ongoing;
    if (named) {
      if (auto it = names->names.find(row.session_id); it != names->names.end()) {
        row.name = it->second;
      }
    }
  }
  return rows;
}

void apply_current_session_ongoing(AppState& state, std::vector<SessionInfo>& sessions) {
  auto current = state.current_session.lock();
  if (current.poisoned() || !current->has_value() || sessions.empty()) return;
  for (SessionInfo& row : sessions) {
    if (row.path == (*current)->path) {
      row.is_ongoing = (*current)->ongoing;
      return;
    }
  }
}

bool subagents_recently_active(const std::filesystem::path& session_file,
                               const std::vector<std::string>& beside, UtcTime now) {
  return any_agent_written_within_minute(::opendir(subagents_dir(session_file).c_str()), now) ||
         any_written_within_minute(beside, now);
}

std::optional<std::filesystem::path> session_names_dir() {
  Result<std::filesystem::path> home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".corvin" / "sessions";
}

std::map<std::string, std::string> read_session_names(const std::filesystem::path& folder) {
  std::map<std::string, std::string> names;
  DIR* handle = ::opendir(folder.c_str());
  if (handle == nullptr) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    // The extension is what follows the last dot of a name that does not
    // start with it: ".json" alone has none.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    // Only regular files: a pipe with a .json name must not block the list.
    const std::optional<std::string> text =
        platform::read_regular_file((folder / entry->d_name).string());
    if (!text || !is_valid_utf8(*text)) continue;
    Result<nlohmann::json> value = platform::parse_json(*text);
    if (!value || !value->is_object()) continue;
    const auto id = value->find("sessionId");
    const auto title = value->find("name");
    if (id == value->end() || !id->is_string() || title == value->end() || !title->is_string()) {
      continue;
    }
    const std::string_view trimmed = trim_unicode(title->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    names[id->get<std::string>()] = std::string(trimmed);
  }
  return names;
}

}  // namespace skrivo::state
