// tests/platform/json_test.cpp
#include "platform/json.h"
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace skrivo::platform {
namespace {

using Json = nlohmann::json;

// Builds `levels` opening brackets followed by as many closing ones, so 3 gives "[[[]]]", a
// document whose nesting depth is exactly `levels`.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Compact text of a document that must parse.
std::string reparsed(std::string_view text) {
  Result<Json> value = parse_json(text);
  // A failed parse becomes an "error: ..." string, so EXPECT_EQ shows the reader's message as a
  // mismatch instead of dereferencing an empty Result.
  if (!value) return "error: " + value.error();
  return to_compact_json(*value);
}

// One row of the number table: the input text, the nlohmann value type it must parse to, and the
// compact text it must be written back as.
struct NumberCase {
  const char* text;
  Json::value_t kind;
  const char* compact;
};

// The kind follows the text's form. A plain digit string is unsigned, a leading minus gives a
// signed integer, and a fraction or exponent gives a float. "-0" becomes a float because only a
// double keeps the sign of zero. Integers outside the 64-bit ranges fall back to float:
// 18446744073709551616 is one past the unsigned maximum, and -9223372036854775809 is one below the
// signed minimum. Values too small for a double underflow to a zero that keeps its sign, and
// 4.9e-324 rounds to the smallest double, written as 5e-324.
TEST(ParseJson, NumberKindFollowsTheWrittenForm) {
  const NumberCase cases[] = {
      {"5", Json::value_t::number_unsigned, "5"},
      {"0", Json::value_t::number_unsigned, "0"},
      {"-5", Json::value_t::number_integer, "-5"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"2.0", Json::value_t::number_float, "2.0"},
      {"2e0", Json::value_t::number_float, "2.0"},
      {"1E2", Json::value_t::number_float, "100.0"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e+19"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e+18"},
      {"1e20", Json::value_t::number_float, "1e+20"},
      {"1.5e-7", Json::value_t::number_float, "1.5e-07"},
      {"1e-400", Json::value_t::number_float, "0.0"},
      {"-1e-400", Json::value_t::number_float, "-0.0"},
      {"4.9e-324", Json::value_t::number_float, "5e-324"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Json> value = parse_json(c.text);
    // ASSERT ends the whole test at the first failing row, before `*value` would be read from a
    // failed Result.
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value->type(), c.kind);
    EXPECT_EQ(to_compact_json(*value), c.compact);
  }
}

// Overflow past the largest double fails the whole document rather than becoming infinity, also
// inside an array. The last case is about 1.8e316 written as 317 plain digits, with no exponent.
TEST(ParseJson, NumberBeyondTheDoubleRangeFailsTheDocument) {
  const std::string cases[] = {"1e400", "-1e400", "[1,2e309]",
                               "17976931348623158" + std::string(300, '0')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text).ok());
  }
}

// Keys come out sorted, and a repeated key replaces the earlier value whatever its type: "b":1
// then "b":2 leaves 2. The third case swaps an array for a number and a number for an object.
TEST(ParseJson, ObjectsAreSortedByNameAndTheLastDuplicateWins) {
  EXPECT_EQ(reparsed(R"({"b":1,"a":{"z":null,"y":[true,false]},"b":2})"),
            R"({"a":{"y":[true,false],"z":null},"b":2})");
  // Byte order, not locale order: upper case before lower case, "é" last.
  EXPECT_EQ(reparsed(R"({"é":1,"b":2,"B":3,"":4})"), R"({"":4,"B":3,"b":2,"é":1})");
  // A duplicate that replaces a container with a scalar and back.
  EXPECT_EQ(reparsed(R"({"a":[1,[2]],"a":3,"b":4,"b":{"c":[]}})"), R"({"a":3,"b":{"c":[]}})");
}

TEST(ParseJson, StringsDecodeEveryEscape) {
  Result<Json> value = parse_json(
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u00E9\u0000x", "\ud83d\ude00", "\uD83D\uDE00", "é😀"])");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ((*value)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*value)[1], std::string("\xc3\xa9\xc3\xa9\0x", 6));
  EXPECT_EQ((*value)[2], "\xf0\x9f\x98\x80");
  EXPECT_EQ((*value)[3], "\xf0\x9f\x98\x80");
  EXPECT_EQ((*value)[4], "\xc3\xa9\xf0\x9f\x98\x80");
}

