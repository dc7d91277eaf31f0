/*
 * Turns the raw body or query string of an HttpRequest into one of the records of request.h, or
 * into the exact plain-text refusal the client receives, and builds the JSON replies the routes
 * share. Each body reader lists its record's fields as Field entries whose lambdas write into a
 * record owned by read_body. read_record walks the JSON in object or array form and calls those
 * lambdas, while BodyReader keeps the first fault together with its line and column. Query readers
 * decode form pairs and fill caller-owned optionals through QueryField pointers.
 */
#include "http_api/request.h"

#include <charconv>
#include <cstddef>
#include <functional>
#include <string_view>

#include "http_api/percent.h"
#include "platform/json.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace skrivo::http_api {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Every refusal built in this file is plain text; the JSON error shape belongs to error_reply
// alone.
HttpReply plain_reply(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.content_type = kPlainText;
  reply.body = std::move(body);
  return reply;
}

HttpReply unsupported_media_type() {
  return plain_reply(415, "Expected request with `Content-Type: application/json`");
}

HttpReply body_too_large() {
  return plain_reply(413, "Failed to buffer the request body: length limit exceeded");
}

// " at line L column C" for the byte offset `offset` of `text`: lines count
// from 1, the column is the number of bytes of that line before the offset.
std::string position_text(std::string_view text, std::size_t offset) {
  // Clamping keeps the loop inside the text when a reported offset lies past its end.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Reads one body into a record. The first fault ends the reading; it is
// either a syntax fault (the text is not one well-formed JSON value, 400) or a
// data fault (the value does not fit the record, 422).
class BodyReader {
 public:
  // text_ is only a view, so the body must outlive the reader; read_body keeps request.body alive
  // for the whole read.
  explicit BodyReader(std::string_view text) : text_(text), json_(text) {}

  enum class Fault { kNone, kSyntax, kData };

  platform::JsonReader& json() { return json_; }

  // Takes the JSON reader's own fault as a syntax fault.
  bool syntax_fault() {
    // Only the first fault is kept: a later call changes neither kind nor detail, yet still
    // returns false, so every caller can end with `return reader.syntax_fault()`.
    if (fault_ != Fault::kNone) return false;
    const std::string error = json_.error();
    // The code looks for a trailing " at byte N" in the reader's error. The 9 characters skipped
    // are that marker, and the digits after it give the offset. Without the marker the position
    // falls back to byte 0.
    const std::size_t at = error.rfind(" at byte ");
    std::size_t offset = 0;
    std::string what = error;
    if (at != std::string::npos) {
      what = error.substr(0, at);
      const std::string_view digits = std::string_view(error).substr(at + 9);
      std::from_chars(digits.data(), digits.data() + digits.size(), offset);
    }
    if (what.empty()) what = "invalid JSON";
    fault_ = Fault::kSyntax;
    detail_ = what + position_text(text_, offset);
    return false;
  }

  // A syntax fault of ours at the reader's current position.
  bool syntax_fault(const char* what) {
    // Failing the JSON reader with `what` lets the overload without arguments take text and
    // position from the reader's error, as it does for the reader's own faults.
    json_.fail(what);
    return syntax_fault();
  }

  // A data fault at the reader's current position. `path` is the field path
  // ("" for the record as a whole).
  bool data_fault(const std::string& path, const std::string& what) {
    if (fault_ != Fault::kNone) return false;
    json_.fail("data");  // records the position
    const std::string error = json_.error();
    const std::size_t at = error.rfind(" at byte ");
    // Unlike a syntax fault, a data fault whose offset cannot be read is placed at the end of the
    // text.
    std::size_t offset = text_.size();
    if (at != std::string::npos) {
      const std::string_view digits = std::string_view(error).substr(at + 9);
      std::from_chars(digits.data(), digits.data() + digits.size(), offset);
    }
    fault_ = Fault::kData;
    detail_ = (path.empty() ? "" : path + ": ") + what + position_text(text_, offset);
    return false;
  }

  // Reads the next value only to name it in an "invalid type" fault.
  bool wrong_type(const std::string& path, const std::string& expected) {
    std::string found;
    // The offending value is consumed, so the position points after it. If the value is not valid
    // JSON at all, describe_next has already recorded a syntax fault and no type fault is added.
    if (!describe_next(&found)) return false;
    return data_fault(path, "invalid type: " + found + ", expected " + expected);
  }

  bool read_string(const std::string& path, std::string* out) {
    if (json_.peek() != '"') return wrong_type(path, "a string");
    // A value that starts with '"' but is malformed is a syntax fault (400), not a type fault
    // (422).
    return json_.read_string(out) || syntax_fault();
  }

  bool read_optional_string(const std::string& path, std::optional<std::string>* out) {
    // Only null leaves the optional empty; any other value that is no string becomes read_string's
    // type fault.
    if (json_.peek() == 'n') {
      if (!json_.read_null()) return syntax_fault();
      out->reset();
      return true;
    }
    std::string text;
    if (!read_string(path, &text)) return false;
    *out = std::move(text);
    return true;
  }

  bool read_u64(const std::string& path, std::uint64_t* out) {
    const char c = json_.peek();
    // Peeking first lets a quoted "7" be reported as "invalid type: string \"7\", expected u64"
    // (422) rather than as a syntax error.
    if (c != '-' && !is_ascii_digit(c)) return wrong_type(path, "u64");
    platform::JsonNumber number;
    if (!json_.read_number(&number)) return syntax_fault();
    // kSigned means a negative integer, so -3 gives "invalid value: integer `-3`, expected u64".
    // kDouble such as 1.5 gives "invalid type: floating point `1.5`, expected u64". Both are 422
    // data faults.
    switch (number.kind) {
      case platform::JsonNumber::Kind::kUnsigned:
        *out = number.unsigned_value;
        return true;
      case platform::JsonNumber::Kind::kSigned:
        return data_fault(path, "invalid value: integer `" + std::to_string(number.signed_value) +
                                    "`, expected u64");
      case platform::JsonNumber::Kind::kDouble:
        return data_fault(path, "invalid type: floating point `" + std::string(number.text) +
                                    "`, expected u64");
    }
    return false;
  }

  bool read_optional_u64(const std::string& path, std::optional<std::uint64_t>* out) {
    if (json_.peek() == 'n') {
      if (!json_.read_null()) return syntax_fault();
      out->reset();
      return true;
    }
    std::uint64_t value = 0;
    if (!read_u64(path, &value)) return false;
    *out = value;
    return true;
  }

  bool read_strings(const std::string& path, std::vector<std::string>* out) {
    if (json_.peek() != '[') return wrong_type(path, "a sequence");
    if (!json_.begin_array()) return syntax_fault();
    // Elements are appended after the clear, so the vector holds only this array's strings.
    out->clear();
    for (std::size_t i = 0;; ++i) {
      const platform::JsonReader::Step step = json_.next_element();
      if (step == platform::JsonReader::Step::kError) return syntax_fault();
      if (step == platform::JsonReader::Step::kEnd) return true;
      std::string item;
      // Each element is read with its own indexed path, so a second element of "dirs" that is no
      // string is reported under "dirs[1]".
      if (!read_string(path + "[" + std::to_string(i) + "]", &item)) return false;
      out->push_back(std::move(item));
    }
  }

  // Names what comes next ("string \"a\"", "integer `7`", "map", ...) and
  // reads past it.
  bool describe_next(std::string* found) {
    const char c = json_.peek();
    // A '\0' peek is treated as the end of input only when at_end agrees. That case yields "EOF
    // while parsing a value".
    if (c == '\0' && json_.at_end()) return syntax_fault("EOF while parsing a value");
    switch (c) {
      case '"': {
        std::string text;
        if (!json_.read_string(&text)) return syntax_fault();
        *found = "string \"" + text + "\"";
        return true;
      }
      case 't':
      case 'f': {
        bool value = false;
        if (!json_.read_bool(&value)) return syntax_fault();
        *found = value ? "boolean `true`" : "boolean `false`";
        return true;
      }
      case 'n':
        if (!json_.read_null()) return syntax_fault();
        *found = "null";
        return true;
      case '{':
        if (!json_.skip_value()) return syntax_fault();
        *found = "map";
        return true;
      case '[':
        if (!json_.skip_value()) return syntax_fault();
        *found = "sequence";
        return true;
      default:
        break;
    }
    // Numbers are named by kind: -3 reads "integer `-3`", and a non-integer reads "floating point"
    // followed by the reader's number text.
    if (c == '-' || is_ascii_digit(c)) {
      platform::JsonNumber number;
      if (!json_.read_number(&number)) return syntax_fault();
      switch (number.kind) {
        case platform::JsonNumber::Kind::kUnsigned:
          *found = "integer `" + std::to_string(number.unsigned_value) + "`";
          return true;
        case platform::JsonNumber::Kind::kSigned:
          *found = "integer `" + std::to_string(number.signed_value) + "`";
          return true;
        case platform::JsonNumber::Kind::kDouble:
          *found = "floating point `" + std::string(number.text) + "`";
          return true;
      }
    }
    // No JSON value starts with any other character. skip_value is tried so that the reader's own
    // error text, or "invalid JSON" when there is none, becomes the syntax fault.
    json_.skip_value();
    return syntax_fault();
  }

  Fault fault() const { return fault_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string_view text_;
  platform::JsonReader json_;
  Fault fault_ = Fault::kNone;
  std::string detail_;
};

// One field of a body record.
struct Field {
  std::string_view key;
  bool required;           // an absent key (object form) is refused
  bool required_in_array;  // an absent element (array form) is refused
  // Reads the value into the record and returns false once a fault is recorded; `path` is the key
  // in object form and "[i]" in array form.
  std::function<bool(BodyReader&, const std::string& path)> read;
};

// Reads a whole body as the record `name` with `fields`, in object or array
// form, then checks that only white space follows.
bool read_record(BodyReader& reader, std::string_view name, const std::vector<Field>& fields) {
  platform::JsonReader& json = reader.json();
  // "struct PathBody" and the like names the expected type in a top-level type fault and in the
  // array length message.
  const std::string expecting = "struct " + std::string(name);
  const char first = json.peek();
  if (first == '{') {
    if (!json.begin_object()) return reader.syntax_fault();
    std::vector<bool> seen(fields.size(), false);
    std::string_view key;
    for (;;) {
      const platform::JsonReader::Step step = json.next_member(&key);
      if (step == platform::JsonReader::Step::kError) return reader.syntax_fault();
      if (step == platform::JsonReader::Step::kEnd) break;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        // Unknown keys are skipped whatever they hold, nested values included, but they must still
        // be valid JSON.
        if (!json.skip_value()) return reader.syntax_fault();
        continue;
      }
      // A repeated known key is refused before its second value is read, even when both values are
      // equal.
      if (seen[i]) {
        return reader.data_fault("", "duplicate field `" + std::string(fields[i].key) + "`");
      }
      seen[i] = true;
      if (!fields[i].read(reader, std::string(fields[i].key))) return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        return reader.data_fault("", "missing field `" + std::string(fields[i].key) + "`");
      }
    }
  } else if (first == '[') {
    if (!json.begin_array()) return reader.syntax_fault();
    // For example "struct MessageBody with 2 elements".
    const std::string length_text = expecting + " with " + std::to_string(fields.size()) +
                                    (fields.size() == 1 ? " element" : " elements");
    std::size_t read = 0;
    bool ended = false;
    for (; read < fields.size(); ++read) {
      const platform::JsonReader::Step step = json.next_element();
      if (step == platform::JsonReader::Step::kError) return reader.syntax_fault();
      if (step == platform::JsonReader::Step::kEnd) {
        ended = true;
        break;
      }
      if (!fields[read].read(reader, "[" + std::to_string(read) + "]")) return false;
    }
    // Array elements map to fields by position. A short array passes when no unread field has
    // required_in_array set: ["a.jsonl"] is a valid PathBody, while ["a"] as a MessageBody gives
    // "invalid length 1, expected struct MessageBody with 2 elements".
    if (ended) {
      for (std::size_t i = read; i < fields.size(); ++i) {
        if (fields[i].required_in_array) {
          return reader.data_fault(
              "", "invalid length " + std::to_string(read) + ", expected " + length_text);
        }
      }
    } else {
      // With every field read, the array must close here; a further element is refused as
      // "trailing characters" with 400, not as a length fault.
      const platform::JsonReader::Step step = json.next_element();
      if (step == platform::JsonReader::Step::kError) return reader.syntax_fault();
      if (step == platform::JsonReader::Step::kItem) {
        return reader.syntax_fault("trailing characters");
      }
    }
  } else {
    // Neither an object nor an array: a bare "x" gives "invalid type: string \"x\", expected
    // struct PathBody".
    return reader.wrong_type("", expecting);
  }
  // Only white space may follow the value, so `{} {}` is a 400.
  if (!json.at_end()) return reader.syntax_fault("trailing characters");
  return true;
}

