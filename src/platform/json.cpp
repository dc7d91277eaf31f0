// src/platform/json.cpp
//
// The pull reader. It is the hot path of every transcript read, so strings
// (where nearly all bytes of a transcript live) are scanned sixteen bytes at a
// time for the few bytes that need attention, and UTF-8 is checked during that
// same scan instead of in a pass of its own: outside strings any non-ASCII
// byte is a syntax error anyway.
#include "platform/json.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/json_text.h"

namespace skrivo::platform {
namespace {

using Json = nlohmann::json;
using namespace json_text;  // NOLINT: the reader's own byte-level helpers

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a written number that std::from_chars found out of range is too
// large (as opposed to too small, which reads as zero). Such a number is at
// least 1e308 or below 1e-323, so the decimal exponent of its first
// significant digit tells the two apart.
bool is_too_large(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long magnitude = 0;
  bool found = false;
  long integer_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (found || text[i] != '0') {
      found = true;
      ++integer_digits;
    }
  }
  if (found) {
    magnitude = integer_digits - 1;
  } else if (i < text.size() && text[i] == '.') {
    long zeros = 0;
    for (++i; i < text.size() && text[i] == '0'; ++i) ++zeros;
    magnitude = -(zeros + 1);
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long exponent = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonReader

JsonReader::JsonReader(std::string_view text, int max_depth, bool repair_lone_surrogates)
    : begin_(text.data()),
      pos_(text.data()),
      end_(text.data() + text.size()),
      max_depth_(max_depth),
      repair_(repair_lone_surrogates) {}

char JsonReader::peek() {
  while (pos_ < end_ && is_space(*pos_)) ++pos_;
  return pos_ < end_ ? *pos_ : '\0';
}

bool JsonReader::at_end() {
  peek();
  return pos_ == end_;
}

bool JsonReader::fail(const char* what) {
  if (what_ == nullptr) {
    what_ = what;
    fail_offset_ = static_cast<std::size_t>(pos_ - begin_);
  }
  return false;
}

std::string JsonReader::error() const {
  if (what_ == nullptr) return {};
  return std::string(what_) + " at byte " + std::to_string(fail_offset_);
}

bool JsonReader::begin_object() {
  if (peek() != '{') return fail("expected an object");
  if (depth_ >= max_depth_) return fail("nesting too deep");
  ++pos_;
  ++depth_;
  after_open_ = true;
  return true;
}

bool JsonReader::begin_array() {
  if (peek() != '[') return fail("expected an array");
  if (depth_ >= max_depth_) return fail("nesting too deep");
  ++pos_;
  ++depth_;
  after_open_ = true;
  return true;
}

JsonReader::Step JsonReader::next_member(std::string_view* key) {
  char c = peek();
  const bool first = after_open_;
  after_open_ = false;
  if (c == '}') {
    ++pos_;
    --depth_;
    return Step::kEnd;
  }
  if (!first) {
    if (c != ',') {
      fail("expected ',' or '}'");
      return Step::kError;
    }
    ++pos_;
    c = peek();
  }
  if (c != '"') {
    fail("expected a key");
    return Step::kError;
  }
  if (!read_key(key)) return Step::kError;
  if (peek() != ':') {
    fail("expected ':'");
    return Step::kError;
  }
  ++pos_;
  return Step::kItem;
}

JsonReader::Step JsonReader::next_element() {
  const char c = peek();
  const bool first = after_open_;
  after_open_ = false;
  if (c == ']') {
    ++pos_;
    --depth_;
    return Step::kEnd;
  }
  if (!first) {
    if (c != ',') {
      fail("expected ',' or ']'");
      return Step::kError;
    }
    ++pos_;
  }
  return Step::kItem;
}

bool JsonReader::decode_escape(const char** p, std::string* out) {
  const char* q = *p + 1;  // past the backslash
  if (q >= end_) {
    pos_ = *p;
    return fail("unterminated string");
  }
  const char simple = simple_escape_value(*q);
  if (simple == 0 && *q != 'u') {
    pos_ = *p;
    return fail("invalid escape");
  }
  if (simple != 0) {
    out->push_back(simple);
    *p = q + 1;
    return true;
  }
  unsigned v;
  if (end_ - q < 5 || !read_hex4(q + 1, &v)) {
    pos_ = *p;
    return fail("invalid escape");
  }
  const char* next = q + 5;
  unsigned cp = v;
  bool lone = false;
  if (v >= 0xD800 && v <= 0xDBFF) {
    unsigned low;
    if (end_ - next >= 6 && next[0] == '\\' && next[1] == 'u' && read_hex4(next + 2, &low) &&
        low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
      next += 6;
    } else {
      lone = true;
    }
  } else if (v >= 0xDC00 && v <= 0xDFFF) {
    lone = true;
  }
  if (lone) {
    if (!repair_) {
      pos_ = *p;
      return fail("escape of a lone surrogate");
    }
    // A lone half would make the whole text unreadable; a replacement
    // character keeps the rest of it.
    cp = 0xFFFD;
  }
  append_code_point(cp, out);
  *p = next;
  return true;
}

bool JsonReader::scan_string(const char** close, bool* escaped) {
  using namespace utf8_dfa;
  const char* p = pos_ + 1;  // past the opening quote
  unsigned state = kAccept;  // of the UTF-8 check
  *escaped = false;
  for (;;) {
    // Move p to the next '"', '\' or control character, running the UTF-8
    // check over the bytes passed on the way.
#if SKRIVO_JSON_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    bool found = false;
    while (end_ - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
      const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control)));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const unsigned n = special != 0 ? static_cast<unsigned>(__builtin_ctz(special)) : 16;
      // ASCII blocks skip the check unless a character is still open.
      if ((high & ((1u << n) - 1)) != 0 || state != kAccept) {
        state = advance(state, p, n);
        if (state == kReject) break;
      }
      p += n;
      if (special != 0) {
        found = true;
        break;
      }
    }
    if (!found && state != kReject) {
#endif
      for (; p < end_; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        state = step(state, c);
      }
#if SKRIVO_JSON_SSE2
    }
#endif
    if (state != kAccept) {
      pos_ = p;
      return fail("invalid UTF-8");
    }
    if (p == end_) {
      pos_ = p;
      return fail("unterminated string");
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      *close = p;
      return true;
    }
    if (c < 0x20) {
      pos_ = p;
      return fail("control character in string");
    }
    // An escape: only its form is checked here.
    *escaped = true;
    const char* q = p + 1;
    if (q == end_) {
      pos_ = p;
      return fail("unterminated string");
    }
    if (simple_escape_value(*q) != 0) {
      p = q + 1;
      continue;
    }
    unsigned v;
    if (*q == 'u' && end_ - q >= 5 && read_hex4(q + 1, &v)) {
      p = q + 5;
      continue;
    }
    pos_ = p;
    return fail("invalid escape");
  }
}

