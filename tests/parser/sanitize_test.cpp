/*
 * Tests the parser's text helpers: timestamp parsing with a fall-back to the current time, turning
 * message content JSON into display text, removing or unwrapping the tag markup in command, bash,
 * teammate and notification messages, splitting stop-hook feedback, and reading hook output from a
 * file only when it lies in the agent's folders. Most tests are tables of cases run in a loop.
 * Each case runs under SCOPED_TRACE, so a failure names the case that broke. The hook fixture
 * points the projects-folder and HOME variables at a fresh temporary directory for each test.
 */
#include "parser/sanitize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/patterns.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

using nlohmann::json;

// Seconds since the Unix epoch for the base instant. Most expected values below are this plus or
// minus a zone shift, so this one constant carries the rest.
constexpr std::int64_t k20250301T100000 = 1740823200;  // 2025-03-01T10:00:00Z

// Every accepted string must give the same seconds and nanos through both parse_timestamp_opt and
// parse_timestamp, so the two entry points agree whenever parsing succeeds.
TEST(ParseTimestamp, ReadsEveryAcceptedForm) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  const std::int64_t base = k20250301T100000;
  // A positive offset means local time is ahead of UTC, so it is subtracted: +02:00 gives base -
  // 7200 and -05:30 gives base + 5.5 * 3600 = base + 19800. Fractions are padded on the right to
  // nine digits (.5 becomes 500000000), and digits past the ninth are dropped, not rounded. Second
  // 60 is accepted and carries into the next minute (base + 60). A space or a lower-case t/z is
  // accepted only when a zone is given.
  const Case cases[] = {
      {"2025-03-01T10:00:00Z", base, 0},
      {"2025-03-01T10:00:00+02:00", base - 7200, 0},
      {"2025-03-01T10:00:00-05:30", base + 19800, 0},
      {"2025-03-01T10:00:00-00:00", base, 0},
      {"2025-03-01T10:00:00+23:59", base - (23 * 60 + 59) * 60, 0},
      {"2025-03-01T00:30:00+01:00", 1740785400, 0},  // the previous day in UTC
      {"2025-03-01 10:00:00Z", base, 0},
      {"2025-03-01t10:00:00.5z", base, 500000000},
      {"2025-03-01T10:00:00.1Z", base, 100000000},
      {"2025-03-01T10:00:00.12Z", base, 120000000},
      {"2025-03-01T10:00:00.123Z", base, 123000000},
      {"2025-03-01T10:00:00.1234Z", base, 123400000},
      {"2025-03-01T10:00:00.12345Z", base, 123450000},
      {"2025-03-01T10:00:00.123456Z", base, 123456000},
      {"2025-03-01T10:00:00.1234567Z", base, 123456700},
      {"2025-03-01T10:00:00.12345678Z", base, 123456780},
      {"2025-03-01T10:00:00.123456789Z", base, 123456789},
      {"2025-03-01T10:00:00.1234567891Z", base, 123456789},  // below a nanosecond: cut
      {"2025-03-01T10:00:00.99999999999999+01:00", base - 3600, 999999999},
      {"2016-12-31T23:59:60Z", 1483228800, 0},  // leap second
      {"2016-12-31T23:59:60.25Z", 1483228800, 250000000},
      {"2025-03-01T10:00:60+00:00", base + 60, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"2025-03-01T10:00:00.123", base, 123000000},  // no zone: taken as UTC
      {"2025-03-01T10:00:00", base, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ASSERT rather than EXPECT, so the dereferences below never run on an empty optional.
    const std::optional<UtcTime> time = parse_timestamp_opt(c.text);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->seconds, c.seconds);
    EXPECT_EQ(time->nanos, c.nanos);
    EXPECT_EQ(parse_timestamp(c.text), *time);
  }
}