template <class T, class MakeFields>
Read<T> read_body(const HttpRequest& request, std::string_view name, MakeFields make_fields) {
  // A missing Content-Type header is refused exactly like a wrong one.
  if (!request.content_type || !is_json_content_type(*request.content_type)) {
    return unsupported_media_type();
  }
  // The size is checked before any parsing starts.
  if (request.body.size() > kMaxBodyBytes) return body_too_large();
  T record;
  // The lambdas in `fields` hold references to `record`, so the record must stay where it is while
  // reading runs; it is moved out only on success.
  const std::vector<Field> fields = make_fields(record);
  BodyReader reader(request.body);
  if (read_record(reader, name, fields)) return Read<T>(std::move(record));
  // Only a recorded kData fault gives 422; a syntax fault, or a false result with no data fault
  // recorded, gives 400.
  if (reader.fault() == BodyReader::Fault::kData) {
    return plain_reply(422,
                       "Failed to deserialize the JSON body into the target type: " + reader.detail());
  }
  return plain_reply(400, "Failed to parse the request body as JSON: " + reader.detail());
}

// --- Query strings ---

// A name or value of a query string: "+" is a space, and bytes that are not
// UTF-8 become U+FFFD.
std::string decode_form_part(std::string_view part) {
  // Percent escapes are decoded first, so an escaped byte such as "%FF" is judged as UTF-8
  // together with the rest.
  return lossy_utf8(percent_decode(part, Plus::kSpace));
}

