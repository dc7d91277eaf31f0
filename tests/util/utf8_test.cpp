/*
 * Tests the UTF-8 helpers: validity on well-formed, overlong, surrogate, out-of-range and
 * truncated input; trimming by the White_Space property; counting and cutting by characters; lossy
 * repair with U+FFFD; full lowercase mapping; and encode-decode round trips.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace skrivo {
namespace {

struct ValidCase {
  const char* name;
  std::string text;
  bool valid;
};

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  // Each invalid case breaks one rule: C0 AF and E0 80 AF encode a slash with too many bytes, ED
  // A0 80 is U+D800, and F4 90 80 80 is U+110000.
  const ValidCase cases[] = {
      {"empty", "", true},
      {"ascii longer than a word", "abcdefghijklmnopqrstuvwxyz", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "abc\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at the end", "abcdefgh\xE2\x82", false},
      {"invalid after eight ascii bytes", "abcdefgh\xFF", false},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(TrimUnicode, RemovesWhiteSpacePropertyOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b \n", "a b"},
      {"\r\n\t\v\fx\x0B", "x"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},            // no-break space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // zero-width space is not White_Space
      {"\xC2\x85x\xE2\x80\xA8", "x"},             // NEL, line separator
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode(c.in), c.out);
  }
  EXPECT_EQ(trim_unicode_end(" a "), " a");
  EXPECT_EQ(trim_unicode_start(" a "), "a ");
}

TEST(CharCounting, CountsAndCutsByCharacters) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(count_chars(text), 5u);
  EXPECT_EQ(first_chars(text, 3), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(first_chars(text, 99), text);
  // first_bytes_on_boundary takes at most n bytes and backs off to a character start: "a" plus é
  // is 3 bytes, and 4 would split the 3-byte euro sign, so both calls give those 3 bytes.
  EXPECT_EQ(first_bytes_on_boundary(text, 3), "a\xC3\xA9");
  EXPECT_EQ(first_bytes_on_boundary(text, 4), "a\xC3\xA9");  // inside the euro sign
  EXPECT_EQ(first_bytes_on_boundary(text, 100), text);
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  // The literal is split so that \xFF is not read together with the hex digit b; each bad byte
  // becomes EF BF BD, the UTF-8 of U+FFFD.
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8(lossy_utf8("\xC0\xAF\xED\xA0\x80x")));
}

TEST(UnicodeLower, UsesFullMapping) {
  EXPECT_EQ(unicode_lower("ABC"), "abc");
  EXPECT_EQ(unicode_lower("\xC3\x89" "CHEC"), "\xC3\xA9" "chec");  // ÉCHEC
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");             // İ -> i + combining dot
  EXPECT_EQ(unicode_lower(""), "");
}

TEST(Utf8Codec, RoundTripsCodePoints) {
  for (const char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(c, &s);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, &pos), c);
    EXPECT_EQ(pos, s.size());
  }
}

}  // namespace
}  // namespace skrivo
