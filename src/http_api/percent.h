// src/http_api/percent.h
//
// percent_decode: undoes the %XX escapes of a URL path or query part, byte
// for byte (the result need not be UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace skrivo::http_api {

// What a '+' stands for: itself in a path, a space in a query string.
enum class Plus { kItself, kSpace };

// "%41" becomes "A"; a '%' without two hex digits stays as it is.
inline std::string percent_decode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus == Plus::kSpace) {
      out.push_back(' ');
      continue;
    }
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = ascii_hex_value(text[i + 1]);
      const int low = ascii_hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace skrivo::http_api
