/*
 * Checks the compiled regular expressions that pick tags, teammate attributes and team protocol
 * messages out of transcript text, along with the helpers around them. Each pattern comes from an
 * accessor that hands out one shared compiled RE2. with_unicode_classes rewrites \s and \d
 * escapes, and attribute runs before \b, into Unicode classes. Most tests pass a table to
 * check_group_cases, which asks re_search whether a match exists and first_group what group 1
 * captured, so every row fixes both. re_replace_all, is_local_command_output and the two
 * tag-removal lists are checked on their own.
 */
#include "parser/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skrivo::parser {
namespace {

using namespace std::string_view_literals;

// A row of a pattern table: the text, and group 1 of the first match
// (nothing when the pattern must not match).
struct GroupCase {
  const char* name;
  std::string_view text;
  // nullopt means the pattern must not match at all. An empty string_view means it must match with
  // group 1 empty, as in the empty-tag rows.
  std::optional<std::string_view> group;
};

// A pattern that matches but captures the wrong text still fails, because first_group must return
// exactly the expected group.
void check_group_cases(const RE2& re, const std::vector<GroupCase>& cases) {
  // ASSERT ends the table at once when the pattern failed to compile, instead of failing every
  // row.
  ASSERT_TRUE(re.ok()) << re.error();
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(re_search(re, c.text), c.group.has_value());
    EXPECT_EQ(first_group(re, c.text), c.group);
  }
}

// For patterns checked only for match or no match, such as those without a capturing group.
struct MatchCase {
  const char* name;
  std::string_view text;
  bool matches;
};

// Each accessor's pattern must compile and have the listed number of capturing groups. The
// tag-removal list entries have none; they are used whole by re_replace_all below.
TEST(PatternFamily, EveryPatternCompilesWithItsGroups) {
  struct Pattern {
    const char* name;
    const RE2& re;
    int groups;
  };
  const Pattern patterns[] = {
      {"COMMAND_NAME_RE", command_name_re(), 1},
      {"COMMAND_ARGS_RE", command_args_re(), 1},
      {"LOCAL_COMMAND_STDOUT_RE", local_command_stdout_re(), 1},
      {"LOCAL_COMMAND_STDERR_RE", local_command_stderr_re(), 1},
      {"BASH_STDOUT_RE", bash_stdout_re(), 1},
      {"BASH_STDERR_RE", bash_stderr_re(), 1},
      {"BASH_INPUT_RE", bash_input_re(), 1},
      {"SUMMARY_TAG_RE", summary_tag_re(), 1},
      {"STATUS_TAG_RE", status_tag_re(), 1},
      {"TEAMMATE_MESSAGE_START_RE", teammate_message_start_re(), 0},
      {"TEAMMATE_ID_RE", teammate_id_re(), 1},
      {"TEAMMATE_MESSAGE_BODY_RE", teammate_message_body_re(), 1},
      {"TEAMMATE_SUMMARY_RE", teammate_summary_re(), 1},
      {"TEAMMATE_COLOR_RE", teammate_color_re(), 1},
      {"TEAM_PROTOCOL_TYPE_RE", team_protocol_type_re(), 1},
      {"FULL_OUTPUT_PATH_RE", full_output_path_re(), 1},
      {"IGNORED_WRAPPER_RES[0]", *ignored_wrapper_res()[0], 0},
      {"IGNORED_WRAPPER_RES[1]", *ignored_wrapper_res()[1], 0},
      {"COMMAND_TAG_RES[0]", *command_tag_res()[0], 0},
      {"COMMAND_TAG_RES[1]", *command_tag_res()[1], 0},
      {"COMMAND_TAG_RES[2]", *command_tag_res()[2], 0},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(p.re.ok()) << p.re.error();
    EXPECT_EQ(p.re.NumberOfCapturingGroups(), p.groups);
  }
  // Later calls hand out the same compiled pattern.
  EXPECT_EQ(&command_name_re(), &command_name_re());
  // The lists are compared by address too, so every call returns the same object.
  EXPECT_EQ(&ignored_wrapper_res(), &ignored_wrapper_res());
}

