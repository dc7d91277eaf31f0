// src/state/loading.cpp
#include "state/loading.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "parser/debuglog.h"
#include "parser/ongoing.h"
#include "parser/session.h"
#include "parser/session_follow.h"
#include "parser/session_tail.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/workers.h"
#include "state/app_state.h"
#include "state/discovery.h"
#include "state/scan.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;

using parser::DisplayItem;
using parser::DisplayMessage;

// The light form of an item: every member but the tool input and the two
// forms of the result; nested messages light too.
DisplayItem light_item(const DisplayItem& item);

DisplayMessage light_message(const DisplayMessage& m) {
  DisplayMessage out;
  out.role = m.role;
  out.is_error = m.is_error;
  out.timestamp = m.timestamp;
  out.content = m.content;
  if (!m.has_agent_part()) return out;
  const parser::AgentPart& in = m.agent();
  parser::AgentPart& a = out.edit_agent();
  a.model = in.model;
  a.thinking_count = in.thinking_count;
  a.tool_call_count = in.tool_call_count;
  a.output_count = in.output_count;
  a.tokens_raw = in.tokens_raw;
  a.input_tokens = in.input_tokens;
  a.output_tokens = in.output_tokens;
  a.cache_read_tokens = in.cache_read_tokens;
  a.cache_creation_tokens = in.cache_creation_tokens;
  a.context_tokens = in.context_tokens;
  a.duration_ms = in.duration_ms;
  a.items.reserve(in.items.size());
  for (const DisplayItem& item : in.items) a.items.push_back(light_item(item));
  a.teammate_spawns = in.teammate_spawns;
  a.teammate_messages = in.teammate_messages;
  a.subagent_label = in.subagent_label;
  return out;
}

DisplayItem light_item(const DisplayItem& item) {
  DisplayItem out;
  out.type = item.type;
  out.category = item.category;
  out.tool_error = item.tool_error;
  out.subagent_ongoing = item.subagent_ongoing;
  out.is_orphan = item.is_orphan;
  out.is_deferred = item.is_deferred;
  out.duration_ms = item.duration_ms;
  out.token_count = item.token_count;
  if (const std::optional<std::uint32_t> position = item.position_id()) {
    out.set_position_id(*position);
  }
  using parser::ItemText;
  for (ItemText field = ItemText::kId; field <= ItemText::kHookRequestingAgentUuid;
       field = static_cast<ItemText>(static_cast<int>(field) + 1)) {
    if (!parser::light_form_omits(field)) out.set(field, std::string(item.get(field)));
  }
  out.subagent_messages.reserve(item.subagent_messages.size());
  for (const DisplayMessage& m : item.subagent_messages) {
    out.subagent_messages.push_back(light_message(m));
  }
  return out;
}

// Empties in place what the light form leaves out, in nested messages too.
void strip_payloads(DisplayMessage* m) {
  if (!m->has_agent_part()) return;
  parser::AgentPart& a = m->edit_agent();
  a.last_output.reset();
  for (DisplayItem& item : a.items) {
    for (const parser::ItemText field : parser::kLightFormOmits) item.set(field, "");
    for (DisplayMessage& nested : item.subagent_messages) strip_payloads(&nested);
  }
}

void add_source(std::vector<SourceStamp>* sources, std::string path) {
  std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
  sources->push_back(SourceStamp{std::move(path), std::move(stamp)});
}

// A folder and the entries in it that `wanted` picks, in listing order.
// False when a folder that is there cannot be listed whole.
template <class Pick>
bool add_folder_sources(std::vector<SourceStamp>* sources, const fs::path& folder, Pick wanted) {
  add_source(sources, folder.string());
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return !sources->back().stamp;  // nothing there is a state too
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (wanted(it->path())) add_source(sources, it->path().string());
  }
  return !ec;
}

// What a parse of `path` reads at most, stamped before it reads: the session
// file, the debug log, the subagents' folder with everything in it, and then
// (from `beside_from` on) the session's folder with the transcripts in it.
// Incomplete when a folder could not be listed: then no source is known.
struct SourcesBefore {
  std::vector<SourceStamp> stamps;
  std::size_t beside_from = 0;
  bool complete = true;
};