// One name of a query record: where its value goes, and whether it must be
// there.
struct QueryField {
  std::string_view name;
  bool required;
  // Points at an optional owned by the caller. It must start empty, because a filled optional
  // counts as a name already seen.
  std::optional<std::string>* value;
};

HttpReply query_refusal(const std::string& detail) {
  return plain_reply(400, "Failed to deserialize query string: " + detail);
}

// Fills the fields from the query; the refusal on a repeated or missing name.
std::optional<HttpReply> read_query(std::string_view query, const std::vector<QueryField>& fields) {
  // Names that no field lists are ignored; an empty value such as "id=" still counts as present.
  for (auto& [name, value] : decode_form(query)) {
    for (const QueryField& field : fields) {
      if (field.name != name) continue;
      // "id=1&id=2" is refused as duplicate field `id`, even when the two values are equal.
      if (field.value->has_value()) {
        return query_refusal("duplicate field `" + std::string(field.name) + "`");
      }
      *field.value = std::move(value);
      break;
    }
  }
  for (const QueryField& field : fields) {
    // Missing names are checked only after every pair has been read, in the order the fields are
    // listed.
    if (field.required && !field.value->has_value()) {
      return query_refusal("missing field `" + std::string(field.name) + "`");
    }
  }
  return std::nullopt;
}