TEST(WithUnicodeClasses, RewritesOnlyRealEscapes) {
  // The exact expansions expected. space is tab, line feed, \x0B, form feed, carriage return,
  // \x{85} and the Z category. word_end requires the run's last character to be neither a letter,
  // mark, decimal digit, letter number or connector punctuation, nor the zero-width non-joiner or
  // joiner.
  const std::string space = R"([\t\n\x0B\f\r\x{85}\p{Z}])";
  const std::string space_members = R"(\t\n\x0B\f\r\x{85}\p{Z})";
  const std::string word_end = R"([^>]*[^>\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])";
  struct Case {
    const char* name;
    std::string pattern;
    std::string expected;
  };
  // Escapes are tracked pair by pair: in \\\s the first two backslashes are one escaped backslash,
  // left alone, and the third starts \s, which is rewritten. Inside a class, \s becomes the bare
  // members, not a nested class. A ] right after [ is a literal member, so the class does not end
  // there. A lone trailing backslash passes unchanged.
  const Case cases[] = {
      {"space", R"(a\s+b)", "a" + space + "+b"},
      {"digit", R"(\d{4})", R"(\p{Nd}{4})"},
      {"escaped backslash then s", R"(\\s)", R"(\\s)"},
      {"escaped backslash then space class", R"(\\\s)", R"(\\)" + space},
      {"space inside a class", R"([\s,])", "[" + space_members + ",]"},
      {"space inside a negated class", R"([^\s])", "[^" + space_members + "]"},
      {"bracket first in a class", R"([]\s]x\s)", "[]" + space_members + "]x" + space},
      {"escaped bracket in a class", R"([\]\s]\s)", R"([\])" + space_members + "]" + space},
      {"named class in a class", R"([[:alpha:]\s]\s)", "[[:alpha:]" + space_members + "]" + space},
      {"attribute run before a boundary", R"(<t[^>]*\bcolor=)", "<t" + word_end + "color="},
      {"escaped bracket is no attribute run", R"(\[^>]*\b)", R"(\[^>]*\b)"},
      {"other escapes pass", R"(\b\S\w\D\{\.)", R"(\b\S\w\D\{\.)"},
      {"trailing backslash", "a\\", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_unicode_classes(c.pattern), c.expected);
  }
}

// Compiles the rewritten ^\s$ and checks it against whole one-character texts. The listed
// white-space characters, including the no-break spaces, match. U+200B, U+180E and U+FEFF, which
// are not white space in Unicode, do not.
TEST(WithUnicodeClasses, SpaceIsExactlyUnicodeWhiteSpace) {
  const RE2 space(with_unicode_classes(R"(^\s$)"));
  ASSERT_TRUE(space.ok());
  const std::string_view spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",
                                     "\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028",
                                     "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::string_view s : spaces) EXPECT_TRUE(re_search(space, s)) << s;
  const std::string_view others[] = {"\u200b", "\u180e", "\ufeff", "x", "_"};
  for (std::string_view s : others) EXPECT_FALSE(re_search(space, s)) << s;

  // \d becomes \p{Nd}, so decimal digits of other scripts match and letter numbers do not.
  const RE2 digit(with_unicode_classes(R"(^\d$)"));
  ASSERT_TRUE(digit.ok());
  EXPECT_TRUE(re_search(digit, "7"));
  EXPECT_TRUE(re_search(digit, "\u0663"));   // Arabic-Indic three
  EXPECT_FALSE(re_search(digit, "\u2167"));  // Roman numeral eight, a letter number
}

// Group 1 is the name after the slash. It needs at least one character, may span lines and may
// hold non-ASCII letters; the tags are matched case-sensitively.
TEST(CommandNameRe, NeedsASlashAndAName) {
  check_group_cases(
      command_name_re(),
      {
          {"slash and name", "<command-name>/init</command-name>", "init"},
          {"inside other text", "x <command-name>/r\u00e9</command-name> y", "r\u00e9"},
          {"name across lines", "<command-name>/a\nb</command-name>", "a\nb"},
          {"no slash", "<command-name>init</command-name>", std::nullopt},
          {"slash alone", "<command-name>/</command-name>", std::nullopt},
          {"capitals", "<COMMAND-NAME>/init</COMMAND-NAME>", std::nullopt},
      });
}

