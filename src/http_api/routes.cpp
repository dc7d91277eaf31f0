/*
 * Maps each method and path under /api/ to a handler that reads its body or query with the
 * request.h readers, calls one commands:: operation on the shared state, and turns the result into
 * a JSON reply. A refused read is returned unchanged as the reply. Operation errors become
 * {"error":...} with status 500, unless a handler answers 400 or 404 for a case it checks itself.
 * Session loads are streamed through a parts callable with a part size of 256 KiB.
 */
#include "http_api/routes.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/debug.h"
#include "commands/git.h"
#include "commands/picker.h"
#include "commands/session.h"
#include "commands/settings.h"
#include "commands/wsl.h"
#include "http_api/request.h"

namespace skrivo::http_api {
namespace {

// How much of a streamed reply is made before it is sent.
constexpr std::size_t kReplyPartBytes = 256 * 1024;

// The reply of an operation that gives JSON: 200 with it, or `status` with
// its error text.
HttpReply json_or_error(Result<std::string> json, unsigned status = 500) {
  if (!json) return error_reply(status, json.error());
  return json_reply(std::move(*json));
}

HttpReply ok_or_error(const Result<void>& done) {
  if (!done) return error_reply(500, done.error());
  return ok_reply();
}

// --- Settings and directories ---

HttpReply api_get_settings(const ApiState& api, const HttpRequest&) {
  return json_or_error(commands::get_settings(*api.state));
}

HttpReply api_set_projects_dir(const ApiState& api, const HttpRequest& request) {
  Read<SetDirBody> body = read_set_dir_body(request);
  if (!body) return std::move(body.refusal());
  // A null or absent path clears the override and skips the directory check. A rejected directory
  // is answered with 400, while a failure to store the setting is answered with 500.
  if (body->path) {
    if (Result<void> checked = commands::check_projects_dir(*body->path); !checked) {
      return error_reply(400, checked.error());
    }
  }
  return json_or_error(commands::store_projects_dir(*api.state, std::move(body->path)));
}

HttpReply api_list_wsl_distros(const ApiState&, const HttpRequest&) {
  // list_wsl_distros returns JSON text rather than a Result, so this route always answers 200.
  return json_reply(commands::list_wsl_distros());
}

HttpReply api_set_wsl_distros(const ApiState& api, const HttpRequest& request) {
  Read<SetWslBody> body = read_set_wsl_body(request);
  if (!body) return std::move(body.refusal());
  return json_or_error(commands::set_wsl_distros(*api.state, body->distros));
}

HttpReply api_get_project_dirs(const ApiState& api, const HttpRequest&) {
  return json_or_error(commands::get_project_dirs(*api.state));
}

// --- Sessions ---

HttpReply api_discover_sessions(const ApiState& api, const HttpRequest& request) {
  Read<DiscoverBody> body = read_discover_body(request);
  if (!body) return std::move(body.refusal());
  return json_or_error(commands::discover_sessions(*api.state, body->dirs));
}

// A session view's reply, written a part at a time: a view of every message
// of a long session is never held whole as text.
HttpReply load_session_json(const ApiState& api, const std::string& path,
                            const state::SessionWindow& window) {
  // A failure before any part is produced is still an ordinary 500 error reply.
  Result<std::shared_ptr<state::SessionViewJsonParts>> parts =
      commands::load_session_window_parts(*api.state, path, window);
  if (!parts) return error_reply(500, parts.error());
  // The lambda owns the shared pointer, so the view lives as long as the reply's callable. Each
  // call asks for up to kReplyPartBytes more text in *out.
  return json_parts_reply(
      [parts = std::move(*parts)](std::string* out) { return parts->next(out, kReplyPartBytes); });
}

// Reads the time bound `name` of a query into *bound; absent stays absent, and
// a text that is no time gives the 400 reply.
std::optional<HttpReply> read_time_bound(const char* name, const std::optional<std::string>& text,
                                         std::optional<UtcTime>* bound) {
  // An absent bound leaves *bound untouched.
  if (!text) return std::nullopt;
  *bound = parse_time_bound(*text);
  if (*bound) return std::nullopt;
  return error_reply(400,
                     std::string("invalid `") + name +
                         "` timestamp \u2014 expected ISO 8601 UTC (e.g. 2025-01-15T10:00:00Z)");
}

HttpReply api_get_session(const ApiState& api, const HttpRequest& request) {
  Read<SessionQuery> query = read_session_query(request);
  if (!query) return std::move(query.refusal());
  // "id=" passes read_query as present, so an empty id is refused here with 400.
  if (query->id.empty()) return error_reply(400, "no session id provided");
  Result<std::optional<std::string>> path = commands::find_session_by_id(*api.state, query->id);
  if (!path) return error_reply(500, path.error());
  // The lookup runs before the time bounds are read, so an unknown id with a malformed `since`
  // gets 404, not 400.
  if (!*path) return error_reply(404, "session not found: " + query->id);
  state::SessionWindow window;
  if (auto refused = read_time_bound("since", query->since, &window.since)) {
    return std::move(*refused);
  }
  if (auto refused = read_time_bound("before", query->before, &window.before)) {
    return std::move(*refused);
  }
  return load_session_json(api, **path, window);
}

HttpReply api_load_session(const ApiState& api, const HttpRequest& request) {
  Read<PathBody> body = read_path_body(request);
  if (!body) return std::move(body.refusal());
  if (body->path.empty()) return error_reply(400, commands::kNoSessionPathText);
  state::SessionWindow window;
  // start defaults to 0; limit is set only when the body holds a number, otherwise it keeps
  // SessionWindow's own default.
  window.start = static_cast<std::size_t>(body->start.value_or(0));
  if (body->limit) window.limit = static_cast<std::size_t>(*body->limit);
  return load_session_json(api, body->path, window);
}

HttpReply api_load_message(const ApiState& api, const HttpRequest& request) {
  Read<MessageBody> body = read_message_body(request);
  if (!body) return std::move(body.refusal());
  if (body->path.empty()) return error_reply(400, commands::kNoSessionPathText);
  Result<std::optional<std::string>> message =
      commands::load_message_json(*api.state, body->path, body->index);
  if (!message) return error_reply(500, message.error());
  // The operation returns nothing when no message matches the path and index; that case is
  // answered with 404.
  if (!*message) return error_reply(404, "message not found");
  return json_reply(std::move(**message));
}

HttpReply api_get_session_meta(const ApiState& api, const HttpRequest& request) {
  Read<MetaQuery> query = read_meta_query(request);
  if (!query) return std::move(query.refusal());
  if (query->path.empty()) return error_reply(400, commands::kNoSessionPathText);
  // session_meta_json returns text directly, so this route always answers 200.
  return json_reply(commands::session_meta_json(*api.state, query->path));
}

// --- Watchers ---

HttpReply api_watch_session(const ApiState& api, const HttpRequest& request) {
  Read<PathBody> body = read_path_body(request);
  if (!body) return std::move(body.refusal());
  // The watchers take api.state itself and api.page_events, where one-shot commands take only
  // *api.state.
  return ok_or_error(commands::watch_session(api.state, api.page_events, std::move(body->path)));
}

HttpReply api_unwatch_session(const ApiState& api, const HttpRequest&) {
  // Unwatching reads no body, which matches the false flag of its route.
  return ok_or_error(commands::unwatch_session(*api.state));
}

HttpReply api_watch_picker(const ApiState& api, const HttpRequest& request) {
  Read<WatchPickerBody> body = read_watch_picker_body(request);
  if (!body) return std::move(body.refusal());
  return ok_or_error(
      commands::watch_picker(api.state, api.page_events, std::move(body->project_dirs)));
}

HttpReply api_unwatch_picker(const ApiState& api, const HttpRequest&) {
  return ok_or_error(commands::unwatch_picker(*api.state));
}

// --- Git and the debug log ---

HttpReply api_get_git_info(const ApiState&, const HttpRequest& request) {
  Read<GitInfoQuery> query = read_git_info_query(request);
  if (!query) return std::move(query.refusal());
  // get_git_info returns JSON text directly, so any query with a cwd answers 200.
  return json_reply(commands::get_git_info(query->cwd));
}

HttpReply api_get_debug_log(const ApiState&, const HttpRequest& request) {
  Read<DebugLogQuery> query = read_debug_log_query(request);
  if (!query) return std::move(query.refusal());
  return json_or_error(commands::get_debug_log(query->path, query->min_level, query->filter_text));
}

}  // namespace

// The fourth member is true exactly for the handlers that read a JSON body. GET and POST on
// /api/wsl/distros are separate routes with separate handlers.
std::vector<Route> api_routes() {
  return {
      {"GET", "/api/settings", api_get_settings, false},
      {"POST", "/api/settings/dir", api_set_projects_dir, true},
      {"GET", "/api/wsl/distros", api_list_wsl_distros, false},
      {"POST", "/api/wsl/distros", api_set_wsl_distros, true},
      {"GET", "/api/project-dirs", api_get_project_dirs, false},
      {"POST", "/api/sessions", api_discover_sessions, true},
      {"GET", "/api/session", api_get_session, false},
      {"POST", "/api/session/load", api_load_session, true},
      {"POST", "/api/session/message", api_load_message, true},
      {"GET", "/api/session/meta", api_get_session_meta, false},
      {"POST", "/api/session/watch", api_watch_session, true},
      {"POST", "/api/session/unwatch", api_unwatch_session, false},
      {"POST", "/api/picker/watch", api_watch_picker, true},
      {"POST", "/api/picker/unwatch", api_unwatch_picker, false},
      {"GET", "/api/git-info", api_get_git_info, false},
      {"GET", "/api/debug-log", api_get_debug_log, false},
  };
}

}  // namespace skrivo::http_api
