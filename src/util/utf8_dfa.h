// src/util/utf8_dfa.h
//
// The one UTF-8 validator: a state machine fed one byte at a time, so a
// caller can check text in pieces (the JSON reader checks string text as it
// scans it) or whole (is_valid_utf8). Well-formed means no overlong forms,
// no surrogates and nothing above U+10FFFF. Header-only and stateless.
#pragma once

#include <cstdint>

namespace skrivo {

// UTF-8 validation as a state machine whose transitions for one byte are
// packed into one 64-bit word: each state is a shift (a multiple of 6), and
// the next state is (kRows.row[byte] >> state) & 63. One lookup and one shift
// per byte, and no branch on the kind of byte, so text that mixes one- to
// four-byte characters costs no mispredictions.
namespace utf8_dfa {
enum State : unsigned {
  kAccept = 0,    // between characters
  kReject = 6,    // an invalid sequence was seen
  kNeed1 = 12,    // one continuation byte (80..BF) to go
  kNeed2 = 18,    // two
  kNeed3 = 24,    // three
  kAfterE0 = 30,  // then A0..BF (no overlong forms), then one more
  kAfterED = 36,  // then 80..9F (no surrogates), then one more
  kAfterF0 = 42,  // then 90..BF (no overlong forms), then two more
  kAfterF4 = 48,  // then 80..8F (nothing above U+10FFFF), then two more
};

constexpr unsigned next_state(unsigned state, unsigned b) {
  const auto in = [b](unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  switch (state) {
    case kAccept:
      if (b < 0x80) return kAccept;
      if (in(0xC2, 0xDF)) return kNeed1;
      if (b == 0xE0) return kAfterE0;
      if (in(0xE1, 0xEC) || in(0xEE, 0xEF)) return kNeed2;
      if (b == 0xED) return kAfterED;
      if (b == 0xF0) return kAfterF0;
      if (in(0xF1, 0xF3)) return kNeed3;
      if (b == 0xF4) return kAfterF4;
      return kReject;
    case kNeed1:
      return in(0x80, 0xBF) ? kAccept : kReject;
    case kNeed2:
      return in(0x80, 0xBF) ? kNeed1 : kReject;
    case kNeed3:
      return in(0x80, 0xBF) ? kNeed2 : kReject;
    case kAfterE0:
      return in(0xA0, 0xBF) ? kNeed1 : kReject;
    case kAfterED:
      return in(0x80, 0x9F) ? kNeed1 : kReject;
    case kAfterF0:
      return in(0x90, 0xBF) ? kNeed2 : kReject;
    case kAfterF4:
      return in(0x80, 0x8F) ? kNeed2 : kReject;
    default:
      return kReject;
  }
}

struct Rows {
  std::uint64_t row[256];
};

constexpr Rows make_rows() {
  Rows rows{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint64_t row = 0;
    for (unsigned state = kAccept; state <= kAfterF4; state += 6) {
      row |= std::uint64_t{next_state(state, b)} << state;
    }
    rows.row[b] = row;
  }
  return rows;
}

inline constexpr Rows kRows = make_rows();

inline unsigned step(unsigned state, unsigned char b) {
  return static_cast<unsigned>(kRows.row[b] >> state) & 63;
}

// The state after the `n` bytes at p. kReject is final, so it needs no check
// between the bytes.
inline unsigned advance(unsigned state, const char* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i) state = step(state, static_cast<unsigned char>(p[i]));
  return state;
}
}  // namespace utf8_dfa

}  // namespace skrivo