// Empty arguments still match, giving an empty group rather than none. A body holding another tag
// does not match, and the tags are case-sensitive.
TEST(CommandArgsRe, MatchesEmptyArguments) {
  check_group_cases(command_args_re(),
                    {
                        {"arguments", "<command-args> src </command-args>", " src "},
                        {"empty", "<command-args></command-args>", ""},
                        {"across lines", "<command-args>a\nb</command-args>", "a\nb"},
                        {"tag inside", "<command-args>a<b></command-args>", std::nullopt},
                        {"capitals", "<Command-Args>x</Command-Args>", std::nullopt},
                    });
}

// The seven case-insensitive tag pairs behave alike.
TEST(TagPairPatterns, MatchAnyCaseAcrossLinesUpToTheFirstClosingTag) {
  struct Tag {
    const char* tag;
    const RE2& re;
  };
  const Tag tags[] = {
      {"local-command-stdout", local_command_stdout_re()},
      {"local-command-stderr", local_command_stderr_re()},
      {"bash-stdout", bash_stdout_re()},
      {"bash-stderr", bash_stderr_re()},
      {"bash-input", bash_input_re()},
      {"summary", summary_tag_re()},
      {"status", status_tag_re()},
  };
  // Builds eight texts per tag from its opening and closing forms, so all seven patterns face the
  // same rows.
  for (const Tag& t : tags) {
    SCOPED_TRACE(t.tag);
    const std::string open = std::string("<").append(t.tag).append(">");
    const std::string close = std::string("</").append(t.tag).append(">");
    std::string upper_open = open, upper_close = close;
    // std::toupper gets the char cast to unsigned char, since passing a negative char value to it
    // is undefined.
    for (char& ch : upper_open)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : upper_close)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string plain = "before " + open + " body " + close + " after";
    const std::string capitals = upper_open + "x" + upper_close;
    const std::string mixed = upper_open + "x" + close;
    // lines keeps \r\n and \n inside the group. first_close shows the body ends at the first
    // closing tag, not the last. mixed shows each tag's case is ignored on its own.
    const std::string lines = open + "a\r\nb\n" + close;
    const std::string first_close = open + "a" + close + "b" + close;
    const std::string empty = open + close;
    const std::string unclosed = open + "body";
    const std::string no_open = "body" + close;
    check_group_cases(t.re, {
                                {"plain", plain, " body "},
                                {"capitals", capitals, "x"},
                                {"mixed case", mixed, "x"},
                                {"across lines", lines, "a\r\nb\n"},
                                {"first closing tag", first_close, "a"},
                                {"empty", empty, ""},
                                {"unclosed", unclosed, std::nullopt},
                                {"no opening tag", no_open, std::nullopt},
                            });
  }
}

// The closing tag here is in capitals, so folding applies to each tag on its own.
TEST(SummaryTagRe, FoldsCaseByUnicodeRules) {
  // U+017F LATIN SMALL LETTER LONG S folds to "s".
  check_group_cases(summary_tag_re(), {{"long s", "<\u017fummary>x</SUMMARY>", "x"}});
}