// Each rejected string must give nullopt from the optional form, while parse_timestamp returns the
// current time instead. Since that instant can't be predicted, it is bracketed between two utc_now
// readings.
TEST(ParseTimestamp, FallsBackToNowForAnythingElse) {
  // Rejected forms include surrounding whitespace, any zone other than Z or ±HH:MM with hours
  // under 24 and minutes under 60, impossible dates, hour 24, minute 60, second 61, unpadded or
  // short fields, missing seconds and non-ASCII digits.
  const char* const cases[] = {
      "",
      "yesterday",
      "2025-03-01",
      "2025-03-01 10:00:00",  // without a zone only "T" separates date and time
      "2025-03-01t10:00:00",
      "2025-03-01T10:00:00Z ",
      " 2025-03-01T10:00:00Z",
      "2025-03-01T10:00:00Z\n",
      "2025-03-01T10:00:00.Z",
      "2025-03-01T10:00:00.",
      "2025-03-01T10:00:00+0200",
      "2025-03-01T10:00:00+02",
      "2025-03-01T10:00:00+24:00",
      "2025-03-01T10:00:00+02:60",
      "2025-03-01T10:00:00+02:00:00",
      "2025-03-01T10:00:00UTC",
      "2025-02-29T10:00:00Z",
      "2025-13-01T10:00:00Z",
      "2025-03-01T24:00:00Z",
      "2025-03-01T10:60:00Z",
      "2025-03-01T10:00:61Z",
      "2025-3-01T10:00:00Z",
      "25-03-01T10:00:00Z",
      "2025-03-01T10:00Z",
      "2025-03-01X10:00:00Z",
      "\u0662\u0660\u0662\u0665-03-01T10:00:00Z",  // Arabic-Indic digits in the year
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_timestamp_opt(text), std::nullopt);
    const UtcTime before = utc_now();
    const UtcTime parsed = parse_timestamp(text);
    const UtcTime after = utc_now();
    EXPECT_LE(before, parsed);
    EXPECT_LE(parsed, after);
  }
}

// A string passes through unchanged. Absence, null, numbers and even a single block-shaped object
// give empty text. Only an array is rendered: its blocks are joined with newlines, and empty text
// blocks add no line.
TEST(ContentToText, JoinsTextAndAttachmentMarkers) {
  struct Case {
    const char* name;
    std::optional<json> content;
    std::string expected;
  };
  // Text blocks give their text and images give a marker. A document names source.media_type when
  // that is a string inside an object, even an empty one, and otherwise says "document". Elements
  // are skipped when they are not objects, have a missing or non-string type, have an unknown or
  // differently cased type (TEXT), or are text blocks whose text is not a string.
  const Case cases[] = {
      {"string unchanged", json("  hi\n"), "  hi\n"},
      {"absent", std::nullopt, ""},
      {"null", json(nullptr), ""},
      {"number", json(3), ""},
      {"object", json::parse(R"({"type":"text","text":"x"})"), ""},
      {"text blocks", json::parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"),
       "a\nb"},
      {"empty text, image, document without media type",
       json::parse(R"([{"type":"text","text":""},{"type":"image"},
                       {"type":"document","source":{"data":"x"}}])"),
       "[Image attached]\n[Document attached: document]"},
      {"document media type",
       json::parse(R"([{"type":"document","source":{"media_type":"application/pdf"}}])"),
       "[Document attached: application/pdf]"},
      {"document empty media type",
       json::parse(R"([{"type":"document","source":{"media_type":""}}])"), "[Document attached: ]"},
      {"document source not an object",
       json::parse(R"([{"type":"document","source":"application/pdf"}])"),
       "[Document attached: document]"},
      {"skipped elements",
       json::parse(
           R"([1,"x",null,{"type":5},{"text":"no type"},{"type":"tool_result","content":"r"},
                       {"type":"text","text":7},{"type":"TEXT","text":"caps"},{"type":"text","text":"kept"}])"),
       "kept"},
      {"empty array", json::array(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_to_text(c.content), c.expected);
  }
}