// --- Media types ---

bool is_token_char(char c) {
  if (is_ascii_alnum(c)) return true;
  // The characters HTTP allows in a token besides letters and digits.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Any control character other than tab, and any byte from 0x7f up, rejects the whole value.
    if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return false;
  }
  std::string_view rest = value;
  const std::size_t semicolon = rest.find(';');
  // Only the first ';' separates the media type from its parameters, and blanks around the type
  // are ignored.
  const std::string_view essence = trim_ascii_blanks(rest.substr(0, semicolon));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  // Type and subtype compare without regard to case, so "Application/JSON" passes.
  const std::string type = lower_ascii(essence.substr(0, slash));
  const std::string subtype = lower_ascii(essence.substr(slash + 1));
  if (!is_token(type) || !is_token(subtype)) return false;
  // Parameters: name=value, the value a token or a quoted string.
  rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  while (!trim_ascii_blanks(rest).empty()) {
    rest = trim_ascii_blanks(rest);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos || !is_token(rest.substr(0, equals))) return false;
    rest.remove_prefix(equals + 1);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      // Inside quotes a backslash skips the next character, so `"a\"b"` is one value; a quote that
      // never closes rejects the header.
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\') ++i;
      }
      if (i >= rest.size()) return false;
      rest.remove_prefix(i + 1);
    } else {
      std::size_t i = 0;
      while (i < rest.size() && is_token_char(rest[i])) ++i;
      if (i == 0) return false;
      rest.remove_prefix(i);
    }
    rest = trim_ascii_blanks(rest);
    // A trailing ';' with nothing after it leaves no parameters to read, so "application/json;"
    // passes.
    if (rest.empty()) break;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
  }
  // The type is tested only after the parameters, so malformed parameters refuse even a JSON type.
  // "application/vnd.api+json" passes by its suffix, while "application/+json" fails because the
  // subtype must be longer than "+json".
  if (type != "application") return false;
  return subtype == "json" ||
         (subtype.size() > 5 && subtype.compare(subtype.size() - 5, 5, "+json") == 0);
}

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // `<=` lets the text after the last '&' be read as a pair. Empty pairs are skipped, so "a=1&&b"
  // gives ("a","1") and ("b",""), and an empty query gives no pairs.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      // Only the first '=' splits a pair, so "q=a=b" has the value "a=b".
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode_form_part(pair), std::string());
      } else {
        pairs.emplace_back(decode_form_part(pair.substr(0, eq)),
                           decode_form_part(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::optional<UtcTime> parse_time_bound(std::string_view text) {
  return parse_rfc3339(text, Rfc3339Options{.utc_word = true, .trailing_space = true});
}

Read<PathBody> read_path_body(const HttpRequest& request) {
  return read_body<PathBody>(request, "PathBody", [](PathBody& b) {
    // The declared order of the fields is also their array order, so ["x.jsonl", 0, 50] reads
    // path, start and limit.
    return std::vector<Field>{
        {"path", true, true, [&b](BodyReader& r, const std::string& p) { return r.read_string(p, &b.path); }},
        {"start", false, false,
         [&b](BodyReader& r, const std::string& p) { return r.read_optional_u64(p, &b.start); }},
        {"limit", false, false,
         [&b](BodyReader& r, const std::string& p) { return r.read_optional_u64(p, &b.limit); }}};
  });
}

Read<MessageBody> read_message_body(const HttpRequest& request) {
  return read_body<MessageBody>(request, "MessageBody", [](MessageBody& b) {
    return std::vector<Field>{
        {"path", true, true, [&b](BodyReader& r, const std::string& p) { return r.read_string(p, &b.path); }},
        {"index", true, true,
         [&b](BodyReader& r, const std::string& p) { return r.read_u64(p, &b.index); }}};
  });
}

Read<DiscoverBody> read_discover_body(const HttpRequest& request) {
  return read_body<DiscoverBody>(request, "DiscoverBody", [](DiscoverBody& b) {
    return std::vector<Field>{
        {"dirs", true, true, [&b](BodyReader& r, const std::string& p) { return r.read_strings(p, &b.dirs); }}};
  });
}

Read<SetDirBody> read_set_dir_body(const HttpRequest& request) {
  return read_body<SetDirBody>(request, "SetDirBody", [](SetDirBody& b) {
    // Absent means no override, like null; only the array form must hold it.
    return std::vector<Field>{
        {"path", false, true,
         [&b](BodyReader& r, const std::string& p) { return r.read_optional_string(p, &b.path); }}};
  });
}

Read<SetWslBody> read_set_wsl_body(const HttpRequest& request) {
  return read_body<SetWslBody>(request, "SetWslBody", [](SetWslBody& b) {
    return std::vector<Field>{
        {"distros", true, true,
         [&b](BodyReader& r, const std::string& p) { return r.read_strings(p, &b.distros); }}};
  });
}

Read<WatchPickerBody> read_watch_picker_body(const HttpRequest& request) {
  return read_body<WatchPickerBody>(request, "WatchPickerBody", [](WatchPickerBody& b) {
    return std::vector<Field>{
        {"projectDirs", true, true,
         [&b](BodyReader& r, const std::string& p) { return r.read_strings(p, &b.project_dirs); }}};
  });
}

Read<SessionQuery> read_session_query(const HttpRequest& request) {
  std::optional<std::string> id, since, before;
  if (auto refusal = read_query(request.query, {{"id", true, &id}, {"since", false, &since},
                                                {"before", false, &before}})) {
    return std::move(*refusal);
  }
  // id holds a value here, because read_query refuses any query in which the required id is
  // missing.
  return SessionQuery{std::move(*id), std::move(since), std::move(before)};
}

Read<MetaQuery> read_meta_query(const HttpRequest& request) {
  std::optional<std::string> path;
  if (auto refusal = read_query(request.query, {{"path", true, &path}})) return std::move(*refusal);
  return MetaQuery{std::move(*path)};
}

Read<DebugLogQuery> read_debug_log_query(const HttpRequest& request) {
  std::optional<std::string> path, min_level, filter_text;
  if (auto refusal = read_query(request.query, {{"path", true, &path},
                                                {"minLevel", false, &min_level},
                                                {"filterText", false, &filter_text}})) {
    return std::move(*refusal);
  }
  return DebugLogQuery{std::move(*path), std::move(min_level), std::move(filter_text)};
}

Read<GitInfoQuery> read_git_info_query(const HttpRequest& request) {
  std::optional<std::string> cwd;
  if (auto refusal = read_query(request.query, {{"cwd", true, &cwd}})) return std::move(*refusal);
  return GitInfoQuery{std::move(*cwd)};
}

HttpReply error_reply(unsigned status, std::string message) {
  HttpReply reply;
  reply.status = status;
  reply.content_type = "application/json";
  // Texts can carry a file name, which is bytes here.
  if (!is_valid_utf8(message)) message = lossy_utf8(message);
  reply.body = "{\"error\":";
  platform::append_json_string(&reply.body, message);
  reply.body += '}';
  return reply;
}

HttpReply ok_reply() { return json_reply("{\"ok\":true}"); }

HttpReply json_reply(std::string json) {
  HttpReply reply;
  reply.status = 200;
  reply.content_type = "application/json";
  reply.body = std::move(json);
  return reply;
}

HttpReply json_parts_reply(BodyParts parts) {
  HttpReply reply;
  reply.status = 200;
  reply.content_type = "application/json";
  // body stays empty; the callable in `parts` supplies the text instead.
  reply.body_parts = std::move(parts);
  return reply;
}

}  // namespace skrivo::http_api
