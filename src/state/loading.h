// src/state/loading.h
//
// Loading a session for the page: a window of its display messages with the
// session's header (teams, ongoing flag, meta, token totals, message count,
// the role of every message, the context size), or one message in full.
//
// Unfiltered windows are served from a one-entry cache in AppState, valid
// while the session file's path and size stay the same; the cache keeps the
// parse's messages, and windows show them light (tool inputs and results
// emptied), since those make up most of a transcript's bytes. When the file
// has grown, the entry is
// brought up to date from the appended lines where that gives what a fresh
// parse gives (see parser/session_follow.h), else parsed afresh; the
// appended lines are read once for the parser's follower and the list
// scan's (parser/session_tail.h), which take them up at the same time. An
// unfiltered load holds AppState::view_cache_loading throughout, so
// concurrent loads run one after the other; the cache slot itself is held
// only to look at or swap the entry, and an entry being brought up to date is
// out of the slot meanwhile. So clearing the cache or asking for one message
// never waits for a parse. Filtered loads take no lock.
//
// The ongoing flag of a view or a header is live: the parse's flag, and the
// session file or one of its subagent transcripts written within the last
// minute (the list's estimate asks the same), so a session cut off long ago
// is not active. The cache keeps the parse's own flag.
//
// Failures are the parser's texts ("opening <path>: ...") or the poisoned-lock
// text; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parser/display.h"
#include "parser/team.h"
#include "platform/file.h"
#include "platform/time.h"
#include "state/usage.h"
#include "util/result.h"

namespace skrivo::parser {
class SessionFollower;
}

