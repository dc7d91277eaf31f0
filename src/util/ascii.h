// src/util/ascii.h
//
// ASCII character tests and case folding, for texts of protocols and formats
// that define them over ASCII only: other bytes (UTF-8 included) pass through
// and test false.
#pragma once

#include <string>
#include <string_view>

namespace skrivo {

// '0' to '9'.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` with 'A' to 'Z' lowered; every other byte unchanged.
inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace skrivo