// The text is a string_view so that inputs with embedded NUL bytes keep their full length.
struct RefusedCase {
  const char* name;
  std::string_view text;
};

TEST(ParseJson, RefusesWhatStrictJsonRefuses) {
  // In the "NUL bytes" row the literal is split before the final "0" so that it stays a separate
  // character instead of joining the preceding "\0" as an octal escape. That makes 8 bytes: {,
  // tab, }, tab, three NULs and '0'.
  const RefusedCase cases[] = {
      {"empty", ""},
      {"white space only", " \t\r\n"},
      {"byte-order mark", "\xef\xbb\xbf{}"},
      {"second value", "{} {}"},
      {"stray text after the value", "[1] x"},
      {"NUL bytes after the value", std::string_view("{\t}\t\0\0\0"
                                                     "0",
                                                     8)},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", R"({"a":1,})"},
      {"missing comma", "[1 2]"},
      {"missing colon", R"({"a" 1})"},
      {"key not a string", "{a:1}"},
      {"single quotes", "['a']"},
      {"comment", "[1 /* one */]"},
      {"leading zero", "01"},
      {"plus sign", "+1"},
      {"bare fraction", ".5"},
      {"empty fraction", "1."},
      {"empty exponent", "1e"},
      {"minus alone", "-"},
      {"NaN", "NaN"},
      {"Infinity", "-Infinity"},
      {"cut literal", "tru"},
      {"literal in wrong case", "Null"},
      {"unclosed array", "[1"},
      {"unclosed object", R"({"a":1)"},
      {"unclosed string", R"("abc)"},
      {"mismatched close", "[1}"},
      {"raw tab in string", "\"a\tb\""},
      {"raw line feed in string", "\"a\nb\""},
      {"raw NUL in string", std::string_view("\"a\0b\"", 5)},
      {"unknown escape", R"("\x41")"},
      {"short unicode escape", R"("\u12")"},
      {"upper-case U escape", R"("\U0041")"},
      {"lone high surrogate", R"("\ud800")"},
      {"high surrogate before a letter", R"("\uD800x")"},
      {"high surrogate before a non-surrogate escape", R"("\uD800\u0041")"},
      {"two high surrogates", R"("\uD800\uD800")"},
      {"lone low surrogate", R"("\uDC00")"},
      {"lone surrogate in a key", R"({"\uDC00":1})"},
      {"overlong encoding", "\"\xc0\x80\""},
      {"encoded surrogate", "\"\xed\xa0\x80\""},
      {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\""},
      {"invalid lead byte", "\"\xff\""},
      {"stray continuation byte", "\"a\x80\""},
      {"cut sequence at the end of a string", "\"\xe2\x82\""},
      {"non-ASCII outside strings", "[1,\xc3\xa9]"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> value = parse_json(c.text);
    // The streamed text is only evaluated when the expectation fails, that is when the parse
    // succeeded, so `*value` is then a real value.
    EXPECT_FALSE(value.ok()) << to_compact_json(*value);
  }
}

// Space, tab, CR and LF are accepted before, between and after tokens, and a bare string or
// literal is a whole document.
TEST(ParseJson, AcceptsWhiteSpaceAroundAndBetweenTokens) {
  EXPECT_EQ(reparsed(" \r\n\t{ \"a\" :\n[ 1 , 2 ] }\r\n "), R"({"a":[1,2]})");
  EXPECT_EQ(reparsed("\"a\""), "\"a\"");
  EXPECT_EQ(reparsed("null"), "null");
}

// The default limit accepts 127 levels and refuses 128. 126 arrays around "{}" make 127 levels and
// pass, while 127 arrays around it make 128 and fail. An explicit limit of 3 accepts 3 levels and
// refuses 4, and a limit of 0 still accepts a scalar, so only containers take a level.
TEST(ParseJson, NestingLimitCountsTheOuterValueAsTheFirstLevel) {
  EXPECT_TRUE(parse_json(nested_arrays(127)).ok());
  EXPECT_FALSE(parse_json(nested_arrays(128)).ok());
  // An empty object at the innermost level is a level of its own.
  EXPECT_TRUE(parse_json(std::string(126, '[') + "{}" + std::string(126, ']')).ok());
  EXPECT_FALSE(parse_json(std::string(127, '[') + "{}" + std::string(127, ']')).ok());
  EXPECT_TRUE(parse_json(nested_arrays(3), 3).ok());
  EXPECT_FALSE(parse_json(nested_arrays(4), 3).ok());
  EXPECT_TRUE(parse_json("7", 0).ok());
}

// With a 70-byte body, offsets 0 to 69 cover both sides of the 16- and 32-byte block edges.
TEST(ParseJson, LongStringsCrossTheWideScanCorrectly) {
  // Special bytes at every offset around the 16- and 32-byte blocks.
  for (std::size_t at = 0; at < 70; ++at) {
    SCOPED_TRACE(at);
    std::string body(70, 'x');
    std::string expected = body;
    // One 'x' becomes 4 bytes: a backslash, 'n' and the two bytes of é. The expected text gets the
    // 3 decoded bytes instead.
    body.replace(at, 1, "\\n\xc3\xa9");
    expected.replace(at, 1, "\n\xc3\xa9");
    Result<Json> value = parse_json("\"" + body + "\"");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(*value, expected);
    std::string broken = "\"" + std::string(70, 'x') + "\"";
    // The index is at + 1 because of the opening quote. A control byte (0x01) or a lone
    // continuation byte (0x80) must fail wherever it lands.
    broken[at + 1] = '\x01';
    EXPECT_FALSE(parse_json(broken).ok());
    broken[at + 1] = '\x80';
    EXPECT_FALSE(parse_json(broken).ok());
    // A lead byte, plain text, then a continuation byte: the character must
    // not be completed across the text in between.
    std::string apart = "\"" + std::string(100, 'x') + "\"";
    // Lead byte and continuation byte sit 17 bytes apart with 16 'x' between them, so the
    // continuation lands in a later block for some offsets.
    apart[at + 1] = '\xc3';
    apart[at + 18] = '\xa9';  // a block further on, for some offsets
    EXPECT_FALSE(parse_json(apart).ok());
  }
}

// Random strings made of the pieces that matter to the block scan (escapes,
// multi-byte characters, broken sequences, control bytes) at every alignment,
// read, decoded and skipped, against nlohmann's own strict reader.
TEST(ParseJson, RandomStringsAgreeWithAReferenceReader) {
  // The pieces cover escapes, valid multi-byte text, cut or invalid UTF-8 sequences, lone
  // surrogates, raw control bytes and a bare quote or backslash.
  const char* const pieces[] = {
      "a",        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "\\n",  "\\\"",   "\\\\",
      "\\/",      "\\u00e9",  "\\u20AC",  "\\ud83d\\ude00", "\\ud800", "\\udc00x", "\\x",
      "\\u12",    "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3",   "\x80",
      "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\x01",  "\t",
      "\\",       "\"",       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"};
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator gives the same texts on every run. The shift drops
  // the low 8 bits, which repeat with short periods in such a generator.
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string body;
    const std::size_t count = next() % 40;
    // Mostly well-formed pieces, so that long valid strings come up too.
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t pick = next() % 64;
      // There are 27 pieces, so picks 27 to 63 map onto the first 11 pieces through pick % 11,
      // which weights the draw toward them.
      body += pick < std::size(pieces) ? pieces[pick] : pieces[pick % 11];
    }
    // Half of them have more text after the string, so that its end is found
    // by the wide scan and not near the end of the text.
    const std::string after = round % 2 == 0 ? ",\"" + std::string(80, 'y') + "\"" : "";
    // Between 0 and 63 leading spaces shift the string's start through every alignment within a
    // block.
    const std::string text = std::string(next() % 64, ' ') + "[\"" + body + "\"" + after + "]";
    SCOPED_TRACE(text);
    // With exceptions off, nlohmann returns a discarded value on a parse error instead of
    // throwing, and that is the reference verdict.
    const Json reference = Json::parse(text, nullptr, false);
    Result<Json> value = parse_json(text);
    ASSERT_EQ(value.ok(), !reference.is_discarded()) << (value.ok() ? "" : value.error());
    if (value.ok()) {
      EXPECT_EQ(*value, reference);
    }
    // Skipping does not check surrogate pairing (see SkippingChecksSyntaxButNotSurrogates), so
    // texts holding a lone surrogate escape are left out of the skip comparison.
    const bool lone_surrogate = body.find("\\ud800") != std::string::npos ||
                                body.find("\\udc00") != std::string::npos;
    if (!lone_surrogate) {
      JsonReader reader(text);
      // A skip only counts as a success when the reader also stands at the end of the text, so
      // trailing bytes fail it.
      const bool skipped = reader.skip_value() && reader.at_end();
      EXPECT_EQ(skipped, !reference.is_discarded());
    }
  }
}

