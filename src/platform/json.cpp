// src/platform/json.cpp
//
// The pull reader. It is the hot path of every transcript read, so strings
// (where nearly all bytes of a transcript live) are scanned sixteen bytes at a
// time for the few bytes that need attention, and UTF-8 is checked during that
// same scan instead of in a pass of its own: outside strings any non-ASCII
// byte is a syntax error anyway.
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/json_text.h"
#include "util/ascii.h"

namespace skrivo::platform {
namespace {

using Json = nlohmann::json;
using namespace json_text;  // NOLINT: the reader's own byte-level helpers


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
  for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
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
    for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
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
  while (pos_ < end_ && is_json_space(*pos_)) ++pos_;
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

namespace {

// The UTF-8 check of the string bytes of one block: the first `limit` bytes
// (those before the byte that stopped the scan, or the whole block), whose
// non-ASCII bytes are marked in `high`. `*state` carries a character that
// the previous block left open. Only the stretch from the first to the last
// non-ASCII byte runs through the state machine; ASCII around it needs no
// look, except that it must not cut a character short.
bool check_utf8(const char* p, std::uint64_t high, unsigned limit, unsigned* state) {
  using namespace utf8_dfa;
  if (limit < kStringBlock) high &= (std::uint64_t{1} << limit) - 1;
  if (high == 0) return *state == kAccept;
  const unsigned first = *state == kAccept ? static_cast<unsigned>(__builtin_ctzll(high)) : 0;
  const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(high));
  *state = advance(*state, p + first, last + 1 - first);
  if (*state == kAccept) return true;
  if (*state == kReject) return false;
  // A character is still open: only the next block can finish it, and only
  // when nothing else comes between.
  return last + 1 == kStringBlock;
}

// The largest decoding buffer a thread keeps between strings.
constexpr std::size_t kKeptStringBuffer = std::size_t{1} << 20;

}  // namespace

bool JsonReader::scan_string(std::string* out) {
  return scan_string_at(out, pos_ + 1, utf8_dfa::kAccept);
}

bool JsonReader::skip_string_from(const char* from, unsigned state) {
  return scan_string_at(nullptr, from, state);
}

bool JsonReader::scan_string_at(std::string* out, const char* from, unsigned from_state) {
  // A block of 64 bytes at a time: the positions of quotes, backslashes and
  // control characters come as bit masks, so an escape costs a few
  // instructions instead of a new search (tool outputs hold one every few
  // dozen bytes). The UTF-8 check runs over the same blocks, and decoding
  // goes along in the same pass.
  const char* const start = pos_ + 1;  // past the opening quote
  const char* p = from;
  unsigned state = from_state;
  bool escaped = false;
  // Decoded text is never longer than its source. With escapes it is put
  // together in a buffer of this thread's (kept from string to string, so
  // its pages are warm), with copies of a whole block's length that may run
  // past the piece they copy (the length of a piece between two escapes
  // varies too much for a branch on it to be guessed right), and copied out
  // once at the end.
  thread_local std::vector<char> buffer;
  // A buffer grown for one huge string is not kept for the thread's life.
  struct Release {
    ~Release() {
      if (buffer.capacity() > kKeptStringBuffer) std::vector<char>().swap(buffer);
    }
  } release;
  std::size_t written = 0;
  const char* copied = start;  // the text before it is in the buffer
  const auto copy_to = [&](const char* to) {
    const std::size_t n = static_cast<std::size_t>(to - copied);
    char* w = buffer.data() + written;
    if (n <= kStringBlock && end_ - copied >= static_cast<std::ptrdiff_t>(kStringBlock)) {
      std::memcpy(w, copied, kStringBlock);
    } else {
      std::memcpy(w, copied, n);
    }
    written += n;
  };
  std::string code_point;
  for (;;) {
    const std::size_t left = static_cast<std::size_t>(end_ - p);
    const StringMasks m = left >= kStringBlock ? string_masks(p) : string_masks_tail(p, left);
    if (out != nullptr && (escaped || m.backslash != 0)) {
      // Room for all this block can add, and for a copy running a block past
      // the escape that ends it (the decoded text is never ahead of its source).
      // A string without escapes is copied straight from its source.
      const std::size_t room = static_cast<std::size_t>(p - start) + 2 * kStringBlock;
      if (buffer.size() < room) buffer.resize(std::max(room, 2 * buffer.size()));
    }
    std::uint64_t stops = m.quote | m.backslash | m.control;
    std::size_t next = kStringBlock;  // where the following block starts
    while (stops != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(stops));
      const char* at = p + i;
      const char* q = at + 1;
      std::size_t length = 0;  // of a well-formed escape at `at`
      unsigned v;
      if (i < left && *at == '\\' && q < end_) {
        if (simple_escape_value(*q) != 0) {
          length = 2;
        } else if (*q == 'u' && end_ - q >= 5 && read_hex4(q + 1, &v)) {
          length = 6;
        }
      }
      if (length == 0) {
        // The scan ends here; the text before this byte must be valid UTF-8
        // whatever else is wrong.
        if (!check_utf8(p, m.high, i, &state)) {
          pos_ = p;
          return fail("invalid UTF-8");
        }
        if (i >= left) {
          pos_ = end_;
          return fail("unterminated string");
        }
        if (*at == '"') {
          if (out != nullptr) {
            if (!escaped) {
              out->assign(start, static_cast<std::size_t>(at - start));
            } else {
              copy_to(at);
              out->assign(buffer.data(), written);
            }
          }
          pos_ = at + 1;
          return true;
        }
        pos_ = at;
        if (static_cast<unsigned char>(*at) < 0x20) return fail("control character in string");
        return fail(q == end_ ? "unterminated string" : "invalid escape");
      }
      escaped = true;
      const char* after = at + length;
      if (out != nullptr) {
        copy_to(at);
        if (length == 2) {
          buffer[written++] = simple_escape_value(*q);
        } else {
          // A pair of escapes for one character is taken at once.
          code_point.clear();
          after = at;
          if (!decode_escape(&after, &code_point)) return false;
          std::memcpy(buffer.data() + written, code_point.data(), code_point.size());
          written += code_point.size();
        }
        copied = after;
      }
      const std::size_t offset = static_cast<std::size_t>(after - p);
      if (offset >= kStringBlock) {
        next = offset;
        break;
      }
      stops &= ~std::uint64_t{0} << offset;
    }
    if (!check_utf8(p, m.high, kStringBlock, &state)) {
      pos_ = p;
      return fail("invalid UTF-8");
    }
    p += next;
  }
}