SourcesBefore stamp_sources(const std::string& path, bool beside) {
  SourcesBefore before;
  add_source(&before.stamps, path);
  if (std::string log = parser::debug_log_path(path); !log.empty()) {
    add_source(&before.stamps, std::move(log));
  }
  const fs::path session(path);
  before.complete = add_folder_sources(
      &before.stamps, session.parent_path() / session.stem() / "subagents",
      [](const fs::path&) { return true; });
  before.beside_from = before.stamps.size();
  if (beside) {
    before.complete =
        add_folder_sources(&before.stamps, session.parent_path(),
                           [&](const fs::path& p) {
                             return p.extension() == ".jsonl" && p.filename() != session.filename();
                           }) &&
        before.complete;
  }
  return before;
}

// The sources of a finished parse: what was stamped before it, without the
// files beside the session unless it looked there for teammates, and the
// files it found named (saved outputs, the older layout's subagent
// transcripts), stamped as it read them.
std::vector<SourceStamp> parse_sources(SourcesBefore before, const parser::ParsedSession& parsed,
                                       std::size_t* saved_from) {
  if (!before.complete) return {};
  if (!parsed.read_beside) before.stamps.resize(before.beside_from);
  *saved_from = before.stamps.size();
  for (const auto& [path, stamp] : parsed.read_files) {
    before.stamps.push_back(SourceStamp{path, stamp});
  }
  return std::move(before.stamps);
}

// The cache entry of a fresh parse of `path`, taking over the followers of
// the previous entry of the same path.
Result<std::shared_ptr<SessionViewCache>> parse_cache_entry(
    const std::string& path, const std::optional<platform::FileStamp>& identity,
    std::shared_ptr<SessionScanFollower> scan, std::optional<SessionScan> scanned) {
  SourcesBefore before = stamp_sources(path, true);
  if (!scan) scan = std::make_shared<SessionScanFollower>();
  auto follower = std::make_shared<parser::SessionFollower>();
  // The scan reads the file on a thread of its own while the parser reads it
  // here, so that a cold load costs little more than the parse.
  std::future<SessionScan> pending_scan;
  if (!scanned) {
    pending_scan = std::async(std::launch::async, [&] { return scan->scan(path); });
  }
  parser::ParseOptions options;
  options.threads = platform::default_worker_threads();
  Result<parser::ParsedSession> parsed = follower->parse(path, utc_now(), options);
  if (!scanned) scanned = pending_scan.get();
  if (!parsed) return Error{parsed.error()};
  auto entry = std::make_shared<SessionViewCache>();
  entry->path = path;
  entry->teams = std::move(parsed->teams);
  entry->meta = session_meta_of(*scanned);
  entry->session_totals = session_totals_of(*scanned);
  entry->beside_agents = scanned->beside_agents;
  entry->ongoing = parsed->ongoing;
  entry->file_size = identity ? identity->size : 0;
  entry->sources = parse_sources(std::move(before), *parsed, &entry->saved_from);
  *entry->messages = std::move(parsed->messages);
  entry->permission_mode = std::move(parsed->permission_mode);
  entry->follower = std::move(follower);
  entry->scan = std::move(scan);
  return entry;
}

// Takes a follower's growth into the cache entry `e`: the messages it keeps,
// then the added ones, the session's state after them, the scan's figures
// and the stamps of the files it named, for a file of `size`.
void take_up_growth(SessionViewCache& e, parser::SessionGrowth&& growth,
                    const SessionScan& scanned, SourcesBefore&& before, std::uint64_t size) {
  const std::size_t kept = std::min(growth.kept, e.messages->size());
  if (e.messages.use_count() > 1) {
    // A reply is still being written from the old list: it keeps it.
    e.messages = std::make_shared<std::vector<DisplayMessage>>(
        e.messages->begin(), e.messages->begin() + static_cast<std::ptrdiff_t>(kept));
  }
  std::vector<DisplayMessage>& messages = *e.messages;
  messages.resize(kept);
  for (DisplayMessage& message : growth.added) messages.push_back(std::move(message));
  e.teams = std::move(growth.teams);
  e.ongoing = growth.ongoing;
  e.permission_mode = std::move(growth.permission_mode);
  e.meta = session_meta_of(scanned);
  e.session_totals = session_totals_of(scanned);
  e.beside_agents = scanned.beside_agents;
  e.file_size = size;
  if (!before.complete) {
    e.sources.clear();
  } else if (!e.sources.empty()) {
    const std::size_t saved_from = std::min(e.saved_from, e.sources.size());
    std::vector<SourceStamp> sources = std::move(before.stamps);
    e.saved_from = sources.size();
    for (std::size_t i = saved_from; i < e.sources.size(); ++i) {
      sources.push_back(std::move(e.sources[i]));
    }
    e.sources = std::move(sources);
  }
}