// Both string views point at string literals, so the cases stay valid for the whole program.
struct TextCase {
  const char* name;
  std::string_view text;
  std::string_view expected;
};

// Local stdout beats stderr whatever their order, and output that trims to nothing falls through
// to the other rules. A leading command-name that starts with a slash becomes the result, with
// trimmed non-blank arguments added after a space; a name without a slash gives empty text.
// Anywhere else, command, reminder and caveat tags are removed in any letter case and across
// lines. Bash-input wrappers are unwrapped with their content kept literally, what remains is
// trimmed of Unicode spaces too, and an unclosed wrapper is left alone.
TEST(RenderCommandMessage, ShowsOutputCommandsOrUnwrappedText) {
  const TextCase cases[] = {
      {"local stdout", "<local-command-stdout> done \n</local-command-stdout>", "done"},
      {"local stderr", "<local-command-stderr>boom</local-command-stderr>", "boom"},
      {"stdout wins over stderr",
       "<local-command-stderr>err</local-command-stderr><local-command-stdout>out</"
       "local-command-stdout>",
       "out"},
      {"empty output falls through", "<local-command-stdout>  </local-command-stdout>\n",
       "<local-command-stdout>  </local-command-stdout>"},
      {"command", "<command-message>init</command-message>\n<command-name>/init</command-name>",
       "/init"},
      {"command with arguments",
       "<command-name>/init</command-name>\n<command-message>init</command-message>\n"
       "<command-args>  src \n</command-args>",
       "/init src"},
      {"command with blank arguments",
       "<command-name>/compact</command-name><command-args> </command-args>", "/compact"},
      {"command name trimmed", "<command-name>/ review\n</command-name>", "/review"},
      {"command name without slash", "<command-name>init</command-name>", ""},
      {"command tag not at the start",
       " <command-name>/init</command-name>say <command-args>x</command-args>hi", "say hi"},
      {"command tags in capitals removed",
       "<COMMAND-MESSAGE>x</COMMAND-MESSAGE><Command-Name>/x</Command-Name>rest", "rest"},
      {"system reminder", "<system-reminder>note</system-reminder>\nhello", "hello"},
      {"caveat across lines",
       "<local-command-caveat>Caveat:\nignore</local-command-caveat>a<system-reminder>r\n"
       "</system-reminder>b",
       "ab"},
      {"bash input", "<bash-input>ls -la</bash-input>", "ls -la"},
      {"bash input keeps $1 and backslashes", "<bash-input>echo $1 \\1 \\\\ $0</bash-input>",
       "echo $1 \\1 \\\\ $0"},
      {"two bash inputs", "<bash-input>a</bash-input> and <BASH-INPUT>b</BASH-INPUT>", "a and b"},
      {"plain text trimmed", "\u3000 hello \n", "hello"},
      {"unclosed wrapper kept", "<system-reminder>note", "<system-reminder>note"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_command_message(c.text), c.expected);
  }
}

// An empty stdout block still wins over stderr and yields empty text, so presence of the tag, not
// its content, picks the stream. Tags match in any letter case. Output is trimmed, including
// no-break spaces, and a missing or unclosed tag gives empty text.
TEST(CommandOutputText, PrefersStdoutEvenWhenEmpty) {
  EXPECT_EQ(local_command_output_text("<local-command-stdout> \n</local-command-stdout>"
                                      "<local-command-stderr>err</local-command-stderr>"),
            "");
  EXPECT_EQ(local_command_output_text("<LOCAL-COMMAND-STDERR> err\n</LOCAL-COMMAND-STDERR>"),
            "err");
  EXPECT_EQ(local_command_output_text("no tags"), "");
  EXPECT_EQ(bash_output_text("<bash-stderr>e</bash-stderr><bash-stdout></bash-stdout>"), "");
  EXPECT_EQ(bash_output_text("<bash-stdout>\n a\nb \n</bash-stdout>"), "a\nb");
  EXPECT_EQ(bash_output_text("<bash-stderr>\u00a0e\u00a0</bash-stderr>"), "e");
  EXPECT_EQ(bash_output_text("<bash-stdout>unclosed"), "");
}