bool JsonReader::decode_string(std::string* out) {
  // Find the end first, so that the text is copied once into a buffer of the
  // right size: tool outputs of hundreds of KB would otherwise be copied again
  // at every doubling of the buffer, and fresh pages cost more than a second
  // look at bytes that are still in the cache.
  const char* close;
  bool escaped;
  if (!scan_string(&close, &escaped)) return false;
  const char* p = pos_ + 1;
  if (!escaped) {
    out->assign(p, static_cast<std::size_t>(close - p));
    pos_ = close + 1;
    return true;
  }
  out->clear();
  out->reserve(static_cast<std::size_t>(close - p));
  for (;;) {
    const char* backslash = find_backslash(p, close);
    out->append(p, static_cast<std::size_t>(backslash - p));
    if (backslash == close) break;
    // The string was checked, so a backslash is followed by an escape.
    const char simple = simple_escape_value(backslash[1]);
    if (simple != 0) {
      out->push_back(simple);
      p = backslash + 2;
      continue;
    }
    p = backslash;
    if (!decode_escape(&p, out)) return false;
  }
  pos_ = close + 1;
  return true;
}

bool JsonReader::skip_string() {
  // The value of a skipped string is never decoded, so a lone surrogate half
  // does no harm here.
  const char* close;
  bool escaped;
  if (!scan_string(&close, &escaped)) return false;
  pos_ = close + 1;
  return true;
}

