/*
 * Tests the debug-log reader and the helpers that work on its entries. `parse_debug_log` turns a
 * file into `DebugLogEntry` values. `filter_debug_level`, `filter_debug_text`,
 * `collapse_debug_duplicates`, `hook_item_from_debug_entry` and `debug_entries_json` then take
 * those entries. `debug_log_path` finds the log file for a session path. The fixture class writes
 * text to one temporary file before each parse, while the helper tests build entries directly with
 * `make_entry`.
 */
#include "parser/debuglog.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

// Builds a UTC time in January 2025 on the given day. It dereferences the result without a check,
// so callers must pass a valid civil time.
UtcTime at(int day, int hour, int minute, int second, std::uint32_t nanos = 0) {
  return *utc_from_civil(2025, 1, day, hour, minute, second, nanos);
}

// Every built entry shares the timestamp 2025-01-02 03:04:05. Collapse and JSON tests therefore
// differ only in the fields they set.
DebugLogEntry make_entry(std::string message, DebugLevel level = DebugLevel::Debug,
                         std::string category = "", std::string extra = "",
                         std::size_t line_num = 1) {
  DebugLogEntry entry;
  entry.timestamp = at(2, 3, 4, 5);
  entry.level = level;
  entry.category = std::move(category);
  entry.message = std::move(message);
  entry.extra = std::move(extra);
  entry.line_num = line_num;
  return entry;
}

// Projects entries to their messages, so one vector comparison checks both which entries were kept
// and their order.
std::vector<std::string> messages_of(const std::vector<DebugLogEntry>& entries) {
  std::vector<std::string> out;
  for (const DebugLogEntry& e : entries) out.push_back(e.message);
  return out;
}

class ParseDebugLogTest : public ::testing::Test {
 protected:
  // Overwrites the same file on each call, so a test that parses twice sees only the latest text.
  Result<std::vector<DebugLogEntry>> parse(std::string_view text) {
    test::write_file(path_, text);
    return parse_debug_log(path_.string());
  }

  test::TempDir dir_;
  // `path_` is declared after `dir_` because its initializer reads `dir_.path()`; members are
  // initialized in declaration order.
  std::filesystem::path path_ = dir_.path() / "session.txt";
};

// Lines 1-2 precede any entry; line 5 is blank inside an entry's continuation;
// line 9 has a stamp of the right shape but month 13; line 13 has a level word
// the log never writes, so it continues the entry above; the last line has no
// line feed.
constexpr std::string_view kFixtureLog =
    "Corvin debug log\n"
    "\n"
    "2025-01-02T03:04:05.678Z [WARN] [net]   slow response\r\n"
    "  retry 1\n"
    "\n"
    "retry 2 \t\n"
    "2025-01-02T03:04:06.000Z [DEBUG] plain message\n"
    "2025-01-02T03:04:06.500Z  [ERROR]\tplain message\n"
    "2025-13-02T03:04:07.000Z [ERROR] [fs] bad month\n"
    "2025-01-02T03:04:08.123Z [DEBUG] [hooks] Hook PreToolUse:Bash (PreToolUse) success:\n"
    "hook said\u00a0hi\u3000\n"
    "2025-01-02T03:04:09.001Z [DEBUG] Hook Stop (Stop) blocked:\n"
    "2025-01-02T03:04:10.000Z [INFO] not a level\n"
    "2025-01-02T03:04:11.000Z [DEBUG] [] empty category";