// A summary tag, in any case, wins outright: its trimmed content is returned with inner newlines
// kept, and even a blank summary returns empty while ignoring the text after it. Without a
// summary, status content is used. Otherwise each tag, even one spanning lines, becomes a blank,
// and runs of whitespace (no-break, ideographic, vertical tab, line and paragraph separators)
// collapse to one space. A zero-width space is not whitespace, and a lone '<' or an empty '<>' is
// not a tag.
TEST(SanitizeText, PrefersTheSummaryElseStripsTagsAndCollapsesSpace) {
  const TextCase cases[] = {
      {"summary", "<task-notification><summary> Build done </summary></task-notification>",
       "Build done"},
      {"blank summary", "<summary>   </summary> more", ""},
      {"summary across lines", "<status>x</status><SUMMARY>a\n b</SUMMARY>", "a\n b"},
      {"status only", "<task-notification>\n<status>failed</status>\n</task-notification>",
       "failed"},
      {"tags become blanks", "a<b>c</b>d", "a c d"},
      {"special spaces collapse", "one\u00a0\u00a0two\u3000three\vfour\r\n\tfive",
       "one two three four five"},
      {"line separator collapses", "a\u2028\u2029b", "a b"},
      {"zero-width space kept", "a\u200bb", "a\u200bb"},
      {"tag across lines", "x<a\nhref=\"y\">z", "x z"},
      {"lone angle bracket kept", "a < b", "a < b"},
      {"empty tag kept", "a<>b", "a<>b"},
      {"only tags", "<a><b>", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_text(c.text), c.expected);
  }
}

// The body is the trimmed inner text, but attribute values come back raw with their spaces. An
// unclosed message returns the whole input untouched, leading space included. The attribute name
// must match exactly, so bgcolor is not read as color.
TEST(TeammateParts, ReadBodyIdAndColor) {
  const std::string_view message =
      "<teammate-message teammate_id=\" lead \" color=\" blue\" summary=\"s\">\n"
      "  Please review.\n</teammate-message>";
  EXPECT_EQ(teammate_message_body(message), "Please review.");
  EXPECT_EQ(extract_teammate_id(message), " lead ");
  EXPECT_EQ(extract_teammate_color(message), " blue");

  const std::string_view unclosed = " <teammate-message teammate_id=\"a\">hi ";
  EXPECT_EQ(teammate_message_body(unclosed), unclosed);
  EXPECT_EQ(extract_teammate_color(unclosed), "");
  EXPECT_EQ(extract_teammate_id("no id"), "");
  EXPECT_EQ(extract_teammate_color("<teammate-message bgcolor=\"red\">"), "");
}

// The first line is always dropped and the rest is trimmed. If that rest starts with '[' and
// contains "]:", the text up to the first "]:" is the label, kept untrimmed, and the trimmed
// remainder is the message. Example: "  [ a ]:   b\n c  " trims to "[ a ]:   b\n c", giving label
// " a " and message "b\n c". A single line leaves both empty.
TEST(ParseStopHookFeedback, SplitsLabelAndMessage) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view label;
    std::string_view message;
  };
  const Case cases[] = {
      {"label", "Stop hook feedback:\n[~/check.sh]: tests failed \n", "~/check.sh", "tests failed"},
      {"plain", "Stop hook feedback:\nplain text", "", "plain text"},
      {"one line", "Stop hook feedback: [x]: y", "", ""},
      {"no colon after bracket", "Stop hook feedback:\n[x] y", "", "[x] y"},
      {"label kept untrimmed", "Stop hook feedback:\n  [ a ]:   b\n c  ", " a ", "b\n c"},
      {"first ]: ends the label", "h\n[a]: b]: c", "a", "b]: c"},
      {"empty label", "h\n[]: msg", "", "msg"},
      {"first line dropped whatever it holds", "[x]: y\nrest", "", "rest"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StopHookFeedback feedback = parse_stop_hook_feedback(c.text);
    EXPECT_EQ(feedback.label, c.label);
    EXPECT_EQ(feedback.message, c.message);
  }
}