// Brings the view cache's entry up to date for `path`: kept while the file's
// size is the same (unless `always`), taken up from the appended lines where
// the follower can, else parsed afresh. On a failed parse the old entry
// stays without its whole messages.
Result<void> refresh_view_cache(std::shared_ptr<SessionViewCache>& entry, const std::string& path,
                                bool always) {
  const std::optional<platform::FileStamp> identity = platform::file_stamp(path);
  const std::uint64_t size = identity ? identity->size : 0;
  const bool same_path = entry && entry->path == path;
  if (same_path && entry->file_size == size && !always) return {};
  std::optional<SessionScan> scanned;
  if (same_path && entry->follower && entry->scan) {
    // A followed session has no teammates to look for beside it, and its new
    // lines name no other file: the named files it read before stay as they
    // were (the follower checks them too).
    SourcesBefore before = stamp_sources(path, false);
    // The new lines are read once, here, and both followers take them up
    // at once (a follower that stands elsewhere reads the file itself).
    const parser::SessionTail tail = parser::read_session_tail(path, entry->scan->mark());
    std::future<SessionScan> pending_scan =
        std::async(std::launch::async, [&] { return entry->scan->scan(path, tail); });
    std::optional<parser::SessionGrowth> growth = entry->follower->update(path, tail, utc_now());
    scanned = pending_scan.get();
    if (growth) {
      take_up_growth(*entry, std::move(*growth), *scanned, std::move(before), size);
      return {};
    }
  }
  std::shared_ptr<SessionScanFollower> scan = same_path ? entry->scan : nullptr;
  if (entry) {
    // The old parse's whole messages would double the memory of the new
    // parse; a failed parse keeps only their light form, whose details are
    // then parsed afresh. A reply being written keeps the list it has.
    if (entry->messages.use_count() > 1) {
      entry->messages =
          std::make_shared<std::vector<DisplayMessage>>(strip_message_payloads(*entry->messages));
    } else {
      for (DisplayMessage& message : *entry->messages) strip_payloads(&message);
    }
    entry->sources.clear();
    entry->follower.reset();
  }
  Result<std::shared_ptr<SessionViewCache>> fresh =
      parse_cache_entry(path, identity, std::move(scan), std::move(scanned));
  if (!fresh) return Error{fresh.error()};
  if (entry && !same_path) {
    // Another session takes the place of this one, which is closed now.
    const platform::ReleasingFrees releasing;
    entry = std::move(*fresh);
    return {};
  }
  entry = std::move(*fresh);
  return {};
}

}  // namespace

bool live_ongoing(bool parsed_ongoing, const std::string& path,
                  const std::vector<std::string>& beside, UtcTime now) {
  if (!parsed_ongoing) return false;
  return parser::modified_within_minute(platform::modification_time(path), now) ||
         subagents_recently_active(path, beside, now);
}

SessionMeta session_meta_of(const SessionScan& scan) {
  return SessionMeta{scan.cwd, scan.git_branch, scan.permission_mode};
}

SessionTotals session_totals_of(const SessionScan& scan) {
  SessionTotals totals = scan.totals;
  totals.model = scan.model;
  return totals;
}

SessionMeta read_session_meta(const std::string& path) {
  return session_meta_of(scan_session_info(path));
}

Result<SessionData> load_session_data(const std::string& path, std::optional<UtcTime> since,
                                      std::optional<UtcTime> before) {
  // One scan gives both the meta and the totals. It reads the file on a
  // thread of its own while the parser reads it here, so that a cold load
  // costs little more than the parse.
  std::future<SessionScan> pending_scan =
      std::async(std::launch::async, [&path] { return scan_session_info(path); });
  Result<parser::ParsedSession> parsed =
      parser::parse_session(path, parser::TimeFilter{since, before});
  const SessionScan scan = pending_scan.get();
  if (!parsed) return Error{parsed.error()};
  SessionData data;
  data.messages = std::move(parsed->messages);
  data.teams = std::move(parsed->teams);
  data.meta = session_meta_of(scan);
  data.session_totals = session_totals_of(scan);
  data.ongoing = parsed->ongoing;
  data.beside_agents = scan.beside_agents;
  return data;
}