TEST_F(ParseDebugLogTest, ReadsTheFixtureLog) {
  const UtcTime before = utc_now();
  auto log = parse(kFixtureLog);
  const UtcTime after = utc_now();
  ASSERT_TRUE(log.ok()) << log.error();
  ASSERT_EQ(log->size(), 7u);
  const std::vector<DebugLogEntry>& e = *log;

  struct Expected {
    DebugLevel level;
    const char* category;
    const char* message;
    const char* extra;
    std::size_t line_num;
  };
  const Expected expected[] = {
      {DebugLevel::Warn, "net", "slow response", "  retry 1\nretry 2", 3},
      {DebugLevel::Debug, "", "plain message", "", 7},
      {DebugLevel::Error, "", "plain message", "", 8},
      {DebugLevel::Error, "fs", "bad month", "", 9},
      {DebugLevel::Debug, "hooks", "Hook PreToolUse:Bash (PreToolUse) success:",
       "hook said\u00a0hi", 10},
      {DebugLevel::Debug, "", "Hook Stop (Stop) blocked:",
       "2025-01-02T03:04:10.000Z [INFO] not a level", 12},
      {DebugLevel::Debug, "", "[] empty category", "", 14},
  };
  for (std::size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].level, expected[i].level);
    EXPECT_EQ(e[i].category, expected[i].category);
    EXPECT_EQ(e[i].message, expected[i].message);
    EXPECT_EQ(e[i].extra, expected[i].extra);
    EXPECT_EQ(e[i].line_num, expected[i].line_num);
    // The parser gives each entry a count of 1; only collapsing raises it.
    EXPECT_EQ(e[i].count, 1u);
  }
  // 678 milliseconds in the stamp are stored as 678'000'000 nanoseconds.
  EXPECT_EQ(e[0].timestamp, at(2, 3, 4, 5, 678'000'000));
  EXPECT_EQ(e[2].timestamp, at(2, 3, 4, 6, 500'000'000));
  // No real date: the time of reading.
  EXPECT_GE(e[3].timestamp, before);
  EXPECT_LE(e[3].timestamp, after);

  // The log's hook lines become hook items, except Stop hooks.
  std::vector<HookEvent> hooks;
  for (const DebugLogEntry& entry : e) {
    // `std::get` would throw if the item held another alternative, so this also checks that each
    // item is a `HookEvent`.
    if (auto item = hook_item_from_debug_entry(entry)) hooks.push_back(std::get<HookEvent>(*item));
  }
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].hook_event, "PreToolUse");
  EXPECT_EQ(hooks[0].hook_name, "Bash");
  EXPECT_EQ(hooks[0].hook_command, "hook said\u00a0hi");
  EXPECT_EQ(hooks[0].timestamp, at(2, 3, 4, 8, 123'000'000));
  EXPECT_FALSE(hooks[0].origin);

  // The two "plain message" entries stand for one another in the viewer.
  const std::vector<DebugLogEntry> collapsed = collapse_debug_duplicates(*log);
  // Seven entries become six. Entries 1 and 2 merge even though one is Debug and the other Error,
  // since both have the message "plain message" and no extra.
  ASSERT_EQ(collapsed.size(), 6u);
  EXPECT_EQ(collapsed[1].count, 2u);
  EXPECT_EQ(collapsed[1].level, DebugLevel::Debug);
  // The merged entry keeps the first entry's level and line number, 7.
  EXPECT_EQ(collapsed[1].line_num, 7u);
}

TEST_F(ParseDebugLogTest, InvalidStampsFallBackToTheTimeOfReading) {
  const UtcTime before = utc_now();
  auto log = parse(
      "2025-01-02T25:00:00.000Z [DEBUG] hour 25\n"
      "2025-02-30T00:00:00.000Z [DEBUG] 30 February\n"
      "2025-01-02T03:04:\u0665\u0665.000Z [DEBUG] Arabic-Indic digits\n"
      "2016-12-31T23:59:60.000Z [DEBUG] leap second\n");
  const UtcTime after = utc_now();
  ASSERT_TRUE(log.ok()) << log.error();
  ASSERT_EQ(log->size(), 4u);
  // Only the first three stamps are invalid: hour 25, 30 February, and seconds written in
  // non-ASCII digits.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE((*log)[i].message);
    EXPECT_GE((*log)[i].timestamp, before);
    EXPECT_LE((*log)[i].timestamp, after);
  }
  // Second 60 is accepted and rolls over, so 2016-12-31 23:59:60 reads as 2017-01-01 00:00:00.
  EXPECT_EQ((*log)[3].timestamp, *utc_from_civil(2017, 1, 1, 0, 0, 0, 0));
}