// Reason and tool are trimmed first, with an ideographic space counting as blank. That gives four
// wordings: both, tool only ("not allowed"), reason only, or neither ("no details").
TEST(AutoModeDenialText, WordsWhatIsPresent) {
  EXPECT_EQ(auto_mode_denial_text(" risky ", " Bash "),
            "Auto-mode denial: tool \"Bash\" \u2014 risky");
  EXPECT_EQ(auto_mode_denial_text("  \n", "Bash"), "Auto-mode denial: tool \"Bash\" not allowed");
  EXPECT_EQ(auto_mode_denial_text("too broad", "\u3000"), "Auto-mode denial: too broad");
  EXPECT_EQ(auto_mode_denial_text("", " "), "Auto-mode denial (no details)");
}

// Members are built in declaration order, so dir_ exists before projects_ and home_ read its path.
// Those two point the environment at dir_ and its home subfolder, while outside_ is a second
// temporary directory that lies outside both.
class ResolveHookTextTest : public ::testing::Test {
 protected:
  // Builds an object with a path and no preview, so any rejected file resolves to empty text
  // rather than to a preview.
  json with_path(const std::filesystem::path& path) { return json{{"path", path.string()}}; }
  test::TempDir dir_;
  // The agent's folders: files outside them are never read.
  test::ScopedEnv projects_{"CORVIN_PROJECTS_DIR", dir_.path().c_str()};
  test::ScopedEnv home_{"HOME", (dir_.path() / "home").c_str()};
  test::TempDir outside_;
};

// Absence gives nullopt and a string is returned as is. An object's path is read only if it is a
// regular, valid UTF-8 file inside the projects folder or the dot-folder under HOME. Otherwise the
// preview string is used, and failing that empty text; null, arrays and numbers also give empty
// text.
TEST_F(ResolveHookTextTest, ReadsTheNamedFileElseThePreview) {
  const auto file = dir_.path() / "out.txt";
  test::write_file(file, "full\noutput \u00e9\n");
  const auto bad = dir_.path() / "bad.txt";
  test::write_file(bad, "caf\xe9");
  const auto missing = dir_.path() / "missing.txt";
  // Cut at the NUL, this path would name out.txt, so getting the preview shows the whole string is
  // checked rather than a truncated name being opened.
  const std::string nul_path = file.string() + std::string(1, '\0') + "x";
  const auto secret = outside_.path() / "secret.txt";
  test::write_file(secret, "secret");
  const auto link_out = dir_.path() / "link.txt";
  // The link itself sits inside dir_, so rejecting it shows the check follows where the link
  // leads, not just how the path is spelled.
  std::filesystem::create_symlink(secret, link_out);
  test::write_file(dir_.path() / "home" / ".corvin" / "hooks" / "h.txt", "from home");

  struct Case {
    const char* name;
    std::optional<json> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"string", json(" as is "), " as is "},
      {"file", json{{"path", file.string()}, {"preview", "p"}}, "full\noutput \u00e9\n"},
      {"missing file, preview", json{{"path", missing.string()}, {"preview", "p"}}, "p"},
      {"missing file, no preview", with_path(missing), ""},
      {"not UTF-8", json{{"path", bad.string()}, {"preview", "p"}}, "p"},
      {"folder", json{{"path", dir_.path().string()}, {"preview", "p"}}, "p"},
      {"outside the agent's folders", json{{"path", secret.string()}, {"preview", "p"}}, "p"},
      {"a link leading out", json{{"path", link_out.string()}, {"preview", "p"}}, "p"},
      {"below ~/.corvin", with_path(dir_.path() / "home" / ".corvin" / "hooks" / "h.txt"),
       "from home"},
      {"path with a NUL byte", json{{"path", nul_path}, {"preview", "p"}}, "p"},
      {"path not a string", json{{"path", 1}, {"preview", "p"}}, "p"},
      {"preview not a string", json{{"preview", 1}}, ""},
      {"null", json(nullptr), ""},
      {"array", json::array({"x"}), ""},
      {"number", json(1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_hook_text(c.value), c.expected);
  }
}

