/*
 * Implements the UTF-8 helpers in two ways. Validation and lossy repair go through the shared
 * utf8_dfa state machine. Decoding, trimming, counting and cutting read lead and continuation
 * bytes directly, so they assume input that would pass is_valid_utf8. Trimming from the end walks
 * back to a character's lead byte and decodes forward with next_code_point. Lower-casing is left
 * to an ICU case map, and every ICU failure returns the input unchanged.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "util/utf8_dfa.h"

namespace skrivo {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Length of the well-formed sequence starting at p (1 to 4), or 0 when there
// is none. REQUIRES: p < end.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  // Feeds bytes until the machine is back in kAccept; running out of bytes in the middle of a
  // character counts as invalid, just like kReject.
  unsigned state = utf8_dfa::kAccept;
  std::size_t n = 0;
  do {
    if (p + n == end) return 0;
    state = utf8_dfa::step(state, p[n++]);
    if (state == utf8_dfa::kReject) return 0;
  } while (state != utf8_dfa::kAccept);
  return n;
}

// The code point that ends just before `end`, and where it starts.
// REQUIRES: valid UTF-8 and begin < end.
char32_t previous_code_point(const char* begin, const char* end, const char** start) {
  // Continuation bytes have the form 10xxxxxx; stepping back over them, but not past begin, lands
  // on the character's lead byte.
  const char* p = end - 1;
  while (p > begin && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
  std::size_t pos = 0;
  const std::string_view sv(p, static_cast<std::size_t>(end - p));
  *start = p;
  return next_code_point(sv, &pos);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  unsigned state = utf8_dfa::kAccept;
  // Eight bytes at a time: runs of ASCII between characters, the common
  // case, are skipped by one test; any other block goes through the state
  // machine with no branch per byte.
  while (end - p >= 8) {
    // The ASCII shortcut is taken only between characters: in the middle of one, an all-ASCII
    // block would break a pending sequence, which only the state machine notices.
    if (state == utf8_dfa::kAccept) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    state = utf8_dfa::advance(state, p, 8);
    if (state == utf8_dfa::kReject) return false;
    p += 8;
  }
  // The remaining 0 to 7 bytes finish the scan; text that ends mid-character is left outside
  // kAccept and so is rejected.
  return utf8_dfa::advance(state, p, static_cast<unsigned>(end - p)) == utf8_dfa::kAccept;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

char32_t next_code_point(std::string_view text, std::size_t* pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + *pos;
  const unsigned char c = p[0];
  if (c < 0x80) {
    *pos += 1;
    return c;
  }
  if (c < 0xE0) {
    *pos += 2;
    return (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
  }
  // Three-byte forms: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = U+20AC.
  if (c < 0xF0) {
    *pos += 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  *pos += 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
         (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // E.g. U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decodes into a copy of pos, so a non-space character stays inside the result.
    if (!is_unicode_space(next_code_point(text, &next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (end > begin) {
    const char* start;
    if (!is_unicode_space(previous_code_point(begin, end, &start))) break;
    end = start;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

std::string_view trim_unicode(std::string_view text) {
  return trim_unicode_end(trim_unicode_start(text));
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) {
    // Counts every byte that is not a continuation byte, which is one per character: "aé" (61 C3
    // A9) gives 2.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  while (n > 0 && pos < text.size()) {
    next_code_point(text, &pos);
    --n;
  }
  return text.substr(0, pos);
}

std::string_view first_bytes_on_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Each sequence is checked before it is copied, so only well-formed sequences reach the output
    // unchanged.
    const std::size_t n = sequence_length(p, end);
    // One U+FFFD replaces the bad lead byte together with any continuation bytes that follow it.
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Skip the lead byte and the continuation bytes it had claimed.
      ++p;
      while (p < end && (*p & 0xC0) == 0x80) ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // A first guess at the size, since the lower-case form can be longer than the input.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), static_cast<int32_t>(text.size()), &status);
    // On overflow ICU reports the needed length in n, so the second attempt gets a buffer of
    // exactly that size; if that also fails, the input is returned as it is.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace skrivo
