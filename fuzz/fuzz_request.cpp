// fuzz/fuzz_request.cpp
//
// Any bytes as the body of each JSON route and as each query string. Besides
// not crashing, a refusal must be one of the readers' plain-text replies with
// its fixed text before ": ", and a body the reader accepts must be a JSON
// document nlohmann also accepts (the reader is never more lenient than
// JSON). A number beyond the double range under a key no body has is only
// checked for its syntax, where nlohmann refuses it; so the comparison is
// made with every well-formed number outside strings written as 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_api/request.h"

namespace {

using skrivo::http_api::HttpReply;
using skrivo::http_api::HttpRequest;
using skrivo::http_api::Read;

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// True when `token` is a JSON number: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// The text with every well-formed number outside strings replaced by 0.
std::string numbers_as_zero(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t from = i;
      while (i + 1 < text.size() && std::string_view("+-.eE0123456789").find(text[i + 1]) !=
                                        std::string_view::npos) {
        ++i;
      }
      const std::string_view token = text.substr(from, i - from + 1);
      if (is_json_number(token)) {
        out += '0';
      } else {
        out += token;
      }
    } else {
      out += c;
    }
  }
  return out;
}

void check_body_refusal(const HttpReply& reply) {
  check(reply.content_type == "text/plain; charset=utf-8");
  if (reply.status == 400) {
    check(starts_with(reply.body, "Failed to parse the request body as JSON: "));
  } else {
    check(reply.status == 422);
    check(starts_with(reply.body, "Failed to deserialize the JSON body into the target type: "));
  }
}

template <class T>
void read_body(Read<T> (*reader)(const HttpRequest&), const HttpRequest& request) {
  Read<T> read = reader(request);
  if (!read) {
    check_body_refusal(read.refusal());
    return;
  }
  // What was accepted is well-formed JSON (nlohmann stops at a NUL byte and
  // skips a byte-order mark, so those are left out of the comparison).
  if (request.body.find('\0') == std::string::npos) {
    check(nlohmann::json::accept(request.body) ||
          nlohmann::json::accept(numbers_as_zero(request.body)));
  }
}

template <class T>
void read_query(Read<T> (*reader)(const HttpRequest&), const HttpRequest& request) {
  Read<T> read = reader(request);
  if (!read) {
    check(read.refusal().status == 400);
    check(starts_with(read.refusal().body, "Failed to deserialize query string: "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HttpRequest request;
  request.method = "POST";
  request.content_type = "application/json";
  request.body.assign(reinterpret_cast<const char*>(data), size);
  read_body(skrivo::http_api::read_path_body, request);
  read_body(skrivo::http_api::read_message_body, request);
  read_body(skrivo::http_api::read_discover_body, request);
  read_body(skrivo::http_api::read_set_dir_body, request);
  read_body(skrivo::http_api::read_set_wsl_body, request);
  read_body(skrivo::http_api::read_watch_picker_body, request);

  request.query = request.body;
  read_query(skrivo::http_api::read_session_query, request);
  read_query(skrivo::http_api::read_meta_query, request);
  read_query(skrivo::http_api::read_debug_log_query, request);
  read_query(skrivo::http_api::read_git_info_query, request);
  (void)skrivo::http_api::parse_time_bound(request.body);
  (void)skrivo::http_api::is_json_content_type(request.body);
  return 0;
}