// Opening a FIFO for reading blocks until a writer appears, so this test returning with the
// preview shows the pipe is turned down without being opened for reading.
TEST_F(ResolveHookTextTest, PipeIsNotReadAndDoesNotBlock) {
  const auto fifo = dir_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(resolve_hook_text(json{{"path", fifo.string()}, {"preview", "p"}}), "p");
}

// String elements of "matches" are kept in order. Nullopt results when none are strings, when
// "matches" is missing or not an array, when the value is not an object, or when it is absent.
TEST(LoadedToolMatches, KeepsTheStringElements) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(loaded_tool_matches(json::parse(R"({"matches":[1,"a",null,"b"]})")), (Names{"a", "b"}));
  EXPECT_EQ(loaded_tool_matches(json::parse(R"({"matches":[]})")), std::nullopt);
  EXPECT_EQ(loaded_tool_matches(json::parse(R"({"matches":[1,{}]})")), std::nullopt);
  EXPECT_EQ(loaded_tool_matches(json::parse(R"({"matches":"a"})")), std::nullopt);
  EXPECT_EQ(loaded_tool_matches(json::parse(R"({"other":["a"]})")), std::nullopt);
  EXPECT_EQ(loaded_tool_matches(json::parse(R"([["a"]])")), std::nullopt);
  EXPECT_EQ(loaded_tool_matches(std::nullopt), std::nullopt);
}

// The text argument is consulted only for string content, and blank text (Unicode spaces included)
// gives false. An array counts when any object element is a text block (even an empty one), an
// image or a document; tool results alone do not count. An object or absent content gives false
// whatever the text.
TEST(HasPromptContent, LooksForPromptBlocksOrNonBlankText) {
  struct Case {
    const char* name;
    std::optional<json> content;
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"blank string", json(" \n\u00a0"), " \n\u00a0", false},
      {"string", json(" hi "), " hi ", true},
      {"only a tool result", json::parse(R"([{"type":"tool_result","content":"x"}])"), "", false},
      {"empty text block", json::parse(R"([{"type":"text","text":""}])"), "", true},
      {"image", json::parse(R"([{"type":"tool_result"},{"type":"image"}])"), "", true},
      {"document", json::parse(R"([{"type":"document"}])"), "", true},
      {"non-object elements", json::parse(R"(["text",1])"), "", false},
      {"object", json::parse(R"({"type":"text"})"), "x", false},
      {"absent", std::nullopt, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_prompt_content(c.content, c.text), c.expected);
  }
}

// With a regex, a match gives its first group trimmed and no match gives nullopt. The optional
// overload trims a present view and passes nullopt through.
TEST(TrimmedMatchText, TrimsGroupOneOrGivesNothing) {
  EXPECT_EQ(trimmed_match_text(status_tag_re(), "<status>\n completed \n</status>"), "completed");
  EXPECT_EQ(trimmed_match_text(status_tag_re(), "<status> </status>"), "");
  EXPECT_EQ(trimmed_match_text(bash_stderr_re(), "no tag"), std::nullopt);
  EXPECT_EQ(trimmed_match_text(std::optional<std::string_view>(" x ")), "x");
  EXPECT_EQ(trimmed_match_text(std::optional<std::string_view>()), std::nullopt);
}

}  // namespace
}  // namespace skrivo::parser