bool JsonReader::read_key(std::string_view* key) {
  // Keys rarely hold escapes or non-ASCII text: hand out a view of the text
  // itself and decode only when needed.
  const char* start = pos_ + 1;
  const char* p = find_string_special(start, end_);
  if (p < end_ && *p == '"') {
    *key = std::string_view(start, static_cast<std::size_t>(p - start));
    pos_ = p + 1;
    return true;
  }
  if (!decode_string(&key_buffer_)) return false;
  *key = key_buffer_;
  return true;
}

bool JsonReader::read_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - pos_) < word.size() ||
      std::memcmp(pos_, word.data(), word.size()) != 0) {
    return fail("invalid literal");
  }
  pos_ += word.size();
  return true;
}

bool JsonReader::scan_number(JsonNumber* out) {
  const char* p = pos_;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end_ || !is_digit(*p)) {
    pos_ = p;
    return fail("invalid number");
  }
  std::uint64_t magnitude = 0;
  bool too_wide = false;
  if (*p == '0') {
    ++p;  // a leading zero stands alone; "01" leaves "1" as a stray token
  } else {
    for (; p < end_ && is_digit(*p); ++p) {
      const unsigned d = static_cast<unsigned>(*p - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        too_wide = true;
      } else {
        magnitude = magnitude * 10 + d;
      }
    }
  }
  bool integral = true;
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(*p)) {
      pos_ = p;
      return fail("invalid number");
    }
    while (p < end_ && is_digit(*p)) ++p;
    integral = false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) {
      pos_ = p;
      return fail("invalid number");
    }
    while (p < end_ && is_digit(*p)) ++p;
    integral = false;
  }
  out->text = std::string_view(pos_, static_cast<std::size_t>(p - pos_));
  out->kind = JsonNumber::Kind::kDouble;
  constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  if (integral && !too_wide) {
    if (!negative) {
      out->kind = JsonNumber::Kind::kUnsigned;
      out->unsigned_value = magnitude;
    } else if (magnitude != 0 && magnitude <= kSignedLimit) {
      out->kind = JsonNumber::Kind::kSigned;
      out->signed_value = magnitude == kSignedLimit ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
    }
  }
  pos_ = p;
  return true;
}

bool JsonReader::number_to_double(const JsonNumber& number, double* out) {
  switch (number.kind) {
    case JsonNumber::Kind::kUnsigned:
      *out = static_cast<double>(number.unsigned_value);
      return true;
    case JsonNumber::Kind::kSigned:
      *out = static_cast<double>(number.signed_value);
      return true;
    case JsonNumber::Kind::kDouble:
      break;
  }
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    if (is_too_large(number.text)) return false;
    *out = number.text.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || ptr != last) return false;
  *out = value;
  return true;
}

bool JsonReader::read_string(std::string* out) {
  if (peek() != '"') return fail("expected a string");
  return decode_string(out);
}

bool JsonReader::read_bool(bool* out) {
  const char c = peek();
  if (c == 't') {
    *out = true;
    return read_literal("true");
  }
  if (c == 'f') {
    *out = false;
    return read_literal("false");
  }
  return fail("expected true or false");
}

bool JsonReader::read_null() {
  if (peek() != 'n') return fail("expected null");
  return read_literal("null");
}

bool JsonReader::read_number(JsonNumber* out) {
  const char c = peek();
  if (c != '-' && !is_digit(c)) return fail("expected a number");
  return scan_number(out);
}