// check_value must succeed exactly when read_value succeeds, including for number range, depth
// limit, surrogates and repair mode. Each side gets a fresh reader over the same text.
TEST(JsonReader, CheckingRefusesWhatReadingRefuses) {
  const struct {
    const char* name;
    std::string text;
    bool repair;
  } cases[] = {
      {"plain", R"({"a":[1,-2,3.5,"x\n\u00e9",true,null,{}]})", false},
      {"number beyond the double range", "[1,{\"a\":1e999}]", false},
      {"tiny number reads as zero", "[1e-999]", false},
      {"nesting at the limit", nested_arrays(127), false},
      {"nesting past the limit", nested_arrays(128), false},
      {"lone surrogate", R"(["\ud800"])", false},
      {"lone surrogate in a key", R"({"\udc00":1})", false},
      {"lone surrogate, repaired", R"(["\ud800"])", true},
      {"bad escape", R"(["\x"])", false},
      {"invalid UTF-8", "[\"\xc3\"]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonReader reading(c.text, kMaxJsonDepth, c.repair);
    Json value;
    const bool read = reading.read_value(&value) && reading.at_end();
    JsonReader checking(c.text, kMaxJsonDepth, c.repair);
    EXPECT_EQ(checking.check_value() && checking.at_end(), read);
  }
}

// escaped_positions takes a 64-bit backslash mask for one block and returns the mask of escaped
// bytes. `carry` says whether the previous block ended on a pending escape. For example,
// backslashes at bits 0, 1 and 2 escape bits 1 and 3, and a run of odd length ending at bit 63
// escapes bit 0 of the next block.
TEST(EscapedPositions, AgreeWithAByteByByteWalk) {
  std::mt19937_64 random(3);
  for (int round = 0; round < 3000; ++round) {
    // Dense and sparse backslashes, so that long runs cross blocks.
    const int density = round % 4;
    std::uint64_t carry = 0;
    bool escaping = false;  // the walk: the next byte is escaped
    for (int block = 0; block < 4; ++block) {
      std::uint64_t backslash = random();
      for (int k = 0; k < density; ++k) backslash |= random();
      if (round % 7 == 0) backslash &= random();
      std::uint64_t expected = 0;
      for (int i = 0; i < 64; ++i) {
        if (escaping) expected |= std::uint64_t{1} << i;
        // A byte is escaped when the byte before it was an unescaped backslash, and an escaped
        // backslash escapes nothing.
        escaping = ((backslash >> i) & 1) != 0 && !escaping;
      }
      ASSERT_EQ(json_text::escaped_positions(backslash, &carry), expected)
          << round << " " << block << " " << std::hex << backslash;
      ASSERT_EQ(carry, escaping ? 1u : 0u) << round << " " << block;
    }
  }
}

// 100000 levels lie far past the nesting limit that reading applies, yet skipping accepts them. A
// recursive skip would have to recurse 100000 times.
TEST(JsonReader, SkipsAnyDepthWithoutRecursion) {
  const std::string deep = nested_arrays(100000);
  JsonReader arrays(deep);
  EXPECT_TRUE(arrays.skip_value()) << arrays.error();
  EXPECT_TRUE(arrays.at_end());

  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  objects += "1";
  objects += std::string(100000, '}');
  JsonReader reader(objects);
  EXPECT_TRUE(reader.skip_value()) << reader.error();
  EXPECT_TRUE(reader.at_end());
}

TEST(JsonReader, SkippingChecksSyntaxButNotSurrogates) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":[1,{"b":"\ud800"}],"c":-0.5e+3})", true},
      {"[[], {}, \"\xc3\xa9\", true, false, null]", true},
      {"[1,]", false},
      {R"({"a" 1})", false},
      {R"({"a":1,})", false},
      {R"(["\q"])", false},
      {"[\"\xc3\"]", false},
      {"[01]", false},
      {"[1e999]", true},  // syntax only: a skipped number is never converted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader reader(c.text);
    EXPECT_EQ(reader.skip_value() && reader.at_end(), c.ok) << reader.error();
  }
}

