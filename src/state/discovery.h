// src/state/discovery.h
//
// The session list: one SessionInfo row per session file in the project
// folders asked for, newest first, with each session's name from the agent's
// session-name files and whether it still runs. Three caches in AppState
// keep repeated requests cheap:
//   - SessionMetaCache: a file is scanned again only when its modification
//     time or size changed;
//   - DiscoveryCache: the whole list is reused for 2 s when the same folders
//     are asked for again;
//   - NamesCache: the name files are read at most once a second.
//
// Lock order: discovery_cache, then meta_cache, then the metadata map's own
// lock, all held while files are scanned, so discoveries run one after the
// other; names_cache only after discovery_cache is released. Files that need
// a scan are scanned on several threads; the rows and their order are the
// same as with one.
//
// Folders and files that cannot be listed or read are skipped silently; only
// entries that are regular files (a link to one counts) are sessions, so a
// pipe named *.jsonl cannot hold the list up. The only error is a poisoned
// lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/time.h"
#include "state/app_state.h"
#include "state/usage.h"
#include "util/result.h"

namespace skrivo::state {

// One row of the session list. The JSON form has these keys in this order.
struct SessionInfo {
  std::string path;        // full path of the session file
  std::string session_id;  // file name without ".jsonl"; "" when not UTF-8
  UtcTime mod_time;        // last-write time of the file
  std::string first_message;
  std::optional<std::string> name;  // from the session-name files
  std::int32_t turn_count = 0;
  bool is_ongoing = false;
  // Written as top-level keys, cost_usd null when not finite; its model
  // stays empty (the row's is `model`).
  SessionTotals totals;
  std::int64_t duration_ms = 0;
  std::string model;
  std::string cwd;
  std::string git_branch;
  std::string permission_mode;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// Compact JSON of one row or of a list of rows; cannot fail.
void write_session_info_json(std::string* out, const SessionInfo& info);
void write_session_infos_json(std::string* out, const std::vector<SessionInfo>& infos);

struct CachedSessionInfo {
  std::shared_ptr<const SessionInfo> info;  // as last computed, name absent
  std::string real_path;       // the bytes the file was opened by (the entry's key)
  std::uint64_t modified = 0;  // last-write time, 100 ns units since 1601-01-01 UTC
  std::uint64_t size = 0;      // bytes
  // The subagent transcripts of the older layout beside the file that its
  // row counts; their writes keep the row ongoing too.
  std::vector<std::string> beside_agents;
};

// Slot meta_cache. Entries are added or replaced, never removed; a row once
// made is never changed, so lists share it.
struct SessionMetaCache {
  std::mutex mutex;  // guards entries; taken inside the slot's lock
  std::unordered_map<std::string, CachedSessionInfo> entries;  // by the file's path bytes
};

// A row of a list as discovered: the cached row and its ongoing flag then.
struct DiscoveryRow {
  std::shared_ptr<const SessionInfo> info;
  bool is_ongoing = false;
};

// Slot discovery_cache: the last list, sorted, names not applied.
struct DiscoveryCache {
  std::vector<std::string> dirs;  // as requested, in request order
  std::vector<DiscoveryRow> sessions;
  std::chrono::steady_clock::time_point at;
};

// Slot names_cache.
struct NamesCache {
  std::chrono::steady_clock::time_point at;
  std::map<std::string, std::string> names;  // session id -> name
};

// What a discovery reads from its surroundings; tests fix the clocks.
struct DiscoveryContext {
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<UtcTime()> now = [] { return utc_now(); };
  unsigned scan_threads = 0;  // 0: one per core
};

// The session list of `dirs` (project folders, in request order), newest
// first; rows with equal times keep folder order, then listing order. Error:
// the poisoned-lock text when discovery_cache or meta_cache is poisoned.
Result<std::vector<SessionInfo>> discover_sessions_cached(AppState& state,
                                                          const std::vector<std::string>& dirs,
                                                          const DiscoveryContext& context = {});

// The open session's row takes the live ongoing flag of the current session.
// A poisoned or empty current session changes nothing.
void apply_current_session_ongoing(AppState& state, std::vector<SessionInfo>& sessions);

// True when a subagent transcript of the session ("agent-*.jsonl" in its
// subagents folder, or one of `beside`, those of the older layout beside it)
// was written within the minute before `now`.
bool subagents_recently_active(const std::filesystem::path& session_file,
                               const std::vector<std::string>& beside, UtcTime now);

// <home>/.corvin/sessions; nothing when the home folder is unknown.
std::optional<std::filesystem::path> session_names_dir();

// Session id -> name, from the "*.json" files of `folder` with a string
// "sessionId" and a "name" that is not blank (trimmed); a later file wins.
// An unreadable folder gives an empty map.
std::map<std::string, std::string> read_session_names(const std::filesystem::path& folder);

}  // namespace skrivo::state