bool JsonReader::read_value(Json* out) {
  // Containers under construction, innermost last. A pointer stays valid while
  // its container is open: only the innermost container ever grows, and
  // growing moves its elements, never itself.
  frames_.clear();
  Json* target = out;
  for (;;) {
    // A value goes into *target.
    const char c = peek();
    switch (c) {
      case '{':
      case '[': {
        if (depth_ + static_cast<int>(frames_.size()) >= max_depth_) {
          return fail("nesting too deep");
        }
        ++pos_;
        const bool object = c == '{';
        *target = object ? Json::object() : Json::array();
        if (peek() == (object ? '}' : ']')) {
          ++pos_;
          break;
        }
        frames_.push_back(target);
        if (object) {
          std::string_view key;
          if (peek() != '"') return fail("expected a key");
          if (!read_key(&key)) return false;
          if (peek() != ':') return fail("expected ':'");
          ++pos_;
          target = &target->get_ref<Json::object_t&>()[std::string(key)];
        } else {
          auto& array = target->get_ref<Json::array_t&>();
          array.emplace_back();
          target = &array.back();
        }
        continue;
      }
      case '"': {
        std::string text;
        if (!decode_string(&text)) return false;
        *target = std::move(text);
        break;
      }
      case 't':
        if (!read_literal("true")) return false;
        *target = true;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        *target = false;
        break;
      case 'n':
        if (!read_literal("null")) return false;
        *target = nullptr;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail("expected a value");
        const char* start = pos_;
        JsonNumber number;
        if (!scan_number(&number)) return false;
        switch (number.kind) {
          case JsonNumber::Kind::kUnsigned:
            *target = number.unsigned_value;
            break;
          case JsonNumber::Kind::kSigned:
            *target = number.signed_value;
            break;
          case JsonNumber::Kind::kDouble: {
            double value;
            if (!number_to_double(number, &value)) {
              pos_ = start;
              return fail("number out of range");
            }
            *target = value;
            break;
          }
        }
        break;
      }
    }
    // The value is complete: close finished containers, or find the slot of
    // the next member or element.
    for (;;) {
      if (frames_.empty()) return true;
      Json* container = frames_.back();
      const bool object = container->is_object();
      const char d = peek();
      if (d == (object ? '}' : ']')) {
        ++pos_;
        frames_.pop_back();
        continue;
      }
      if (d != ',') return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      ++pos_;
      if (object) {
        std::string_view key;
        if (peek() != '"') return fail("expected a key");
        if (!read_key(&key)) return false;
        if (peek() != ':') return fail("expected ':'");
        ++pos_;
        // A repeated name lands on the same member, so the last value wins.
        target = &container->get_ref<Json::object_t&>()[std::string(key)];
      } else {
        auto& array = container->get_ref<Json::array_t&>();
        array.emplace_back();
        target = &array.back();
      }
      break;
    }
  }
}

bool JsonReader::skip_value() {
  // The open containers as '{' and '[', so that any depth costs a byte per
  // level instead of a stack frame.
  skip_stack_.clear();
  const auto skip_key = [this] {
    if (peek() != '"') return fail("expected a key");
    if (!skip_string()) return false;
    if (peek() != ':') return fail("expected ':'");
    ++pos_;
    return true;
  };
  for (;;) {
    const char c = peek();
    switch (c) {
      case '{':
      case '[': {
        ++pos_;
        if (peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          break;
        }
        skip_stack_.push_back(c);
        if (c == '{' && !skip_key()) return false;
        continue;
      }
      case '"':
        if (!skip_string()) return false;
        break;
      case 't':
        if (!read_literal("true")) return false;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        break;
      case 'n':
        if (!read_literal("null")) return false;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail("expected a value");
        JsonNumber number;
        if (!scan_number(&number)) return false;
        break;
      }
    }
    for (;;) {
      if (skip_stack_.empty()) return true;
      const bool object = skip_stack_.back() == '{';
      const char d = peek();
      if (d == (object ? '}' : ']')) {
        ++pos_;
        skip_stack_.pop_back();
        continue;
      }
      if (d != ',') return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      ++pos_;
      if (object && !skip_key()) return false;
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Whole documents

Result<Json> parse_json(std::string_view text, int max_depth) {
  JsonReader reader(text, max_depth);
  if (reader.at_end()) {
    reader.fail("empty document");
    return Error{reader.error()};
  }
  Json value;
  if (!reader.read_value(&value)) return Error{reader.error()};
  if (!reader.at_end()) {
    reader.fail("unexpected text after the value");
    return Error{reader.error()};
  }
  return value;
}

}  // namespace skrivo::platform