// Anchored to the start of the whole text, not of any line. At least one Unicode white-space
// character must separate the tag name from teammate_id, which must come first and have a
// non-empty value.
TEST(TeammateMessageStartRe, MatchesOnlyAnOpeningTagWithAnIdAtTheStart) {
  const MatchCase cases[] = {
      {"space", R"(<teammate-message teammate_id="a1">hi)", true},
      {"no-break space", "<teammate-message\u00a0teammate_id=\"a1\">", true},
      {"ideographic space", "<teammate-message\u3000teammate_id=\"a1\">", true},
      {"line feed and tab", "<teammate-message\n\tteammate_id=\"a1\">", true},
      {"no space", R"(<teammate-messageteammate_id="a1">)", false},
      {"empty id", R"(<teammate-message teammate_id="">)", false},
      {"other attribute first", R"(<teammate-message color="red" teammate_id="a1">)", false},
      {"leading blank", R"( <teammate-message teammate_id="a1">)", false},
      {"second line", "x\n<teammate-message teammate_id=\"a1\">", false},
      {"capitals", R"(<Teammate-Message teammate_id="a1">)", false},
  };
  ASSERT_TRUE(teammate_message_start_re().ok());
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This pattern has no group, so it is checked for a match only. re_search and a plain
    // RE2::PartialMatch must agree on every row.
    EXPECT_EQ(re_search(teammate_message_start_re(), c.text), c.matches);
    EXPECT_EQ(RE2::PartialMatch(c.text, teammate_message_start_re()), c.matches);
  }
}

// No tag is needed. The first teammate_id wins over later ones, its value keeps its blanks, and an
// empty value gives no match.
TEST(TeammateIdRe, FindsTheFirstAttributeAnywhere) {
  check_group_cases(teammate_id_re(),
                    {
                        {"in a tag", R"(<teammate-message teammate_id="a1">)", "a1"},
                        {"loose", R"(from teammate_id=" a b " then teammate_id="c")", " a b "},
                        {"empty", R"(teammate_id="")", std::nullopt},
                        {"capitals", R"(TEAMMATE_ID="a")", std::nullopt},
                    });
}

// Attributes may span lines or be absent. Group 1 is the body up to the first closing tag, and an
// unclosed pair or capitalised tags give no match.
TEST(TeammateMessageBodyRe, TakesTheBodyOfTheFirstPair) {
  check_group_cases(
      teammate_message_body_re(),
      {
          {"attributes",
           "<teammate-message teammate_id=\"a\" color=\"red\">\nhi\n</teammate-message>", "\nhi\n"},
          {"no attributes", "<teammate-message>x</teammate-message>", "x"},
          {"attributes across lines", "<teammate-message\nteammate_id=\"a\">x</teammate-message>",
           "x"},
          {"first closing tag",
           "<teammate-message>a</teammate-message><teammate-message>b</teammate-message>", "a"},
          {"unclosed", "<teammate-message teammate_id=\"a\">hi", std::nullopt},
          {"capitals", "<TEAMMATE-MESSAGE>x</TEAMMATE-MESSAGE>", std::nullopt},
      });
}

// summary must lie inside the opening tag, before its >. It needs a Unicode non-word character
// before it: a hyphen, line feed or no-break space will do. A letter, combining mark, decimal
// digit, the joiner or the tag name itself blocks the match, and so does an empty value.
TEST(TeammateSummaryRe, NeedsAWordBoundaryBeforeTheAttribute) {
  check_group_cases(
      teammate_summary_re(),
      {
          {"blank before", R"(<teammate-message teammate_id="a" summary="Done it">)", "Done it"},
          {"hyphen before", R"(<teammate-message data-summary="x">)", "x"},
          {"line feed before", "<teammate-message\nsummary=\"x\">", "x"},
          {"no-break space before", "<teammate-message\u00a0summary=\"x\">", "x"},
          {"ascii letter before", R"(<teammate-message topicsummary="x">)", std::nullopt},
          {"accented letter before", "<teammate-message \u00e9summary=\"x\">", std::nullopt},
          {"Arabic-Indic digit before", "<teammate-message \u0663summary=\"x\">", std::nullopt},
          {"zero-width joiner before", "<teammate-message \u200dsummary=\"x\">", std::nullopt},
          {"combining mark before", "<teammate-message a\u0301summary=\"x\">", std::nullopt},
          {"right after the name", R"(<teammate-messagesummary="x">)", std::nullopt},
          {"after the tag closes", R"(<teammate-message a="b"> summary="x")", std::nullopt},
          {"empty", R"(<teammate-message summary="">)", std::nullopt},
      });
}