TEST_F(ParseDebugLogTest, EmptyFileGivesNoEntries) {
  auto log = parse("");
  ASSERT_TRUE(log.ok()) << log.error();
  EXPECT_TRUE(log->empty());
}

TEST_F(ParseDebugLogTest, LineThatIsNoTextIsSkippedAndTheRestStillReads) {
  // A hook that printed binary: its output line goes, the hooks after it stay.
  auto log = parse(
      "2025-01-02T03:04:05.678Z [DEBUG] Hook PreToolUse:Bash (PreToolUse) success:\n"
      "bad \xff byte\nok\n"
      "2025-01-02T03:04:06.000Z [DEBUG] Hook PostToolUse:Edit (PostToolUse) success:\n");
  ASSERT_TRUE(log.ok()) << log.error();
  // The line holding byte 0xFF is dropped without failing the parse, and "ok" stays as the first
  // entry's extra.
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].extra, "ok");
  EXPECT_EQ((*log)[1].line_num, 4u);
  EXPECT_TRUE(hook_item_from_debug_entry((*log)[1]).has_value());
}

TEST_F(ParseDebugLogTest, MissingFileNamesThePath) {
  const std::string missing = (dir_.path() / "missing.txt").string();
  auto log = parse_debug_log(missing);
  ASSERT_FALSE(log.ok());
  // The error names the path, then the system message and the error number.
  EXPECT_EQ(log.error(), "opening " + missing + ": No such file or directory (os error 2)");
}

TEST_F(ParseDebugLogTest, PipeAndFolderFailInsteadOfBlocking) {
  // Opening a FIFO for reading would wait for a writer. The expected error shows the reader
  // rejects anything that is not a regular file before reading.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  auto pipe = parse_debug_log(path_.string());
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), "opening " + path_.string() + ": not a regular file");

  auto folder = parse_debug_log(dir_.path().string());
  ASSERT_FALSE(folder.ok());
  // Only the "opening <path>: " prefix is pinned for a directory; `rfind` at position 0 is a
  // starts-with test.
  EXPECT_EQ(folder.error().rfind("opening " + dir_.path().string() + ": ", 0), 0u);
}

TEST_F(ParseDebugLogTest, LogBeyondTheSizeLimitIsNotRead) {
  // Sparse, so the test writes nothing: only the size counts.
  test::write_file(path_, "2025-01-02T03:04:05.678Z [DEBUG] fine\n");
  // 64u << 20 is 67,108,864 bytes, so the file is one byte over the limit.
  std::filesystem::resize_file(path_, (64u << 20) + 1);
  auto log = parse_debug_log(path_.string());
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error(), "opening " + path_.string() + ": larger than 64 MiB");
}

TEST(FilterDebugLevel, KeepsEntriesAtOrAboveTheLevel) {
  const std::vector<DebugLogEntry> entries = {make_entry("d", DebugLevel::Debug),
                                              make_entry("w", DebugLevel::Warn),
                                              make_entry("e", DebugLevel::Error),
                                              make_entry("d2", DebugLevel::Debug)};
  struct Case {
    DebugLevel min;
    std::vector<std::string> kept;
  };
  // Levels order as Debug < Warn < Error. The filter keeps input order, so "d2" follows "e" when
  // all are kept.
  const Case cases[] = {
      {DebugLevel::Debug, {"d", "w", "e", "d2"}},
      {DebugLevel::Warn, {"w", "e"}},
      {DebugLevel::Error, {"e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_level_text(c.min));
    EXPECT_EQ(messages_of(filter_debug_level(entries, c.min)), c.kept);
  }
}

TEST(FilterDebugText, MatchesMessageCategoryOrExtraIgnoringCase) {
  const std::vector<DebugLogEntry> entries = {
      make_entry("slow response", DebugLevel::Warn, "net"),
      make_entry("\u00e9chec de connexion"),
      make_entry("plain", DebugLevel::Debug, "", "Retry 2"),
      make_entry("i\u0307stanbul"),  // i + combining dot: the full lower case of U+0130
      make_entry("istanbul"),
  };
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"empty keeps all", "",
       {"slow response", "\u00e9chec de connexion", "plain", "i\u0307stanbul", "istanbul"}},
      {"capitals find a lower-case category", "NET", {"slow response"}},
      {"non-ASCII capitals", "\u00c9CHEC", {"\u00e9chec de connexion"}},
      {"extra lines count", "retry 2", {"plain"}},
      {"full lower-case mapping", "\u0130STANBUL", {"i\u0307stanbul"}},
      {"no match", "timeout", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages_of(filter_debug_text(entries, c.text)), c.kept);
  }
}