namespace {

// The view cache's entry for `path`, brought up to date (see
// refresh_view_cache). The caller holds state.view_cache_loading, so nobody
// else changes the entry while it uses it. An entry that needs work is taken
// out of the slot for it and put back after, unless the cache was cleared
// meanwhile; the slot's lock is never held across a parse.
Result<std::shared_ptr<SessionViewCache>> fresh_entry(AppState& state, const std::string& path,
                                                      bool always) {
  std::shared_ptr<SessionViewCache> entry;
  std::uint64_t clears = 0;
  {
    auto slot = state.view_cache.lock();
    if (slot.poisoned()) return platform::poisoned_lock_error();
    clears = state.view_cache_clears;
    if (!always && *slot && (*slot)->path == path) {
      const std::optional<platform::FileStamp> identity = platform::file_stamp(path);
      if ((*slot)->file_size == (identity ? identity->size : 0)) return *slot;
    }
    entry = std::move(*slot);
    slot->reset();
  }
  Result<void> fresh = refresh_view_cache(entry, path, always);
  std::shared_ptr<SessionViewCache> dropped;  // freed after the lock is released
  {
    auto slot = state.view_cache.lock();
    if (!slot.poisoned() && state.view_cache_clears == clears) {
      dropped = std::exchange(*slot, entry);
    }
  }
  if (!fresh) return Error{fresh.error()};
  return entry;
}

// The filtered view of `window`: a fresh parse, whose window is moved into
// the view.
Result<SessionView> filtered_view(const std::string& path, const SessionWindow& window) {
  Result<SessionData> data = load_session_data(path, window.since, window.before);
  if (!data) return Error{data.error()};
  std::size_t begin = 0, end = 0;
  const bool ongoing = live_ongoing(data->ongoing, path, data->beside_agents, utc_now());
  SessionView view = page_header(data->messages, data->teams, ongoing, data->meta,
                                 data->session_totals, path, window, &begin, &end);
  view.messages.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) view.messages.push_back(std::move(data->messages[i]));
  return view;
}

}  // namespace

Result<SessionView> load_session_view(AppState& state, const std::string& path,
                                      const SessionWindow& window) {
  if (window.since || window.before) return filtered_view(path, window);

  auto loading = state.view_cache_loading.lock();
  if (loading.poisoned()) return platform::poisoned_lock_error();
  Result<std::shared_ptr<SessionViewCache>> entry = fresh_entry(state, path, false);
  if (!entry) return Error{entry.error()};
  const SessionViewCache& e = **entry;
  const bool ongoing = live_ongoing(e.ongoing, path, e.beside_agents, utc_now());
  std::size_t begin = 0, end = 0;
  SessionView view = page_header(*e.messages, e.teams, ongoing, e.meta, e.session_totals, path,
                                 window, &begin, &end);
  view.messages.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    view.messages.push_back(light_message((*e.messages)[i]));
  }
  return view;
}

Result<std::shared_ptr<SessionViewJsonParts>> load_session_view_parts(AppState& state,
                                                                      const std::string& path,
                                                                      const SessionWindow& window) {
  if (window.since || window.before) {
    Result<SessionView> view = filtered_view(path, window);
    if (!view) return Error{view.error()};
    return std::make_shared<SessionViewJsonParts>(std::move(*view));
  }
  auto loading = state.view_cache_loading.lock();
  if (loading.poisoned()) return platform::poisoned_lock_error();
  Result<std::shared_ptr<SessionViewCache>> entry = fresh_entry(state, path, false);
  if (!entry) return Error{entry.error()};
  const SessionViewCache& e = **entry;
  std::size_t begin = 0, end = 0;
  const bool ongoing = live_ongoing(e.ongoing, path, e.beside_agents, utc_now());
  SessionView view = page_header(*e.messages, e.teams, ongoing, e.meta, e.session_totals, path,
                                 window, &begin, &end);
  return std::make_shared<SessionViewJsonParts>(std::move(view), e.messages, begin, end);
}

