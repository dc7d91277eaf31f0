// src/util/utf8.h
//
// UTF-8 text operations that every module needs: validation, trimming of
// Unicode white space, counting and cutting by characters, lossy conversion
// of file names, and full Unicode lower-casing. All functions are pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skrivo {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at both ends (or only one end). The view
// points into `text`. REQUIRES: `text` is valid UTF-8.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);

// Decodes the code point at `text[*pos]` and advances *pos past it.
// REQUIRES: valid UTF-8 and *pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t* pos);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(char32_t c, std::string* out);

// Number of characters (code points) in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// The first `n` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t n);

// The longest beginning of `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view first_bytes_on_boundary(std::string_view text, std::size_t max_bytes);

// Any bytes as text: each invalid sequence becomes U+FFFD. For file names,
// which are bytes on this system, when they are shown or compared.
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-case mapping of valid UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace skrivo