// Same boundary rule as summary; a bare color attribute with no teammate-message tag before it
// gives no match.
TEST(TeammateColorRe, NeedsAWordBoundaryBeforeTheAttribute) {
  check_group_cases(
      teammate_color_re(),
      {
          {"blank before", R"(<teammate-message teammate_id="a" color=" blue ">)", " blue "},
          {"letter before", R"(<teammate-message bgcolor="red">)", std::nullopt},
          {"Greek letter before", "<teammate-message \u03b1color=\"red\">", std::nullopt},
          {"no tag", R"(color="red")", std::nullopt},
      });
}

// The text may open with Unicode white space before the brace, and white space may surround the
// colon. "type" must be the first key, in lower case, and its value must be exactly one of the
// five names.
TEST(TeamProtocolTypeRe, AcceptsTheFiveTypesAsTheFirstKey) {
  check_group_cases(
      team_protocol_type_re(),
      {
          {"idle", R"({"type":"idle_notification","from":"a"})", "idle_notification"},
          {"approved", R"({"type": "shutdown_approved"})", "shutdown_approved"},
          {"request", R"({"type":"shutdown_request"})", "shutdown_request"},
          {"terminated", R"({"type":"teammate_terminated"})", "teammate_terminated"},
          {"assignment", R"({"type":"task_assignment"})", "task_assignment"},
          {"white space and line feeds", "\n  {\n  \"type\" \n:\t\"idle_notification\"}",
           "idle_notification"},
          {"no-break space before the brace", "\u00a0{\"type\":\"task_assignment\"}",
           "task_assignment"},
          {"longer type", R"({"type":"shutdown_requested"})", std::nullopt},
          {"unknown type", R"({"type":"message"})", std::nullopt},
          {"not the first key", R"({"from":"a","type":"idle_notification"})", std::nullopt},
          {"capital value", R"({"type":"IDLE_NOTIFICATION"})", std::nullopt},
          {"capital key", R"({"Type":"idle_notification"})", std::nullopt},
          {"text before", R"(x{"type":"idle_notification"})", std::nullopt},
      });
}

// The label is case-sensitive. White space after it, line feeds included, is skipped, and the
// group takes the rest of that line with any carriage return. With three blanks and nothing more,
// the skip gives one blank back, so the group is a single space. After a lone line feed nothing is
// left, so there is no match.
TEST(FullOutputPathRe, TakesTheRestOfTheLine) {
  check_group_cases(
      full_output_path_re(),
      {
          {"same line", "Output too long. Full output saved to: /tmp/a.txt", "/tmp/a.txt"},
          {"stops at the line feed", "Full output saved to: /tmp/a.txt\nmore", "/tmp/a.txt"},
          {"keeps the carriage return", "Full output saved to: /tmp/a.txt\r\nmore", "/tmp/a.txt\r"},
          {"carriage return at the end", "Full output saved to: /tmp/a.txt\r", "/tmp/a.txt\r"},
          {"carriage return inside", "Full output saved to: a\rb\nc", "a\rb"},
          {"label ends its line", "Full output saved to:\n/tmp/b.txt\nmore", "/tmp/b.txt"},
          {"blank lines after the label", "Full output saved to:  \n\n  x y\n", "x y"},
          {"only blanks after the label", "Full output saved to:   ", " "},
          {"nothing after the label", "Full output saved to:\n", std::nullopt},
          {"lower case label", "full output saved to: /tmp/a", std::nullopt},
      });
}

TEST(WrapperLists, RemoveTheirTagsInOrder) {
  // The digits mark the text between tags, so what survives each pass shows which pairs were
  // removed. The caveat pair has a capitalised opening tag and a body across lines.
  const std::string text =
      "<LOCAL-COMMAND-CAVEAT>a\nb</local-command-caveat>1<system-reminder>r</system-reminder>2"
      "<command-name>/x</command-name>3<command-message>m\n</command-message>4"
      "<command-args>s</command-args>5";
  std::string out = text;
  // Each pattern is applied to the output of the one before it, in list order. The first list
  // removes the caveat and system-reminder pairs with their bodies; the second removes
  // command-name, command-message and command-args.
  for (const RE2* re : ignored_wrapper_res()) out = re_replace_all(*re, out, "");
  EXPECT_EQ(out,
            "12<command-name>/x</command-name>3<command-message>m\n</command-message>4"
            "<command-args>s</command-args>5");
  for (const RE2* re : command_tag_res()) out = re_replace_all(*re, out, "");
  EXPECT_EQ(out, "12345");
}