Result<SessionHeader> load_session_header(AppState& state, const std::string& path) {
  auto loading = state.view_cache_loading.lock();
  if (loading.poisoned()) return platform::poisoned_lock_error();
  Result<std::shared_ptr<SessionViewCache>> fresh = fresh_entry(state, path, true);
  if (!fresh) return Error{fresh.error()};
  const SessionViewCache& entry = **fresh;
  SessionHeader header;
  const std::vector<DisplayMessage>& messages = *entry.messages;
  header.count = messages.size();
  header.roles = collect_roles(messages);
  header.context_tokens = last_context_tokens(messages);
  header.teams = clone_team_infos(entry.teams);
  header.ongoing = live_ongoing(entry.ongoing, path, entry.beside_agents, utc_now());
  header.permission_mode = entry.permission_mode;
  header.session_totals = entry.session_totals;
  for (const DisplayMessage& m : messages) header.item_total += m.items().size();
  return header;
}

Result<std::optional<DisplayMessage>> load_session_message(const std::string& path,
                                                           std::size_t index) {
  // The meta and totals play no part in one message, so the parse alone
  // serves.
  Result<parser::ParsedSession> parsed = parser::parse_session(path, parser::TimeFilter{});
  if (!parsed) return Error{parsed.error()};
  if (index >= parsed->messages.size()) return std::optional<DisplayMessage>();
  return std::optional<DisplayMessage>(std::move(parsed->messages[index]));
}

Result<std::optional<DisplayMessage>> load_session_message(AppState& state,
                                                           const std::string& path,
                                                           std::size_t index) {
  {
    // Only a look: an entry being brought up to date is not in the slot.
    auto slot = state.view_cache.lock();
    const std::shared_ptr<SessionViewCache>& entry = *slot;
    if (!slot.poisoned() && entry && entry->path == path && sources_unchanged(entry->sources)) {
      if (index >= entry->messages->size()) return std::optional<DisplayMessage>();
      return std::optional<DisplayMessage>((*entry->messages)[index]);
    }
  }
  return load_session_message(path, index);
}

bool sources_unchanged(const std::vector<SourceStamp>& sources) {
  if (sources.empty()) return false;
  for (const SourceStamp& source : sources) {
    if (platform::file_stamp(source.path) != source.stamp) return false;
  }
  return true;
}

SessionView page_header(const std::vector<DisplayMessage>& messages,
                        const std::vector<parser::TeamInfo>& teams, bool ongoing,
                        const SessionMeta& meta, const SessionTotals& session_totals,
                        const std::string& path, const SessionWindow& window, std::size_t* begin,
                        std::size_t* end) {
  const std::size_t count = messages.size();
  const std::size_t s = std::min(window.start, count);
  std::size_t e = count;
  if (window.limit) {
    const std::size_t room = std::numeric_limits<std::size_t>::max() - s;
    e = std::min(count, s + std::min(*window.limit, room));
  }
  *begin = s;
  *end = e;
  SessionView view;
  view.teams = clone_team_infos(teams);
  view.path = path;
  view.ongoing = ongoing;
  view.meta = meta;
  view.session_totals = session_totals;
  view.count = count;
  view.start = s;
  view.roles = collect_roles(messages);
  view.context_tokens = last_context_tokens(messages);
  return view;
}

SessionView page_messages(const std::vector<DisplayMessage>& messages,
                          const std::vector<parser::TeamInfo>& teams, bool ongoing,
                          const SessionMeta& meta, const SessionTotals& session_totals,
                          const std::string& path, const SessionWindow& window) {
  std::size_t begin = 0, end = 0;
  SessionView view =
      page_header(messages, teams, ongoing, meta, session_totals, path, window, &begin, &end);
  view.messages.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    view.messages.push_back(clone_display_message(messages[i]));
  }
  return view;
}

std::vector<DisplayMessage> strip_message_payloads(const std::vector<DisplayMessage>& messages) {
  std::vector<DisplayMessage> out;
  out.reserve(messages.size());
  for (const DisplayMessage& message : messages) out.push_back(light_message(message));
  return out;
}

std::vector<std::string> collect_roles(const std::vector<DisplayMessage>& messages) {
  std::vector<std::string> roles;
  roles.reserve(messages.size());
  for (const DisplayMessage& message : messages) {
    roles.push_back(std::string(message.role_text()));
  }
  return roles;
}

std::int64_t last_context_tokens(const std::vector<DisplayMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const std::int64_t context = it->agent().context_tokens;
    if (it->role == parser::MessageRole::Corvin && context > 0) return context;
  }
  return 0;
}

DisplayMessage clone_display_message(const DisplayMessage& message) { return message; }

std::vector<parser::TeamInfo> clone_team_infos(const std::vector<parser::TeamInfo>& teams) {
  return teams;
}

}  // namespace skrivo::state