TEST(CollapseDebugDuplicates, MergesNeighboursWithTheSameMessageAndNoExtra) {
  struct Case {
    const char* name;
    std::vector<DebugLogEntry> entries;
    std::vector<std::string> messages;
    std::vector<std::size_t> counts;
  };
  // Only adjacent entries merge, and only when they share a message and neither has extra text.
  // Equal extras do not make a merge.
  const Case cases[] = {
      {"empty", {}, {}, {}},
      {"three alike", {make_entry("a"), make_entry("a"), make_entry("a")}, {"a"}, {3}},
      {"an extra in the middle breaks the run",
       {make_entry("a"), make_entry("a", DebugLevel::Debug, "", "more"), make_entry("a")},
       {"a", "a", "a"},
       {1, 1, 1}},
      {"twins with extras stay apart",
       {make_entry("a", DebugLevel::Debug, "", "x"), make_entry("a", DebugLevel::Debug, "", "x")},
       {"a", "a"},
       {1, 1}},
      {"only neighbours merge",
       {make_entry("a"), make_entry("b"), make_entry("a"), make_entry("a")},
       {"a", "b", "a"},
       {1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DebugLogEntry> out = collapse_debug_duplicates(c.entries);
    EXPECT_EQ(messages_of(out), c.messages);
    std::vector<std::size_t> counts;
    for (const DebugLogEntry& e : out) counts.push_back(e.count);
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(CollapseDebugDuplicates, KeepsTheFirstEntrysOtherFields) {
  // The two entries differ in level, category, line and timestamp yet still merge, so these fields
  // are not part of the comparison.
  std::vector<DebugLogEntry> entries = {make_entry("a", DebugLevel::Debug, "x", "", 4),
                                        make_entry("a", DebugLevel::Error, "y", "", 9)};
  entries[1].timestamp = at(3, 0, 0, 0);
  const std::vector<DebugLogEntry> out = collapse_debug_duplicates(std::move(entries));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].level, DebugLevel::Debug);
  EXPECT_EQ(out[0].category, "x");
  EXPECT_EQ(out[0].line_num, 4u);
  EXPECT_EQ(out[0].timestamp, at(2, 3, 4, 5));
  EXPECT_EQ(out[0].count, 2u);
}

TEST(HookItemFromDebugEntry, ReadsHookLinesOtherThanStop) {
  struct Case {
    const char* message;
    bool item;
    const char* event;
    const char* name;
  };
  // A hook message reads "Hook <name> (<event>) <status>:" with status success, error or blocked.
  // The hook name is what follows the first colon of the name part, so "mcp:server:tool" gives
  // "server:tool". A name part without a colon is used whole.
  const Case cases[] = {
      {"Hook PreToolUse:Bash (PreToolUse) success:", true, "PreToolUse", "Bash"},
      {"Hook mcp:server:tool (PostToolUse) error:", true, "PostToolUse", "server:tool"},
      {"Hook SessionStart (SessionStart) blocked:", true, "SessionStart", "SessionStart"},
      {"Hook Stop (Stop) success:", false, "", ""},
      {"Hook Stop:x (Stop) error:", false, "", ""},
      {"Hook A (B) finished:", false, "", ""},
      {"Hook A (B) success: trailing", false, "", ""},
      {"hook A (B) success:", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Level Error and category "cat" do not stop a match. The extra text becomes the hook command.
    DebugLogEntry entry = make_entry(c.message, DebugLevel::Error, "cat", "the output");
    const std::optional<ClassifiedItem> item = hook_item_from_debug_entry(entry);
    ASSERT_EQ(item.has_value(), c.item);
    if (!c.item) continue;
    const HookEvent& hook = std::get<HookEvent>(*item);
    EXPECT_EQ(hook.hook_event, c.event);
    EXPECT_EQ(hook.hook_name, c.name);
    EXPECT_EQ(hook.hook_command, "the output");
    EXPECT_FALSE(hook.origin);
    EXPECT_EQ(hook.timestamp, entry.timestamp);
  }
}

TEST(DebugEntriesJson, WritesKeysInOrderAndTheFewestFractionDigits) {
  DebugLogEntry entry = make_entry("say \"hi\"\n", DebugLevel::Warn, "net", "a\\b", 12);
  entry.count = 3;
  // Keys appear in a fixed order. Quotes, newlines and backslashes in strings are escaped, and the
  // timestamp with zero nanoseconds has no fraction.
  EXPECT_EQ(debug_entries_json({entry}),
            R"([{"timestamp":"2025-01-02T03:04:05Z","level":"Warn","category":"net",)"
            R"("message":"say \"hi\"\n","extra":"a\\b","line_num":12,"count":3}])");
  EXPECT_EQ(debug_entries_json({}), "[]");

  struct Case {
    std::uint32_t nanos;
    const char* stamp;
  };
  // Fractions are written in groups of three digits: milliseconds, microseconds or nanoseconds. So
  // 500 ms gives ".500", not ".5".
  const Case cases[] = {
      {0, "2025-01-02T03:04:05Z"},
      {500'000'000, "2025-01-02T03:04:05.500Z"},
      {123'456'000, "2025-01-02T03:04:05.123456Z"},
      {1, "2025-01-02T03:04:05.000000001Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    DebugLogEntry e = make_entry("m");
    e.timestamp = at(2, 3, 4, 5, c.nanos);
    const std::string json = debug_entries_json({e, e});
    // The first object must start right after the opening bracket, at index 1, and the second
    // right after "},".
    EXPECT_EQ(json.find(std::string("{\"timestamp\":\"") + c.stamp + "\","), 1u);
    EXPECT_NE(json.find(std::string("},{\"timestamp\":\"") + c.stamp + "\","),
              std::string::npos);
  }
}

TEST(DebugLogPath, FindsTheLogBesideTheHomeFolder) {
  test::TempDir home;
  // `HOME` points at the temporary folder for this test only, so the lookup searches
  // `<home>/.corvin/debug`.
  test::ScopedEnv env("HOME", home.path().c_str());
  const std::filesystem::path debug = home.path() / ".corvin" / "debug";
  for (const char* name : {"abc.txt", "abc.tar.txt", ".hidden.txt", "\xff.txt", "..txt"}) {
    test::write_file(debug / name, "");
  }
  struct Case {
    const char* session;
    std::string expected;
  };
  // The lookup takes the session path's file stem and appends ".txt". "abc.tar.jsonl" gives
  // "abc.tar", ".hidden" keeps its leading dot, "..jsonl" has stem ".", and a trailing slash is
  // ignored.
  const Case cases[] = {
      {"/work/proj/abc.jsonl", (debug / "abc.txt").string()},
      {"abc", (debug / "abc.txt").string()},
      {"/work/proj/abc.jsonl/", (debug / "abc.txt").string()},
      {"/work/proj/abc.tar.jsonl", (debug / "abc.tar.txt").string()},
      {"/work/proj/.hidden", (debug / ".hidden.txt").string()},
      {"/work/proj/..jsonl", (debug / "..txt").string()},
      {"/work/proj/missing.jsonl", ""},
      {"/work/proj/\xff.jsonl", ""},  // a stem that is no text
      {"/work/proj/..", ""},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(debug_log_path(c.session), c.expected);
  }
}

}  // namespace
}  // namespace skrivo::parser
