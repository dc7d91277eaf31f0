/*
 * Checks contains_text against fixed edge cases and against std::string::find on thousands of
 * random texts. The fixed cases put the part at the start, at the end, overlapping, or cut off,
 * with a 40-byte filler placing the match well into the text.
 */
#include "util/find_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace skrivo {
namespace {

TEST(ContainsText, FindsThePartAtEveryPlaceAndLength) {
  struct Case {
    const char* name;
    std::string text, part;
    bool found;
  };
  const std::string filler(40, 'r');
  // An empty part is found in any text, as with find; "cut by the end" drops the last byte, so
  // only a prefix of the part fits.
  const Case cases[] = {
      {"empty part", "abc", "", true},
      {"empty text", "", "a", false},
      {"part longer than text", "ab", "abc", false},
      {"one byte", filler + "x", "x", true},
      {"two bytes at the very end", filler + "xy", "xy", true},
      {"whole text", "running", "running", true},
      {"first and last match, middle differs", filler + "rxnning", "running", false},
      {"overlapping start", "rrunning in background", "running in background", true},
      {"cut by the end", filler + "running in backgroun", "running in background", false},
      {"ending the last full block", std::string(9, '.') + "running", "running", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contains_text(c.text, c.part), c.found);
  }
}

TEST(ContainsText, AgreesWithFindOnRandomTexts) {
  // A small alphabet, so that first and last bytes match often.
  std::mt19937 random(7);
  const auto make = [&](std::size_t size) {
    std::string s(size, ' ');
    for (char& c : s) c = "abc"[random() % 3];
    return s;
  };
  // Seed 7 makes every run see the same 4000 pairs: texts of 0 to 69 bytes and parts of 1 to 6
  // bytes, so some parts are longer than their texts.
  for (int round = 0; round < 4000; ++round) {
    const std::string text = make(random() % 70);
    const std::string part = make(1 + random() % 6);
    SCOPED_TRACE(text + " / " + part);
    ASSERT_EQ(contains_text(text, part), text.find(part) != std::string::npos);
  }
}

}  // namespace
}  // namespace skrivo
