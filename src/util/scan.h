// src/util/scan.h
//
// read_digits: reads a fixed-width decimal field of fixed-shape text such as
// a time stamp.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/ascii.h"

namespace skrivo {

// Reads exactly `count` ASCII digits (never other scripts' digits) at
// text[*pos] into *out and moves *pos past them; false, with *pos and *out
// unchanged, when any is missing or something else.
inline bool read_digits(std::string_view text, std::size_t* pos, std::size_t count, int* out) {
  if (*pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[*pos + i];
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  *pos += count;
  *out = value;
  return true;
}

}  // namespace skrivo