TEST(JsonReader, WalksObjectsAndArrays) {
  JsonReader reader(R"( {"k\u0065y": [1, "two"], "n": null, "b": false} )");
  ASSERT_TRUE(reader.begin_object());
  std::string_view key;
  ASSERT_EQ(reader.next_member(&key), JsonReader::Step::kItem);
  EXPECT_EQ(key, "key");
  ASSERT_TRUE(reader.begin_array());
  ASSERT_EQ(reader.next_element(), JsonReader::Step::kItem);
  JsonNumber number;
  ASSERT_TRUE(reader.read_number(&number));
  EXPECT_EQ(number.kind, JsonNumber::Kind::kUnsigned);
  EXPECT_EQ(number.unsigned_value, 1u);
  ASSERT_EQ(reader.next_element(), JsonReader::Step::kItem);
  std::string text = "old";
  ASSERT_TRUE(reader.read_string(&text));
  EXPECT_EQ(text, "two");
  ASSERT_EQ(reader.next_element(), JsonReader::Step::kEnd);
  ASSERT_EQ(reader.next_member(&key), JsonReader::Step::kItem);
  EXPECT_EQ(key, "n");
  bool flag = true;
  // read_bool on a null fails and leaves an error that contains "expected true or false".
  EXPECT_FALSE(reader.read_bool(&flag));  // a null is no boolean
  EXPECT_NE(reader.error().find("expected true or false"), std::string::npos) << reader.error();
}

