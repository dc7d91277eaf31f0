// src/platform/json.h
//
// JSON for the whole program. Reading is strict RFC 8259 (no byte-order mark,
// no comments, no trailing commas, no escapes of lone surrogate halves, no
// invalid UTF-8) and iterative, so deep nesting cannot exhaust the stack.
// Generic values are nlohmann::json: objects keep their members sorted by
// name, a repeated name keeps its last value, and a number is unsigned, signed
// or double by its written form (-0 and anything with a fraction or exponent
// is a double; an integer beyond 64 bits is a double; a number beyond the
// double range fails the document).
//
// Writing: compact and pretty (two-space indent) through nlohmann, which
// writes doubles in their shortest round-trip form and non-finite ones as null.
//
// All functions are pure and thread-safe; a JsonReader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace skrivo::platform {

constexpr int kMaxJsonDepth = 127;  // the outer value counts as level 1

// One whole JSON document (white space around it allowed, nothing else).
// Arrays and objects deeper than `max_depth` fail the document.
Result<nlohmann::json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Compact text: no white space between tokens.
std::string to_compact_json(const nlohmann::json& value);

// Pretty text: two spaces per level, ": " after keys, "[]" and "{}" when empty.
std::string to_pretty_json(const nlohmann::json& value);

// The member `key` of `value` when `value` is an object holding one; nullptr
// otherwise (other kinds of value read as having no members).
inline const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}
inline nlohmann::json* find_member(nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The member `key` when it is a string; nullptr otherwise.
inline const std::string* find_string_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = find_member(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>()
                                                  : nullptr;
}

// The same read leniently: a missing member or one of another type reads as "".
inline std::string_view string_member(const nlohmann::json& value, std::string_view key) {
  const std::string* text = find_string_member(value, key);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// Appends `text` as a JSON string literal: `"` and `\` escaped, \b \t \n \f \r,
// other control characters as \u00xx (lower-case hex), everything else
// (including "/", U+007F and non-ASCII) as its UTF-8 bytes.
// REQUIRES: `text` is valid UTF-8.
void append_json_string(std::string* out, std::string_view text);

// Where a JSON writer sends its bytes: appends to a growable string. Writers
// are written against raw(bytes) and string(text), each returning whether
// writing may go on (always, here).
struct JsonStringSink {
  std::string* out;

  bool raw(std::string_view bytes) {
    out->append(bytes);
    return true;
  }
  bool string(std::string_view text) {
    append_json_string(out, text);
    return true;
  }
};

// A number as written: its kind follows the written form, not the value.
struct JsonNumber {
  enum class Kind : std::uint8_t {
    kUnsigned,  // no minus, fraction or exponent, fits 64 bits unsigned
    kSigned,    // minus, no fraction or exponent, fits 64 bits signed, not zero
    kDouble,    // everything else, -0 included
  };
  Kind kind = Kind::kUnsigned;
  std::uint64_t unsigned_value = 0;  // for kUnsigned
  std::int64_t signed_value = 0;     // for kSigned
  std::string_view text;             // the written form, for kDouble
};

// A strict pull reader over one JSON text, for readers that fill records
// straight from the text instead of building a generic document first.
//
//   JsonReader r(text);
//   if (!r.begin_object()) return fail(r.error());
//   std::string_view key;
//   for (JsonReader::Step s; (s = r.next_member(&key)) != JsonReader::Step::kEnd;) {
//     if (s == JsonReader::Step::kError) return fail(r.error());
//     if (key == "name" ? !r.read_string(&name) : !r.skip_value()) return fail(r.error());
//   }
//   if (!r.at_end()) ...  // something after the value
//
// Every call returns false (or Step::kError) on the first fault and leaves the
// reader failed; error() then describes it. Strings are checked for UTF-8 and
// control characters wherever they are, also when skipped. Containers opened
// with begin_object/begin_array and those that read_value builds count towards
// `max_depth`; skip_value checks syntax only and takes any depth. Nothing here
// recurses. The reader keeps a view of `text`: the text must outlive it.
class JsonReader {
 public:
  // With `repair_lone_surrogates`, an escape of a lone UTF-16 surrogate half in
  // a decoded string (a key, or a value read with read_string/read_value)
  // reads as U+FFFD instead of failing the text.
  explicit JsonReader(std::string_view text, int max_depth = kMaxJsonDepth,
                      bool repair_lone_surrogates = false);

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Skips white space (space, tab, line feed, carriage return) and gives the
  // first byte of what follows, or '\0' at the end of the text.
  char peek();
  // True when nothing but white space remains.
  bool at_end();

  // Consume '{' or '[' (false when the next value is something else, or when
  // it would nest deeper than max_depth).
  bool begin_object();
  bool begin_array();

  enum class Step : std::uint8_t { kItem, kEnd, kError };
  // Within an open object: reads the separator, the next key and its ':'.
  // kItem sets *key (a view valid until the next call on this reader); the
  // member's value must be read next. kEnd consumes the closing '}'.
  Step next_member(std::string_view* key);
  // Within an open array: kItem when an element follows (read it next); kEnd
  // consumes the closing ']'.
  Step next_element();

  // Scalars; each fails when the next value is of another JSON type.
  bool read_string(std::string* out);  // replaces *out with the decoded text
  bool read_bool(bool* out);
  bool read_null();
  bool read_number(JsonNumber* out);
  // Any value as a generic value, nested arrays and objects included.
  bool read_value(nlohmann::json* out);
  // Any value, checked for syntax only, at any depth.
  bool skip_value();
  // Any value, refused exactly where read_value would refuse it (nesting
  // deeper than max_depth, a number beyond the double range, an escape of a
  // lone surrogate half unless repaired), but built nowhere.
  bool check_value();

  // Records a fault found by the caller (a value of the wrong type, say) at the
  // current position and returns false.
  bool fail(const char* what);
  bool failed() const { return what_ != nullptr; }
  // "<what> at byte <offset>"; empty while nothing failed.
  std::string error() const;

  // The value of a number of kind kDouble (or any kind), failing when it lies
  // beyond the range of a double.
  static bool number_to_double(const JsonNumber& number, double* out);

 private:
  bool read_key(std::string_view* key);
  // The string at pos_, past its closing quote; with `out`, decoded there.
  bool scan_string(std::string* out);
  bool scan_string_at(std::string* out, const char* from, unsigned from_state);
  // scan_string(nullptr) taken up at `from`, the start of a block of the
  // string at pos_ with no escape running into it, with the UTF-8 `state`
  // of the text before it.
  bool skip_string_from(const char* from, unsigned state);
  bool decode_string(std::string* out);
  bool skip_string();
  bool scan_number(JsonNumber* out);
  bool read_literal(std::string_view word);
  // skip_value, or with `strict` check_value.
  bool pass_value(bool strict);
  bool decode_escape(const char** p, std::string* out);

  const char* begin_;
  const char* pos_;
  const char* end_;
  int depth_ = 0;
  int max_depth_;
  bool repair_;
  bool after_open_ = false;  // just past '{' or '[': no ',' expected
  const char* what_ = nullptr;
  std::size_t fail_offset_ = 0;
  std::string key_buffer_;               // keys that hold escapes
  std::vector<nlohmann::json*> frames_;  // read_value's open containers
  std::string skip_stack_;               // skip_value's open containers
  std::string check_buffer_;             // check_value's decoded strings
};

}  // namespace skrivo::platform
