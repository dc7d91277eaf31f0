// src/platform/json_text.h
//
// Byte-level helpers of the JSON reader and writers (and of the transcript
// line repair, which looks at escapes without reading JSON): hexadecimal
// digits, escapes, UTF-8 encoding, and the wide scans for the bytes that end
// a run of plain string text; UTF-8 validation is util/utf8_dfa.h. Internal
// to the readers; not a general-purpose interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/ascii.h"
#include "util/utf8_dfa.h"

#if defined(__SSE2__) && !defined(SKRIVO_JSON_SCALAR)
#include <emmintrin.h>
#define SKRIVO_JSON_SSE2 1
#endif

namespace skrivo::platform::json_text {

// A table rather than a switch: tool outputs hold an escape every few dozen
// bytes, and a jump through a switch mispredicts on each change of letter.
struct SimpleEscapes {
  char value[256] = {};
  constexpr SimpleEscapes() {
    value[static_cast<unsigned char>('"')] = '"';
    value[static_cast<unsigned char>('\\')] = '\\';
    value[static_cast<unsigned char>('/')] = '/';
    value[static_cast<unsigned char>('b')] = '\b';
    value[static_cast<unsigned char>('f')] = '\f';
    value[static_cast<unsigned char>('n')] = '\n';
    value[static_cast<unsigned char>('r')] = '\r';
    value[static_cast<unsigned char>('t')] = '\t';
  }
};
inline constexpr SimpleEscapes kSimpleEscapes;

// The character that the two-character escape "\\<c>" stands for, or 0 when
// there is none (a \u escape or an invalid one).
inline char simple_escape_value(char c) {
  return kSimpleEscapes.value[static_cast<unsigned char>(c)];
}

// The four hexadecimal digits at p (upper or lower case). REQUIRES: 4 bytes.
inline bool read_hex4(const char* p, unsigned* value) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = ascii_hex_value(p[i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *value = v;
  return true;
}

inline void append_code_point(unsigned cp, std::string* out) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out->append(buf, n);
}

// The first byte at or after p that a string scan has to look at: '"', '\',
// a control character or a non-ASCII byte; `end` when there is none.
inline const char* find_string_special(const char* p, const char* end) {
#if SKRIVO_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // A signed comparison with 0x20 catches control characters and, since bytes
  // from 0x80 up are negative, every non-ASCII byte in the same instruction.
  const __m128i space = _mm_set1_epi8(0x20);
  auto special_mask = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  while (end - p >= 32) {
    const unsigned mask = special_mask(p) | (special_mask(p + 16) << 16);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
  if (end - p >= 16) {
    const unsigned mask = special_mask(p);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// Where the bytes of a 64-byte block that a string scan stops at lie: bit i
// stands for byte i.
struct StringMasks {
  std::uint64_t quote;      // '"'
  std::uint64_t backslash;  // '\'
  std::uint64_t control;    // below 0x20
  std::uint64_t high;       // 0x80 and up
};

constexpr std::size_t kStringBlock = 64;

// The bytes of a block that a backslash escapes, from the block's backslash
// mask: in a run of backslashes each odd one escapes the byte after it.
// `*carry` is 1 when the block's first byte is escaped from the block
// before, and is set likewise for the next block. Branch-free: a run's
// parity is read off the carry of an addition that runs through it.
inline std::uint64_t escaped_positions(std::uint64_t backslash, std::uint64_t* carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  backslash &= ~*carry;  // an escaped backslash escapes nothing
  const std::uint64_t follows = (backslash << 1) | *carry;
  const std::uint64_t odd_starts = backslash & ~kEven & ~follows;
  std::uint64_t even_runs;
  *carry = __builtin_add_overflow(odd_starts, backslash, &even_runs) ? 1 : 0;
  return (kEven ^ (even_runs << 1)) & follows;
}

// REQUIRES: 64 readable bytes at p.
inline StringMasks string_masks(const char* p) {
  StringMasks m{0, 0, 0, 0};
#if SKRIVO_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = [](__m128i hit) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)));
    };
    const int shift = 16 * k;
    m.quote |= bits(_mm_cmpeq_epi8(v, quote)) << shift;
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash)) << shift;
    // v <= 0x1F (unsigned) exactly when max(v, 0x1F) == 0x1F.
    m.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control)) << shift;
    m.high |= bits(v) << shift;
  }
#else
  for (std::size_t i = 0; i < kStringBlock; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c < 0x20) m.control |= bit;
    if (c >= 0x80) m.high |= bit;
  }
#endif
  return m;
}

// The bytes of a block that may follow a backslash: those of the two-byte
// escapes, and 'u'.
struct EscapeMasks {
  std::uint64_t simple;
  std::uint64_t unicode;
};

inline EscapeMasks escape_masks(const char* p) {
  EscapeMasks e{0, 0};
#if SKRIVO_JSON_SSE2
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i simple = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('/'), is('b'))),
        _mm_or_si128(_mm_or_si128(is('f'), is('n')), _mm_or_si128(is('r'), is('t'))));
    const auto bits = [](__m128i hit) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)));
    };
    e.simple |= bits(simple) << (16 * k);
    e.unicode |= bits(is('u')) << (16 * k);
  }
#else
  for (std::size_t i = 0; i < kStringBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (simple_escape_value(p[i]) != 0) e.simple |= bit;
    if (p[i] == 'u') e.unicode |= bit;
  }
#endif
  return e;
}

// The masks of the `n` bytes at p (n < 64); the bytes past them read as
// control characters, so that a scan stops there.
inline StringMasks string_masks_tail(const char* p, std::size_t n) {
  char block[kStringBlock] = {};
  std::memcpy(block, p, n);
  return string_masks(block);
}

// The first byte at or after p that a JSON string literal must escape.
inline const char* find_escape_needed(const char* p, const char* end) {
#if SKRIVO_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // v <= 0x1F (unsigned) exactly when max(v, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

}  // namespace skrivo::platform::json_text