// With max_depth 2, two open arrays use up the limit, so a third begin_array fails. read_value
// counts its nested levels on top of the open ones: [1] fits under one open array, but [[1]] does
// not.
TEST(JsonReader, OpenContainersCountTowardsTheNestingLimit) {
  JsonReader opened("[[[]]]", /*max_depth=*/2);
  ASSERT_TRUE(opened.begin_array());
  ASSERT_EQ(opened.next_element(), JsonReader::Step::kItem);
  ASSERT_TRUE(opened.begin_array());
  ASSERT_EQ(opened.next_element(), JsonReader::Step::kItem);
  EXPECT_FALSE(opened.begin_array());
  JsonReader objects(R"({"a":{"b":{}}})", 2);
  std::string_view key;
  ASSERT_TRUE(objects.begin_object());
  ASSERT_EQ(objects.next_member(&key), JsonReader::Step::kItem);
  ASSERT_TRUE(objects.begin_object());
  ASSERT_EQ(objects.next_member(&key), JsonReader::Step::kItem);
  EXPECT_FALSE(objects.begin_object());

  JsonReader fits("[[1]]", 2);
  ASSERT_TRUE(fits.begin_array());
  ASSERT_EQ(fits.next_element(), JsonReader::Step::kItem);
  Json value;
  EXPECT_TRUE(fits.read_value(&value));
  JsonReader deeper("[[[1]]]", 2);
  ASSERT_TRUE(deeper.begin_array());
  ASSERT_EQ(deeper.next_element(), JsonReader::Step::kItem);
  EXPECT_FALSE(deeper.read_value(&value));
  // Closing a container gives its level back.
  JsonReader siblings(R"({"a":{},"b":{"c":[]}})", 3);
  ASSERT_TRUE(siblings.begin_object());
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(siblings.next_member(&key), JsonReader::Step::kItem);
    ASSERT_TRUE(siblings.begin_object());
    if (i == 1) {
      ASSERT_EQ(siblings.next_member(&key), JsonReader::Step::kItem);
      EXPECT_TRUE(siblings.read_value(&value)) << siblings.error();
    }
    ASSERT_EQ(siblings.next_member(&key), JsonReader::Step::kEnd);
  }
  EXPECT_EQ(siblings.next_member(&key), JsonReader::Step::kEnd);
  EXPECT_TRUE(siblings.at_end());
}

