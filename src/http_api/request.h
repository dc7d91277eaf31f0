// src/http_api/request.h
//
// What the JSON routes read from a request and the two reply shapes they
// share.
//
// Bodies are JSON objects read key by key into one of six records (unknown
// keys skipped whatever they hold, a known key given twice refused), or JSON
// arrays listing the fields in declared order. Query strings are form data
// read into one of four records. A reader gives the record, or the complete
// refusal the client gets instead, as plain text:
//   415 "Expected request with `Content-Type: application/json`"
//   413 "Failed to buffer the request body: length limit exceeded"
//   400 "Failed to parse the request body as JSON: <detail>"  (not JSON, or
//       something after the value)
//   422 "Failed to deserialize the JSON body into the target type: <detail>"
//       (JSON that does not fit the record)
//   400 "Failed to deserialize query string: <detail>"
// A body detail is "[<field path>: ]<fault> at line <l> column <c>", for
// example "dirs[1]: invalid type: integer `7`, expected a string at line 1
// column 14" or "missing field `path` at line 1 column 2"; a query detail is
// the fault alone ("missing field `cwd`").
//
// The server refuses a wrong content type and an oversized body before a
// route runs; the body readers check both again, so a handler called without
// the server (tests) behaves the same. All functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http_api/http.h"
#include "platform/time.h"

namespace skrivo::http_api {

// --- Body records ---

struct PathBody {
  std::string path;
  std::optional<std::uint64_t> start;  // null or absent: none
  std::optional<std::uint64_t> limit;
};

struct MessageBody {
  std::string path;
  std::uint64_t index = 0;
};

struct DiscoverBody {
  std::vector<std::string> dirs;
};

struct SetDirBody {
  std::optional<std::string> path;  // null or absent: no override
};

struct SetWslBody {
  std::vector<std::string> distros;
};

struct WatchPickerBody {
  std::vector<std::string> project_dirs;  // key "projectDirs"
};

// --- Query records ---

struct SessionQuery {
  std::string id;
  std::optional<std::string> since;
  std::optional<std::string> before;
};

struct MetaQuery {
  std::string path;
};

struct DebugLogQuery {
  std::string path;
  std::optional<std::string> min_level;    // "minLevel"
  std::optional<std::string> filter_text;  // "filterText"
};

struct GitInfoQuery {
  std::string cwd;
};

// A record, or the reply that refuses the request.
template <class T>
class Read {
 public:
  Read(T value) : v_(std::in_place_index<0>, std::move(value)) {}       // NOLINT: implicit
  Read(HttpReply refusal) : v_(std::in_place_index<1>, std::move(refusal)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  // Only for a refused request.
  HttpReply& refusal() { return std::get<1>(v_); }

 private:
  std::variant<T, HttpReply> v_;
};

Read<PathBody> read_path_body(const HttpRequest& request);
Read<MessageBody> read_message_body(const HttpRequest& request);
Read<DiscoverBody> read_discover_body(const HttpRequest& request);
Read<SetDirBody> read_set_dir_body(const HttpRequest& request);
Read<SetWslBody> read_set_wsl_body(const HttpRequest& request);
Read<WatchPickerBody> read_watch_picker_body(const HttpRequest& request);

Read<SessionQuery> read_session_query(const HttpRequest& request);
Read<MetaQuery> read_meta_query(const HttpRequest& request);
Read<DebugLogQuery> read_debug_log_query(const HttpRequest& request);
Read<GitInfoQuery> read_git_info_query(const HttpRequest& request);

// Whether a Content-Type header value names JSON: application/json or
// application/<anything>+json, well-formed parameters (name=token or quoted
// string) allowed; visible ASCII and tabs only.
bool is_json_content_type(std::string_view value);

// The pairs of a query string as form data: split at '&', name and value at
// the first '=', '+' read as a blank, percent escapes decoded, invalid UTF-8
// replaced by U+FFFD. Empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query);

// A time bound of a query: RFC 3339 ("2025-01-15T10:00:00Z",
// "2025-01-15T12:00:00.5+02:00"), also with "t" or one blank between date and
// time, "UTC" in any case as the zone, and ASCII white space after the zone
// (parse_rfc3339 with those options). Nothing for any other text.
std::optional<UtcTime> parse_time_bound(std::string_view text);

// --- Replies ---

// {"error":<message>} with `status`, as application/json.
HttpReply error_reply(unsigned status, std::string message);

// {"ok":true} with status 200, as application/json.
HttpReply ok_reply();

// `json` (a complete compact JSON text) with status 200, as application/json.
HttpReply json_reply(std::string json);

// The same with a body written a part at a time by `parts`.
HttpReply json_parts_reply(BodyParts parts);

}  // namespace skrivo::http_api