bool JsonReader::decode_string(std::string* out) { return scan_string(out); }

// The value of a skipped string is never decoded, so a lone surrogate half
// does no harm there.
//
// Skipping needs no decoding, only the end of the string and the checks, so
// the usual string (escapes that are well formed, valid UTF-8, more text after
// it) takes a shorter way with no branch per escape: the escaped bytes of a
// block come as a mask, the first quote or control byte not escaped ends the
// string, and each escaped byte must start a valid escape. At anything else
// the general scan takes over from the block where it was seen (or from the
// start, when an escape runs into that block), and finds and reports it at
// its place.
bool JsonReader::skip_string() {
  const char* const start = pos_ + 1;
  const char* p = start;
  unsigned state = utf8_dfa::kAccept;
  std::uint64_t carry = 0;  // the block's first byte is escaped
  // Room for the four digits of a \u escape that starts at the block's end.
  while (static_cast<std::size_t>(end_ - p) >= kStringBlock + 5) {
    const StringMasks m = string_masks(p);
    const bool carried = carry != 0;
    const std::uint64_t escaped = escaped_positions(m.backslash, &carry);
    const std::uint64_t stops = (m.quote & ~escaped) | m.control;
    // Only what comes before the end of the string counts.
    const std::uint64_t inside =
        stops != 0 ? (std::uint64_t{1} << __builtin_ctzll(stops)) - 1 : ~std::uint64_t{0};
    const EscapeMasks e = escape_masks(p);
    if ((escaped & inside & ~(e.simple | e.unicode)) != 0) {
      return carried ? scan_string(nullptr) : skip_string_from(p, state);
    }
    for (std::uint64_t u = escaped & inside & e.unicode; u != 0; u &= u - 1) {
      unsigned v;
      if (!read_hex4(p + __builtin_ctzll(u) + 1, &v)) {
        return carried ? scan_string(nullptr) : skip_string_from(p, state);
      }
    }
    unsigned checked = state;
    if (stops != 0) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(stops));
      if (p[i] != '"' || !check_utf8(p, m.high, i, &checked)) {
        return carried ? scan_string(nullptr) : skip_string_from(p, state);
      }
      pos_ = p + i + 1;
      return true;
    }
    if (!check_utf8(p, m.high, kStringBlock, &checked)) {
      return carried ? scan_string(nullptr) : skip_string_from(p, state);
    }
    state = checked;
    p += kStringBlock;
  }
  // The general scan takes over only where no escape runs into its block.
  return carry == 0 ? skip_string_from(p, state) : scan_string(nullptr);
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
  if (p == end_ || !is_ascii_digit(*p)) {
    pos_ = p;
    return fail("invalid number");
  }
  std::uint64_t magnitude = 0;
  bool too_wide = false;
  if (*p == '0') {
    ++p;  // a leading zero stands alone; "01" leaves "1" as a stray token
  } else {
    for (; p < end_ && is_ascii_digit(*p); ++p) {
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
    if (p == end_ || !is_ascii_digit(*p)) {
      pos_ = p;
      return fail("invalid number");
    }
    while (p < end_ && is_ascii_digit(*p)) ++p;
    integral = false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_ascii_digit(*p)) {
      pos_ = p;
      return fail("invalid number");
    }
    while (p < end_ && is_ascii_digit(*p)) ++p;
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
  if (c != '-' && !is_ascii_digit(c)) return fail("expected a number");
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
        if (c != '-' && !is_ascii_digit(c)) return fail("expected a value");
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

bool JsonReader::skip_value() { return pass_value(/*strict=*/false); }

bool JsonReader::check_value() { return pass_value(/*strict=*/true); }

bool JsonReader::pass_value(bool strict) {
  // The open containers as '{' and '[', so that any depth costs a byte per
  // level instead of a stack frame.
  skip_stack_.clear();
  // Only a decoded string can hold an escape of a lone surrogate half that
  // fails the text; a repairing reader never fails on one.
  const bool decode = strict && !repair_;
  const auto pass_string = [&] {
    return decode ? decode_string(&check_buffer_) : skip_string();
  };
  const auto skip_key = [&] {
    if (peek() != '"') return fail("expected a key");
    if (!pass_string()) return false;
    if (peek() != ':') return fail("expected ':'");
    ++pos_;
    return true;
  };
  for (;;) {
    const char c = peek();
    switch (c) {
      case '{':
      case '[': {
        if (strict && depth_ + static_cast<int>(skip_stack_.size()) >= max_depth_) {
          return fail("nesting too deep");
        }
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
        if (!pass_string()) return false;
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
        if (c != '-' && !is_ascii_digit(c)) return fail("expected a value");
        const char* start = pos_;
        JsonNumber number;
        if (!scan_number(&number)) return false;
        double value;
        if (strict && number.kind == JsonNumber::Kind::kDouble &&
            !number_to_double(number, &value)) {
          pos_ = start;
          return fail("number out of range");
        }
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