// In repair mode each lone surrogate becomes U+FFFD and the text after it is kept, including a
// valid pair or plain escape that follows. The strict reader refuses the same text.
TEST(JsonReader, RepairModeReadsLoneSurrogatesAsReplacementCharacters) {
  const std::string_view text =
      R"(["\ud800x", "\uDC00\udc00", "\uD800\uD83D\uDE00", "\uD800\u0041"])";
  JsonReader strict(text);
  Json value;
  EXPECT_FALSE(strict.read_value(&value));
  JsonReader lenient(text, kMaxJsonDepth, /*repair_lone_surrogates=*/true);
  ASSERT_TRUE(lenient.read_value(&value)) << lenient.error();
  EXPECT_EQ(value, Json::parse(R"(["\ufffdx", "\ufffd\ufffd", "\ufffd\ud83d\ude00", "\ufffdA"])"));
}

TEST(JsonReader, ErrorNamesTheFaultAndItsOffset) {
  Result<Json> value = parse_json("[1, 2 x]");
  ASSERT_FALSE(value.ok());
  // Offsets count from 0, so byte 6 is the 'x' in "[1, 2 x]".
  EXPECT_EQ(value.error(), "expected ',' or ']' at byte 6");
}

// Both writers sort keys. The pretty form indents by two spaces and puts ": " after keys, and
// empty containers stay "[]" and "{}". Non-ASCII text is written raw, and NaN and infinity are
// written as null.
TEST(JsonWriters, CompactAndPrettyForms) {
  const Json value = Json::parse(R"({"b":[1,2.5,{}],"a":{"x":[]},"c":"é\n"})");
  EXPECT_EQ(to_compact_json(value), "{\"a\":{\"x\":[]},\"b\":[1,2.5,{}],\"c\":\"é\\n\"}");
  EXPECT_EQ(to_pretty_json(value),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": \"é\\n\"\n"
            "}");
  EXPECT_EQ(to_compact_json(Json(std::nan(""))), "null");
  EXPECT_EQ(to_compact_json(Json(HUGE_VAL)), "null");
}

// Covers -0, very large and very small doubles, the 64-bit extremes, 0.1 and control characters.
// Reading the compact text back must give an equal value and the same text again.
TEST(JsonWriters, CompactTextReadsBackToTheSameValue) {
  const char* text =
      R"({"a":[-0,1e300,5e-324,18446744073709551615,-9223372036854775808,0.1],"b":"\u0001\u007f"})";
  Result<Json> value = parse_json(text);
  ASSERT_TRUE(value.ok());
  Result<Json> again = parse_json(to_compact_json(*value));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *value);
  EXPECT_EQ(to_compact_json(*again), to_compact_json(*value));
}

TEST(AppendJsonString, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string_view text;
    const char* literal;
  } cases[] = {
      {"plain", R"("plain")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é😀", "\"é😀\""},
      {"a long run of text without anything to escape, then one\"",
       "\"a long run of text without anything to escape, then one\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string out = "prefix:";
    append_json_string(&out, c.text);
    EXPECT_EQ(out, std::string("prefix:") + c.literal);
    // The same text as nlohmann writes it.
    EXPECT_EQ(out.substr(7), Json(std::string(c.text)).dump());
  }
}

}  // namespace
}  // namespace skrivo::platform