namespace skrivo::state {

struct AppState;
struct SessionScan;
class SessionScanFollower;

// What a caller asks for. A window with either time bound is filtered.
struct SessionWindow {
  std::size_t start = 0;
  std::optional<std::size_t> limit;  // none: everything from start on
  std::optional<UtcTime> since;      // keep what happened at or after it
  std::optional<UtcTime> before;     // keep what happened before it
};

// Facts the transcript records about its session.
struct SessionMeta {
  std::string cwd;
  std::string git_branch;
  std::string permission_mode;  // "default" when the transcript names none
};

// One parsed session.
struct SessionData {
  std::vector<parser::DisplayMessage> messages;
  std::vector<parser::TeamInfo> teams;
  SessionMeta meta;
  SessionTotals session_totals;
  bool ongoing = false;
  std::vector<std::string> beside_agents;  // the scan's, for live_ongoing
};

// A file a kept parse read, with its stamp from right before the parse read
// it (nothing: it could not be looked at). Folders count too: their stamp
// changes when an entry comes or goes.
struct SourceStamp {
  std::string path;
  std::optional<platform::FileStamp> stamp;
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// Whether every source still has the stamp it had.
bool sources_unchanged(const std::vector<SourceStamp>& sources);

// The one entry of AppState::view_cache.
struct SessionViewCache {
  std::string path;  // as the request gave it
  // The parse's messages, shared with the replies being written from them
  // (in the light form): changed in place only while no reply holds them.
  // While `sources` are unchanged they are whole, so that a detail view needs
  // no second parse: the session file, its subagents' folder and everything
  // in it, the debug log, the files the parse found named (saved outputs, the
  // older layout's subagent transcripts beside the session), and the files
  // beside the session when it looked there for teammates. Empty sources:
  // never valid, and the payloads may be gone (a failed parse keeps the
  // messages light only).
  std::shared_ptr<std::vector<parser::DisplayMessage>> messages =
      std::make_shared<std::vector<parser::DisplayMessage>>();
  std::vector<parser::TeamInfo> teams;
  SessionMeta meta;
  SessionTotals session_totals;
  bool ongoing = false;  // the parse's, as of the parse; replies take live_ongoing of it
  std::vector<std::string> beside_agents;  // the scan's, for live_ongoing
  std::uint64_t file_size = 0;  // when the entry was made; 0 when unreadable
  std::vector<SourceStamp> sources;
  std::size_t saved_from = 0;  // sources from here on are the files found named
  std::string permission_mode;  // the parser's: of the last prompt that has one, else ""
  // What brings the entry up to date when the file grows.
  std::shared_ptr<parser::SessionFollower> follower;
  std::shared_ptr<SessionScanFollower> scan;
};

// The reply of a load, in the key order of its JSON form.
struct SessionView {
  std::vector<parser::DisplayMessage> messages;  // the window; light unless filtered
  std::vector<parser::TeamInfo> teams;
  std::string path;
  bool ongoing = false;
  SessionMeta meta;
  SessionTotals session_totals;
  std::size_t count = 0;  // all messages (of the filtered session when filtered)
  std::size_t start = 0;  // the requested start, at most count
  std::vector<std::string> roles;  // of every message, not only the window's
  std::int64_t context_tokens = 0;
};

// A window of the session at `path`. Unfiltered windows go through the view
// cache (hit: same path and file size); filtered ones parse afresh and leave
// the cache alone.
Result<SessionView> load_session_view(AppState& state, const std::string& path,
                                      const SessionWindow& window);

// The parse of the session with its meta and token totals.
Result<SessionData> load_session_data(const std::string& path, std::optional<UtcTime> since,
                                      std::optional<UtcTime> before);

// cwd, git branch and permission mode as the list scan reads them; three empty
// texts when the file cannot be opened.
SessionMeta read_session_meta(const std::string& path);
SessionMeta session_meta_of(const SessionScan& scan);
SessionTotals session_totals_of(const SessionScan& scan);

// What the session watcher sends of the session at `path`, from the view
// cache brought up to date first, whatever the file's size (a subagent's
// transcript or the clock may have changed what the messages say). Its
// totals are the ones a load gives: the list scan's, read on from the
// appended lines.
struct SessionHeader {
  std::size_t count = 0;
  std::vector<std::string> roles;
  std::int64_t context_tokens = 0;
  std::vector<parser::TeamInfo> teams;
  bool ongoing = false;
  std::string permission_mode;  // the parser's; "" when no prompt names one
  SessionTotals session_totals;
  std::size_t item_total = 0;   // rows of all messages
};
Result<SessionHeader> load_session_header(AppState& state, const std::string& path);

// Message `index` of a fresh parse, whole; nothing when there is no such
// message.
Result<std::optional<parser::DisplayMessage>> load_session_message(const std::string& path,
                                                                   std::size_t index);
// The same, answered from the view cache's kept parse while every file it
// read is unchanged (SessionViewCache::sources); otherwise (or on a poisoned
// cache, or while the entry is being brought up to date) a fresh parse, which
// leaves the cache alone. Never waits for a parse of another caller.
Result<std::optional<parser::DisplayMessage>> load_session_message(AppState& state,
                                                                   const std::string& path,
                                                                   std::size_t index);

// `parsed_ongoing`, when the file at `path` or one of its subagent transcripts
// (in its subagents folder, or `beside` it) was written within the minute
// before `now`; false otherwise.
bool live_ongoing(bool parsed_ongoing, const std::string& path,
                  const std::vector<std::string>& beside, UtcTime now);

// The reply for `window` over the session's whole message list without its
// messages, and the bounds [*begin, *end) of the window in the list.
SessionView page_header(const std::vector<parser::DisplayMessage>& messages,
                        const std::vector<parser::TeamInfo>& teams, bool ongoing,
                        const SessionMeta& meta, const SessionTotals& session_totals,
                        const std::string& path, const SessionWindow& window, std::size_t* begin,
                        std::size_t* end);

// The reply for `window` over the session's whole message list.
SessionView page_messages(const std::vector<parser::DisplayMessage>& messages,
                          const std::vector<parser::TeamInfo>& teams, bool ongoing,
                          const SessionMeta& meta, const SessionTotals& session_totals,
                          const std::string& path, const SessionWindow& window);

// Light copies: no last output, and every item's tool input, tool result and
// pretty result emptied, in nested subagent messages too.
std::vector<parser::DisplayMessage> strip_message_payloads(
    const std::vector<parser::DisplayMessage>& messages);

std::vector<std::string> collect_roles(const std::vector<parser::DisplayMessage>& messages);

// The context size of the last "corvin" message that has one; 0 when none.
std::int64_t last_context_tokens(const std::vector<parser::DisplayMessage>& messages);

// Deep copies.
parser::DisplayMessage clone_display_message(const parser::DisplayMessage& message);
std::vector<parser::TeamInfo> clone_team_infos(const std::vector<parser::TeamInfo>& teams);

// --- JSON ---
// The writers append compact JSON to `out`; they cannot fail.

// The view as one object.
void write_session_view_json(std::string* out, const SessionView& view);

// The view's text of write_session_view_json a part at a time, so that a
// long view is never held whole as text.
class SessionViewJsonParts {
 public:
  explicit SessionViewJsonParts(SessionView view);
  // The text of `view` with the messages [begin, end) of `shared`, in the
  // light form, in place of the view's own (which are not written).
  SessionViewJsonParts(SessionView view,
                       std::shared_ptr<const std::vector<parser::DisplayMessage>> shared,
                       std::size_t begin, std::size_t end);
  SessionViewJsonParts(const SessionViewJsonParts&) = delete;
  SessionViewJsonParts& operator=(const SessionViewJsonParts&) = delete;

  // Appends the next part to `out`: the messages a piece at a time until
  // `out` holds at least `min_size` bytes (see
  // parser::write_display_messages_json_part), or the rest of the view after
  // its last message.
  // False once the last part has been appended.
  bool next(std::string* out, std::size_t min_size);

  bool ongoing() const { return view_.ongoing; }

 private:
  SessionView view_;
  std::shared_ptr<const std::vector<parser::DisplayMessage>> shared_;
  std::span<const parser::DisplayMessage> messages_;
  parser::MessagesJsonCursor cursor_;
  parser::JsonForm form_;
};

// load_session_view made ready to be written a part at a time; the window
// of an unfiltered view is written in the light form from the view cache's
// messages, which the reply shares rather than copies.
Result<std::shared_ptr<SessionViewJsonParts>> load_session_view_parts(AppState& state,
                                                                      const std::string& path,
                                                                      const SessionWindow& window);

// {"cwd":..,"git_branch":..,"permission_mode":..}
void write_session_meta_json(std::string* out, const SessionMeta& meta);

// "teams":[...]
void write_teams_json(std::string* out, const std::vector<parser::TeamInfo>& teams);

// "session_totals":{...}; its "cost_usd" is the shortest form that reads
// back as the same number, or null when the cost is not finite.
void write_session_totals_json(std::string* out, const SessionTotals& totals);

}  // namespace skrivo::state
