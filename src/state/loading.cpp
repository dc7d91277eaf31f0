// src/state/loading.cpp
#include "state/loading.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "parser/session.h"
#include "state/app_state.h"
#include "state/scan.h"

namespace skrivo::state {
namespace {

using parser::DisplayItem;
using parser::DisplayMessage;

std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Frees a text's memory, not only its length.
void release(std::string& text) { std::string().swap(text); }

// Turns `message` into its light copy in place.
void strip_in_place(DisplayMessage& message) {
  message.last_output.reset();
  for (DisplayItem& item : message.items) {
    release(item.tool_input);
    release(item.tool_result);
    release(item.tool_result_json);
    for (DisplayMessage& nested : item.subagent_messages) strip_in_place(nested);
  }
}

SessionViewCache make_cache_entry(const std::string& path, SessionData data,
                                  std::uint64_t file_size) {
  SessionViewCache entry;
  entry.path = path;
  // The full messages are not kept: strip them where they stand.
  for (DisplayMessage& message : data.messages) strip_in_place(message);
  entry.messages = std::move(data.messages);
  entry.teams = std::move(data.teams);
  entry.meta = std::move(data.meta);
  entry.session_totals = std::move(data.session_totals);
  entry.ongoing = data.ongoing;
  entry.file_size = file_size;
  return entry;
}

}  // namespace

SessionMeta session_meta_of(const SessionScan& scan) {
  return SessionMeta{scan.cwd, scan.git_branch, scan.permission_mode};
}

SessionTotals session_totals_of(const SessionScan& scan) {
  SessionTotals totals;
  totals.total_tokens = scan.total_tokens;
  totals.input_tokens = scan.input_tokens;
  totals.output_tokens = scan.output_tokens;
  totals.cache_read_tokens = scan.cache_read_tokens;
  totals.cache_creation_tokens = scan.cache_creation_tokens;
  totals.cost_usd = scan.cost_usd;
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
  return data;
}

Result<SessionView> load_session_view(AppState& state, const std::string& path,
                                      const SessionWindow& window) {
  if (window.since || window.before) {
    Result<SessionData> data = load_session_data(path, window.since, window.before);
    if (!data) return Error{data.error()};
    return page_messages(data->messages, data->teams, data->ongoing, data->meta,
                         data->session_totals, path, window);
  }

  const std::uint64_t size = file_size_or_zero(path);
  auto guard = state.view_cache.lock();
  if (guard.poisoned()) return poisoned_lock_error();
  std::shared_ptr<SessionViewCache>& entry = *guard;
  if (!entry || entry->path != path || entry->file_size != size) {
    Result<SessionData> data = load_session_data(path, std::nullopt, std::nullopt);
    if (!data) return Error{data.error()};
    entry = std::make_shared<SessionViewCache>(make_cache_entry(path, std::move(*data), size));
  }
  return page_messages(entry->messages, entry->teams, entry->ongoing, entry->meta,
                       entry->session_totals, path, window);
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

SessionView page_messages(const std::vector<DisplayMessage>& messages,
                          const std::vector<parser::TeamInfo>& teams, bool ongoing,
                          const SessionMeta& meta, const SessionTotals& session_totals,
                          const std::string& path, const SessionWindow& window) {
  const std::size_t count = messages.size();
  const std::size_t s = std::min(window.start, count);
  std::size_t e = count;
  if (window.limit) {
    const std::size_t room = std::numeric_limits<std::size_t>::max() - s;
    e = std::min(count, s + std::min(*window.limit, room));
  }
  SessionView view;
  view.messages.reserve(e - s);
  for (std::size_t i = s; i < e; ++i) view.messages.push_back(clone_display_message(messages[i]));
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

std::vector<DisplayMessage> strip_message_payloads(const std::vector<DisplayMessage>& messages) {
  std::vector<DisplayMessage> out;
  out.reserve(messages.size());
  for (const DisplayMessage& message : messages) {
    // Copied whole, then emptied: simple, and sure to keep every other field.
    out.push_back(message);
    strip_in_place(out.back());
  }
  return out;
}

std::vector<std::string> collect_roles(const std::vector<DisplayMessage>& messages) {
  std::vector<std::string> roles;
  roles.reserve(messages.size());
  for (const DisplayMessage& message : messages) roles.push_back(message.role);
  return roles;
}

std::int64_t last_context_tokens(const std::vector<DisplayMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "corvin" && it->context_tokens > 0) return it->context_tokens;
  }
  return 0;
}

DisplayMessage clone_display_message(const DisplayMessage& message) { return message; }

std::vector<parser::TeamInfo> clone_team_infos(const std::vector<parser::TeamInfo>& teams) {
  return teams;
}

}  // namespace skrivo::state