// Only texts that begin byte for byte with the stdout or stderr opening tag count. A leading blank
// or line feed, a closing tag, capitals, a cut-off tag or empty text gives false.
TEST(IsLocalCommandOutput, IsAByteExactPrefixTest) {
  const MatchCase cases[] = {
      {"stdout", "<local-command-stdout>x", true},
      {"stderr", "<local-command-stderr>", true},
      {"leading blank", " <local-command-stdout>x", false},
      {"leading line feed", "\n<local-command-stdout>x", false},
      {"closing tag", "</local-command-stdout>", false},
      {"capitals", "<LOCAL-COMMAND-STDOUT>x", false},
      {"too short", "<local-command-stdout", false},
      {"empty", "", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_local_command_output(c.text), c.matches);
  }
}

// first_group returns nullopt when there is no match, when the pattern has no group, or when group
// 1 took no part in the match. It returns an empty string only when the group matched empty text.
// In "ba", the b at position 0 matches first, so the later a is never reached.
TEST(FirstGroup, TellsAnAbsentGroupFromAnEmptyOne) {
  const RE2 either("(a)|b");
  EXPECT_EQ(first_group(either, "xb"), std::nullopt);  // group 1 took no part
  EXPECT_EQ(first_group(either, "ba"), std::nullopt);  // the leftmost match wins
  EXPECT_EQ(first_group(either, "xa"), "a");
  // x(y*) cannot match empty text, but (y*) can, giving an empty group.
  EXPECT_EQ(first_group(RE2("x(y*)"), std::string_view()), std::nullopt);
  EXPECT_EQ(first_group(RE2("(y*)"), std::string_view()), "");
  EXPECT_EQ(first_group(RE2("ab"), "ab"), std::nullopt);  // no group at all
}

TEST(ReReplaceAll, CopiesGroupTextLiterally) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string_view text;
    std::string_view rewrite;
    std::string_view expected;
  };
  // Empty matches fall between characters, never inside a multi-byte UTF-8 character. An empty
  // match right after a match is skipped: a* on "baaac" gives "-", b, "-" for aaa, c, then "-" at
  // the end, so "-b-c-". ^ matches only at the start of the text, so ^a removes one a.
  const Case cases[] = {
      {"group with $1 and \\1", R"((?is)<bash-input>(.*?)</bash-input>)",
       "<bash-input>echo $1 \\1 \\0</bash-input>!", "\\1", "echo $1 \\1 \\0!"},
      {"every match", "<[^>]+>", "<a>x<b>y<c>", " ", " x y "},
      {"whole match and backslash", "b+", "abbc", "[\\0\\\\]", "a[bb\\]c"},
      {"group that took no part", "(a)|b", "ab", "[\\1]", "[a][]"},
      {"dollar is literal", "a", "a", "$0", "$0"},
      {"anchored only once", "^a", "aaa", "", "aa"},
      {"empty matches", "x*", "abc", "-", "-a-b-c-"},
      {"empty match after a match", "a*", "baaac", "-", "-b-c-"},
      {"empty matches in multi-byte text", "x*", "\u00e9\u3000", "-", "-\u00e9-\u3000-"},
      {"no match", "z", "abc", "-", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row compiles its own pattern; ASSERT ends the test if one fails to compile.
    const RE2 re(c.pattern);
    ASSERT_TRUE(re.ok());
    EXPECT_EQ(re_replace_all(re, c.text, c.rewrite), c.expected);
  }
}

}  // namespace
}  // namespace skrivo::parser
