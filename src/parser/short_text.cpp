/*
 * Keeps a text in 24 bytes: up to 22 bytes in place with the size in the tag byte, or a heap
 * block's address and size, copied in and out through the Large layout with memcpy, with the tag
 * set to kLarge. A move copies the 24 bytes and sets the source's tag to 0, so only the new owner
 * frees the block.
 */
#include "parser/short_text.h"

#include <cstring>
#include <ostream>

namespace skrivo::parser {

namespace {

struct Large {
  char* data;
  std::size_t size;
};

}  // namespace

ShortText::ShortText(ShortText&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // A tag of 0 leaves the source an empty small text, so its destructor frees nothing.
  other.bytes_[kTag] = 0;
}

ShortText& ShortText::operator=(const ShortText& other) {
  if (this != &other) *this = other.view();
  return *this;
}

ShortText& ShortText::operator=(ShortText&& other) noexcept {
  if (this == &other) return *this;
  release();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  other.bytes_[kTag] = 0;
  return *this;
}

ShortText& ShortText::operator=(std::string_view text) {
  // The text may point into this one's own heap block.
  ShortText copy;
  copy.assign(text);
  // Moving the copy in releases this one's old block only after the text has been copied out of
  // it.
  return *this = std::move(copy);
}

std::string_view ShortText::view() const {
  if (!is_large()) return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
  Large large;
  std::memcpy(&large, bytes_, sizeof large);
  return std::string_view(large.data, large.size);
}

void ShortText::assign(std::string_view text) {
  if (text.size() <= kSmall) {
    // An empty view may have no bytes at all to copy from.
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[kTag] = static_cast<char>(text.size());
    return;
  }
  const Large large{new char[text.size()], text.size()};
  std::memcpy(large.data, text.data(), text.size());
  std::memcpy(bytes_, &large, sizeof large);
  // kLarge (0xff) lies above any small size (at most 22), so is_large tells the two layouts apart.
  bytes_[kTag] = static_cast<char>(kLarge);
}

void ShortText::release() {
  if (is_large()) {
    Large large;
    std::memcpy(&large, bytes_, sizeof large);
    delete[] large.data;
  }
  // Resetting the tag means a later release or view does not reach the freed block.
  bytes_[kTag] = 0;
}

std::ostream& operator<<(std::ostream& out, const ShortText& text) { return out << text.view(); }

}  // namespace skrivo::parser
