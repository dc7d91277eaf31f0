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

// 'A' to 'Z' and 'a' to 'z'.
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter or a digit.
inline bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int ascii_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_ascii_hex_digit(char c) { return ascii_hex_value(c) >= 0; }

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Blank, tab, line feed, carriage return: JSON's white space.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blank or tab: the white space inside HTTP header values.
inline bool is_ascii_blank(char c) { return c == ' ' || c == '\t'; }

// `text` without blanks and tabs at both ends; the view points into `text`.
inline std::string_view trim_ascii_blanks(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  return text;
}

// `text` with 'A' to 'Z' lowered; every other byte unchanged.
inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace skrivo
