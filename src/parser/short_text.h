// src/parser/short_text.h
//
// ShortText: a text of a record that is short almost always (a time stamp, a
// model label, a stop reason), kept in place up to 22 bytes; a longer one
// goes to a heap block of its own. 24 bytes, where a std::string takes 32 and
// a heap block besides for anything over 15 bytes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>

namespace skrivo::parser {

class ShortText {
 public:
  ShortText() { bytes_[kTag] = 0; }
  ShortText(std::string_view text) { assign(text); }  // NOLINT: a text stands in for it
  ShortText(const char* text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const ShortText& other) : ShortText(other.view()) {}
  ShortText(ShortText&& other) noexcept;
  ShortText& operator=(const ShortText& other);
  ShortText& operator=(ShortText&& other) noexcept;
  ShortText& operator=(std::string_view text);
  ShortText& operator=(const char* text) { return *this = std::string_view(text); }
  ~ShortText() { release(); }

  std::string_view view() const;
  operator std::string_view() const { return view(); }  // NOLINT: read as a text
  bool empty() const { return view().empty(); }
  std::size_t size() const { return view().size(); }
  void clear() { *this = std::string_view(); }

  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }

 private:
  static constexpr std::size_t kSmall = 22;
  static constexpr std::size_t kTag = 23;  // the small size, or kLarge
  static constexpr unsigned char kLarge = 0xff;

  bool is_large() const { return static_cast<unsigned char>(bytes_[kTag]) == kLarge; }
  void assign(std::string_view text);
  void release();

  // A small text in place, its size in the last byte; or a heap block's
  // address and size in the first sixteen, kLarge in the last.
  alignas(void*) char bytes_[24];
};

static_assert(sizeof(ShortText) == 24);

// Prints the text (for test failure messages).
std::ostream& operator<<(std::ostream& out, const ShortText& text);

}  // namespace skrivo::parser
