#include "watcher/session_watcher.h"

#include <system_error>

#include "platform/json.h"
#include "state/loading.h"
#include "util/utf8.h"

namespace skrivo::watcher {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// The file name without its last extension; empty when there is none or it
// is not UTF-8.
std::string stem_text(const fs::path& path) {
  if (!path.has_filename()) return "";
  const std::string stem = path.stem().native();
  return is_valid_utf8(stem) ? stem : "";
}

}  // namespace

Result<std::string> session_update_payload(const SessionUpdate& update) {
  std::string out = "{\"count\":" + std::to_string(update.count) + ",\"roles\":[";
  for (std::size_t i = 0; i < update.roles.size(); ++i) {
    if (i > 0) out += ',';
    if (!is_valid_utf8(update.roles[i])) return Error{"role is not UTF-8"};
    platform::append_json_string(&out, update.roles[i]);
  }
  out += "],\"context_tokens\":" + std::to_string(update.context_tokens) + ',';
  state::write_teams_json(&out, update.teams);
  out += ",\"ongoing\":";
  out += update.ongoing ? "true" : "false";
  out += ",\"permission_mode\":";
  if (!is_valid_utf8(update.permission_mode)) return Error{"permission mode is not UTF-8"};
  platform::append_json_string(&out, update.permission_mode);
  out += ',';
  state::write_session_totals_json(&out, update.session_totals);
  out += '}';
  return out;
}

SessionPathMatcher::SessionPathMatcher(const std::string& session_path)
    : session_path_(session_path),
      stem_(stem_text(fs::path(session_path))),
      folder_(fs::path(session_path).parent_path()),
      folder_text_(path_text(folder_)) {}

bool SessionPathMatcher::counts(const fs::path& changed) const {
  const std::string text = path_text(changed);
  if (text == session_path_) return true;
  if (!changed.has_parent_path() || changed.extension() != ".jsonl") return false;
  const std::string parent = path_text(changed.parent_path());
  return parent.find(stem_) != std::string::npos || parent == folder_text_;
}

void session_watch_thread(const std::string& path, platform::Sender<Change> change,
                          platform::Receiver<platform::Stop> stop, const WatcherTiming& timing,
                          const ReadyCall& ready) {
  auto made = platform::RecursiveWatcher::create();
  if (!made) return;
  std::unique_ptr<platform::RecursiveWatcher> watcher = std::move(*made);
  const SessionPathMatcher matcher(path);
  // A folder that cannot be watched simply yields no notifications.
  (void)watcher->watch(matcher.folder());
  if (ready) ready();
  settle_changes(watcher.get(), stop, change, timing, [&](const platform::FsEvent& event) {
    for (const fs::path& p : event.paths) {
      if (matcher.counts(p)) return true;
    }
    return false;
  });
}

void session_watch_loop(const PageEmitter& emit, const std::string& path, StopOrChange waiter,
                        state::AppState& state, const ScopeCheck& in_scope) {
  const auto may_read = [&] { return !in_scope || in_scope(state, path); };
  std::size_t last_count = 0;
  std::size_t last_item_total = 0;
  bool last_ongoing = false;
  // The length read along with the priming pass, so that a file truncated
  // or replaced before the first change is noticed too.
  std::error_code prime_ec;
  std::uint64_t last_length = fs::file_size(path, prime_ec);
  if (prime_ec) last_length = 0;
  // Set by a truncation until an event has told the page what the file holds
  // now: the send rule alone stays silent when it holds nothing.
  bool truncated = false;

  while (waiter.next()) {
    if (!may_read()) continue;
    std::error_code ec;
    std::uint64_t length = fs::file_size(path, ec);
    if (ec) length = 0;
    if (length < last_length) {
      // Truncated or replaced: count again from the start.
      last_count = 0;
      last_item_total = 0;
      truncated = true;
    }
    last_length = length;

    // Through the view cache, so that a session that only grew is read from
    // its new lines, and the page's next load finds the cache up to date.
    Result<state::SessionHeader> header = state::load_session_header(state, path);
    // Stopped while it parsed: the page has moved on.
    if (waiter.stopping()) break;
    if (!header) continue;
    // The live flag: the parse's, while the session or a subagent of it is
    // written (a change beside it re-parses a session that may be long idle).
    state::set_current_session(state, path, header->ongoing);

    const std::size_t count = header->count;
    const std::size_t items = header->item_total;
    const bool due = truncated || count != last_count || header->ongoing ||
                     items != last_item_total || last_ongoing;
    if (!due) continue;
    last_count = count;
    last_item_total = items;
    last_ongoing = header->ongoing;

    SessionUpdate update;
    update.count = count;
    update.roles = std::move(header->roles);
    update.context_tokens = header->context_tokens;
    update.teams = std::move(header->teams);
    update.ongoing = header->ongoing;
    update.permission_mode =
        header->permission_mode.empty() ? "default" : std::move(header->permission_mode);
    update.session_totals = std::move(header->session_totals);
    Result<std::string> payload = session_update_payload(update);
    if (!payload) continue;
    truncated = false;
    broadcast_event(state.events, "session-update", *payload);
    if (emit) emit("session-update", *payload);
  }
}

platform::WatcherHandle start_session_watcher(std::string path,
                                              std::shared_ptr<state::AppState> state,
                                              PageEmitter emit, WatcherTiming timing,
                                              ScopeCheck in_scope) {
  return start_watcher_threads(
      make_watcher_channels(),
      [path, timing](platform::Receiver<platform::Stop> stop, platform::Sender<Change> change,
                     const ReadyCall& ready) {
        session_watch_thread(path, std::move(change), std::move(stop), timing, ready);
      },
      [path, state = std::move(state), emit = std::move(emit),
       in_scope = std::move(in_scope)](StopOrChange waiter) {
        session_watch_loop(emit, path, std::move(waiter), *state, in_scope);
      });
}

}  // namespace skrivo::watcher
