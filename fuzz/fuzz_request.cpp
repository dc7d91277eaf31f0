// fuzz/fuzz_request.cpp
//
// Any bytes as the body of each JSON route and as each query string. Besides
// not crashing, a refusal must be one of the readers' plain-text replies with
// its fixed text before ": ", and a body the reader accepts must be a JSON
// document nlohmann also accepts (the reader is never more lenient than
// JSON). The value under a key the record does not have is only checked for
// its syntax, where nlohmann also refuses a number beyond the double range and
// an escape of a lone surrogate half; so the comparison is made with every
// well-formed number outside strings written as 0, and every escape of a lone
// surrogate half in such a value written as \u0041.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// The value of the hex digits text[at, at + 4), or -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Copies the string literal that starts at text[*i] (its opening quote) to
// `out` and leaves *i on its closing quote. With `replace_lone`, an escape of
// a surrogate half that is not a high half directly followed by an escaped
// low half is written as \u0041; an escaped pair stays as it is.
void copy_string(std::string_view text, std::size_t* i, bool replace_lone, std::string* out) {
  out->push_back(text[*i]);
  for (++*i; *i < text.size(); ++*i) {
    const char c = text[*i];
    if (c == '"') {
      out->push_back(c);
      return;
    }
    if (c != '\\' || *i + 1 >= text.size()) {
      out->push_back(c);
      continue;
    }
    const int unit = text[*i + 1] == 'u' ? hex4(text, *i + 2) : -1;
    if (unit < 0xD800 || unit > 0xDFFF) {
      out->append(text.substr(*i, 2));
      ++*i;
      continue;
    }
    const int low =
        *i + 8 <= text.size() && text.substr(*i + 6, 2) == "\\u" ? hex4(text, *i + 8) : -1;
    const bool pair = unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF;
    if (pair) {
      out->append(text.substr(*i, 12));
    } else if (replace_lone) {
      out->append("\\u0041");
    } else {
      out->append(text.substr(*i, 6));
    }
    *i += pair ? 11 : 5;
  }
}

// The text with every escape of a lone surrogate half in the value of a
// member of the outer object whose key is not one of `keys` written as
// \u0041. Everything else, keys and the values of `keys` included, is kept.
std::string unread_lone_surrogates_replaced(std::string_view text,
                                            const std::vector<std::string>& keys) {
  std::string out;
  out.reserve(text.size());
  int depth = 0;  // open containers
  bool outer_object = false;
  bool at_key = false;  // the next string of the outer object is a key
  bool unread = false;  // within the value of a key the record lacks
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const bool key = depth == 1 && outer_object && at_key;
      const std::size_t from = out.size();
      copy_string(text, &i, !key && unread, &out);
      if (key) {
        at_key = false;
        const nlohmann::json name = nlohmann::json::parse(out.substr(from), nullptr, false);
        unread = name.is_string() &&
                 std::find(keys.begin(), keys.end(), name.get<std::string>()) == keys.end();
      }
      continue;
    }
    out.push_back(c);
    if (c == '{' || c == '[') {
      if (depth == 0) outer_object = c == '{';
      ++depth;
      at_key = depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      at_key = true;
      unread = false;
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

// `keys`: the keys of the record the reader fills.
template <class T>
void read_body(Read<T> (*reader)(const HttpRequest&), const HttpRequest& request,
               const std::vector<std::string>& keys) {
  Read<T> read = reader(request);
  if (!read) {
    check_body_refusal(read.refusal());
    return;
  }
  // What was accepted is well-formed JSON (nlohmann stops at a NUL byte and
  // skips a byte-order mark, so those are left out of the comparison).
  if (request.body.find('\0') == std::string::npos) {
    check(nlohmann::json::accept(request.body) ||
          nlohmann::json::accept(
              numbers_as_zero(unread_lone_surrogates_replaced(request.body, keys))));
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
  read_body(skrivo::http_api::read_path_body, request, {"path", "start", "limit"});
  read_body(skrivo::http_api::read_message_body, request, {"path", "index"});
  read_body(skrivo::http_api::read_discover_body, request, {"dirs"});
  read_body(skrivo::http_api::read_set_dir_body, request, {"path"});
  read_body(skrivo::http_api::read_set_wsl_body, request, {"distros"});
  read_body(skrivo::http_api::read_watch_picker_body, request, {"projectDirs"});

  request.query = request.body;
  read_query(skrivo::http_api::read_session_query, request);
  read_query(skrivo::http_api::read_meta_query, request);
  read_query(skrivo::http_api::read_debug_log_query, request);
  read_query(skrivo::http_api::read_git_info_query, request);
  (void)skrivo::http_api::parse_time_bound(request.body);
  (void)skrivo::http_api::is_json_content_type(request.body);
  return 0;
}
