// src/watcher/session_watcher.h
//
// The session watcher keeps the page's view of the open session live. It
// watches the session file's folder recursively; about a second after the
// session file, one of its subagent transcripts or another transcript beside
// it stops changing, it parses the session again and sends "session-update"
// with the header data (message count, roles, context size, teams, ongoing
// flag, permission mode, token totals). The token totals are those of the
// view cache's entry, so the page's header and its loads agree.
//
// Nothing here reports an error: a folder that cannot be watched sends no
// event, a failed parse skips that change, a file that cannot be read is tried
// again on the next pass, and so is one its scope check refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/team.h"
#include "platform/inotify_watcher.h"
#include "state/app_state.h"
#include "state/usage.h"
#include "util/result.h"
#include "watcher/watch_loop.h"

namespace skrivo::watcher {

// The payload of "session-update"; keys in this order.
struct SessionUpdate {
  std::size_t count = 0;
  std::vector<std::string> roles;
  std::int64_t context_tokens = 0;
  std::vector<parser::TeamInfo> teams;
  bool ongoing = false;
  std::string permission_mode;  // "default" when the session names none
  state::SessionTotals session_totals;
};

// Compact JSON text of the update.
Result<std::string> session_update_payload(const SessionUpdate& update);

// Whether a changed path concerns the session at `session_path`: the session
// file itself, a ".jsonl" file in a folder whose path contains the session's
// stem (its subagent transcripts), or a ".jsonl" file directly in the
// session's folder.
class SessionPathMatcher {
 public:
  explicit SessionPathMatcher(const std::string& session_path);
  bool counts(const std::filesystem::path& changed) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::string session_path_;
  std::string stem_;
  std::filesystem::path folder_;
  std::string folder_text_;
};

// Whether the file at `path` may still be read. The session file may be
// swapped for a link that leads elsewhere while it is watched, so the watcher
// asks before every pass that reopens it. Empty: every path may be read.
using ScopeCheck = std::function<bool(state::AppState& state, const std::string& path)>;

// Starts the watcher's two threads and returns once the watch is in place
// (waiting at most kReadyWait), so a change made after the return is seen.
// `emit` (may be empty) also sends each event to the desktop window.
platform::WatcherHandle start_session_watcher(std::string path,
                                              std::shared_ptr<state::AppState> state,
                                              PageEmitter emit = {}, WatcherTiming timing = {},
                                              ScopeCheck in_scope = {});

// The watch thread's body: offers a change message once a counted change has
// been quiet for timing.quiet. Calls `ready` (may be empty) once its watch is
// set up.
void session_watch_thread(const std::string& path, platform::Sender<Change> change,
                          platform::Receiver<platform::Stop> stop, const WatcherTiming& timing,
                          const ReadyCall& ready = {});

// The event thread's body: re-parses on each change message and sends an
// event when the send rule holds, until its stop. A pass that `in_scope`
// refuses reads nothing and sends nothing.
void session_watch_loop(const PageEmitter& emit, const std::string& path, StopOrChange waiter,
                        state::AppState& state, const ScopeCheck& in_scope = {});

}  // namespace skrivo::watcher
