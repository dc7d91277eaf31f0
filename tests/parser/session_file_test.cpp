// tests/parser/session_file_test.cpp
#include "parser/session_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/parse_helpers.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

// One transcript line; `more` is appended inside the object (",\"k\":v").
std::string line(std::string_view type, std::string_view uuid, std::string_view parent = "",
                 std::string_view more = "") {
  // Values are pasted in without JSON escaping, so they must not hold quotes or backslashes. An
  // empty uuid or parent is left out entirely rather than written as "".
  std::string out = R"({"type":")" + std::string(type) + '"';
  if (!uuid.empty()) out += R"(,"uuid":")" + std::string(uuid) + '"';
  if (!parent.empty()) out += R"(,"parentUuid":")" + std::string(parent) + '"';
  out += more;
  out += "}\n";
  return out;
}

// A summary line: no uuid of its own, only the leaf it describes.
std::string summary(std::string_view text, std::string_view leaf, std::string_view more = "") {
  return line("summary", "", "",
              R"(,"leafUuid":")" + std::string(leaf) + R"(","summary":")" + std::string(text) +
                  '"' + std::string(more));
}

// What identifies an entry in the expectations: its uuid, or "summary:" and
// its text when it has none.
std::vector<std::string> ids(const std::vector<Entry>& entries) {
  // Summaries have no uuid, so they are told apart by their text, and a repeated summary appears
  // once per kept copy.
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    out.push_back(e.uuid.empty() ? "summary:" + e.summary : e.uuid);
  }
  return out;
}

// An unordered_set has no stable order, so the branch is sorted before comparing with the sorted
// expectations.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

class SessionFileTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a table of cases can reuse one fixture.
  Result<std::vector<Entry>> read(std::string_view content) {
    test::write_file(path_, content);
    return read_session_entries(path_.string());
  }

  // The branch of the same lines, read one by one without the file.
  static std::unordered_set<std::string> branch_of(std::string_view content) {
    // getline removes only the '\n', and lines that parse_entry_line turns down are skipped. The
    // branch is then chosen from every parsed entry, including ones read_session_entries drops, so
    // kept and branch can differ.
    std::vector<Entry> entries;
    std::istringstream in{std::string(content)};
    for (std::string l; std::getline(in, l);) {
      if (std::optional<Entry> e = parse_entry_line(l)) entries.push_back(std::move(*e));
    }
    return select_active_branch(entries);
  }

  test::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "session.jsonl";
};

// A plain chain a <- b <- c, so that every entry is on the branch.
const std::string kA = line("user", "a");
// Each entry names the one before it as parent, so the chain has one tip and nothing to drop.
const std::string kB = line("assistant", "b", "a");
const std::string kC = line("user", "c", "b");

struct LineCase {
  const char* name;
  std::string content;
  std::vector<std::string> expected;
};

// A final line without a newline counts as still being written and is dropped, even when it is
// valid JSON. CRLF endings and Unicode whitespace around a line are accepted. Blank lines, lines
// that are not objects, malformed JSON, objects without a type and invalid UTF-8 are each skipped
// without ending the read.
TEST_F(SessionFileTest, ReadsCompleteUsableLinesOnly) {
  const LineCase cases[] = {
      {"empty file", "", {}},
      {"chain", kA + kB + kC, {"a", "b", "c"}},
      {"last line still being written",
       kA + kB + R"({"type":"user","uuid":"c","parentUuid":"b"})",
       {"a", "b"}},
      {"half a line", kA + kB + R"({"type":"user","uu)", {"a", "b"}},
      {"CR LF",
       R"({"type":"user","uuid":"a"})"
       "\r\n"
       R"({"type":"user","uuid":"b","parentUuid":"a"})"
       "\r\n",
       {"a", "b"}},
      {"Unicode white space around",
       "\u00a0\t" + kA.substr(0, kA.size() - 1) + "\u2003\n" + kB,
       {"a", "b"}},
      {"blank and white-space lines", "\n" + kA + "   \t\n\u00a0\n" + kB + "\r\n", {"a", "b"}},
      {"lines that are not entries",
       kA + "hello\n{broken\n[]\n" +
           R"({"uuid":"x"})"
           "\n" +
           kB,
       {"a", "b"}},
      // A damaged line is skipped; the conversation after it still shows.
      {"invalid UTF-8 line",
       kA + "\xff\xfe\n" + kB + "{\"type\":\"user\",\"uuid\":\"z\",\"x\":\"\xc3\"}\n" + kC,
       {"a", "b", "c"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::vector<Entry>> entries = read(c.content);
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(ids(*entries), c.expected);
  }
}

TEST_F(SessionFileTest, MissingFileIsAnOpeningError) {
  const std::string missing = (dir_.path() / "nope.jsonl").string();
  const Result<std::vector<Entry>> entries = read_session_entries(missing);
  ASSERT_FALSE(entries.ok());
  // The message is "opening", the path, the system error text and the error number in brackets.
  EXPECT_EQ(entries.error(), "opening " + missing + ": No such file or directory (os error 2)");
}

// A FIFO at the session path is turned down as not a regular file, and the call returns instead of
// waiting for a writer.
TEST_F(SessionFileTest, PipeIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const Result<std::vector<Entry>> entries = read_session_entries(path_.string());
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error(), "opening " + path_.string() + ": not a regular file");
}

struct BranchCase {
  const char* name;
  std::string content;
  std::vector<std::string> kept;    // file order
  std::vector<std::string> branch;  // sorted
};

// The "kept" lists show what survives in file order. A summary's leafUuid names the tip when it
// matches an entry, and the last such summary wins; with no usable leaf, the newest non-sidechain
// entry without children is the tip. The walk follows parents, or logicalParentUuid across a
// compaction, and stops at a parent that is not in the file, which still appears in the branch
// set. Off-branch entries stay only if they hang from the branch with no new user prompt between.
TEST_F(SessionFileTest, KeepsTheActiveBranch) {
  const BranchCase cases[] = {
      {"rewind: the last leafUuid wins over an older one",
       kA + kB + line("user", "c", "b") + summary("first", "c") + line("user", "d", "b") +
           line("assistant", "e", "d") + summary("second", "e"),
       {"a", "b", "summary:first", "d", "e", "summary:second"},
       {"a", "b", "d", "e"}},
      {"rewind: the leaf may name the older branch",
       kA + kB + line("user", "c", "b") + line("user", "d", "b") + line("assistant", "e", "d") +
           summary("back", "c"),
       {"a", "b", "c", "summary:back"},
       {"a", "b", "c"}},
      // A title naming no entry of the file belongs to another session.
      {"no usable leaf: the newest entry nothing builds on",
       kA + line("user", "b", "a") + line("user", "c", "a") +
           line("user", "s", "a", R"(,"isSidechain":true)") + summary("gone", "nowhere"),
       {"a", "c", "s"},
       {"a", "c"}},
      {"a leaf that the conversation went on from is no longer the tip",
       kA + kB + summary("old tip", "b") + line("user", "c", "b") + line("assistant", "d", "c"),
       {"a", "b", "summary:old tip", "c", "d"},
       {"a", "b", "c", "d"}},
      {"what hangs off the branch without a new prompt stays",
       kA + line("assistant", "b1", "a") + line("assistant", "b2", "b1") +
           line("user", "r1", "b1", R"(,"message":{"content":[{"type":"tool_result"}]})") +
           line("progress", "p", "b2") + line("assistant", "b3", "p") +
           line("user", "m", "b3", R"(,"isMeta":true)") +
           line("user", "r2", "b2", R"(,"message":{"content":[{"type":"tool_result"}]})") +
           line("assistant", "c", "r1"),
       {"a", "b1", "b2", "r1", "p", "b3", "m", "r2", "c"},
       {"a", "b1", "c", "r1"}},
      {"a new prompt off the branch takes what follows it out",
       kA + kB + line("user", "x", "b") + line("assistant", "y", "x") +
           line("user", "z", "y", R"(,"message":{"content":[{"type":"tool_result"}]})") +
           line("user", "c", "b") + summary("tip", "c"),
       {"a", "b", "c", "summary:tip"},
       {"a", "b", "c"}},
      {"a cycle of parents off the branch reaches nothing",
       kA + line("assistant", "p", "q") + line("assistant", "q", "p") + line("user", "b", "a"),
       {"a", "b"},
       {"a", "b"}},
      {"compaction keeps the history before it",
       kA + kB + line("user", "x", "a") + line("user", "c", "", R"(,"logicalParentUuid":"b")") +
           line("assistant", "d", "c"),
       {"a", "b", "c", "d"},
       {"a", "b", "c", "d"}},
      {"a dangling parent ends the walk",
       kA + kB + line("user", "c", "zzz") + line("assistant", "d", "c") +
           line("user", "s", "a", R"(,"isSidechain":true)"),
       {"c", "d", "s"},
       {"c", "d", "zzz"}},
      {"attachments hanging from the branch stay",
       kA + line("user", "b", "a") + line("user", "c", "a") + line("attachment", "t1", "c") +
           line("attachment", "t2", "b") + line("attachment", "t3") + line("user", "u", "c") +
           line("user", "v", "a") + summary("tip", "u"),
       {"a", "c", "t1", "u", "summary:tip"},
       {"a", "c", "u"}},
      {"duplicate uuids both stay; the walk follows the later one",
       kA + line("user", "x", "a") + line("user", "b", "a") + line("user", "y", "a") +
           line("user", "b", "x") + line("assistant", "c", "b"),
       {"a", "x", "b", "b", "c"},
       {"a", "b", "c", "x"}},
      {"a logical parent already on the branch: the nearest earlier entry off it",
       line("user", "p") + line("user", "q", "p") +
           line("user", "s", "q", R"(,"isSidechain":true)") + line("user", "t", "r") +
           line("user", "r", "", R"(,"logicalParentUuid":"t")"),
       {"p", "q", "s", "t", "r"},
       {"p", "q", "r", "t"}},
      {"no place to start: nothing is dropped",
       line("user", "a", "b") + line("user", "b", "a"),
       {"a", "b"},
       {}},
  };
  // Each case checks both views: what read_session_entries keeps, and the branch set that
  // select_active_branch picks from the same lines.
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::vector<Entry>> entries = read(c.content);
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(ids(*entries), c.kept);
    EXPECT_EQ(sorted(branch_of(c.content)), c.branch);
  }
}

// A summary that repeats an earlier one with the same leaf and fields is dropped. A copy with a
// different text, teamName or agentName stays, and the first copy keeps its place even before the
// entry it names.
TEST_F(SessionFileTest, RepeatedSummariesStayOnceAtTheFirstPlace) {
  const Result<std::vector<Entry>> entries = read(
      kA + summary("S", "b") + kB + summary("S", "b") + summary("S", "b", R"(,"teamName":"t")") +
      summary("S", "b", R"(,"agentName":"n")") + summary("T", "b") + summary("S", "b"));
  ASSERT_TRUE(entries.ok()) << entries.error();
  ASSERT_EQ(ids(*entries), (std::vector<std::string>{"a", "summary:S", "b", "summary:S",
                                                     "summary:S", "summary:T"}));
  EXPECT_EQ((*entries)[3].team_name, "t");
  EXPECT_EQ((*entries)[4].agent_name, "n");
}

// A title without a time takes the time of the entry its leafUuid names, even when that entry
// comes later in the file. "c" has no time, and the expected value for its title is b's time, b
// being both c's parent and the latest time seen before it.
TEST_F(SessionFileTest, TitleWithoutATimeTakesTheTimeOfTheEntryItNames) {
  const auto at = [](std::string_view time) {
    return R"(,"timestamp":")" + std::string(time) + '"';
  };
  const Result<std::vector<Entry>> entries =
      read(summary("early", "b") + line("user", "a", "", at("2025-03-01T10:00:00Z")) +
           line("assistant", "b", "a", at("2025-03-01T10:05:00Z")) + line("user", "c", "b") +
           summary("named has none", "c") + summary("own", "b", at("2025-03-01T11:00:00Z")));
  ASSERT_TRUE(entries.ok()) << entries.error();
  std::vector<std::string> times;
  for (const Entry& e : *entries) {
    if (e.type == "summary") times.push_back(e.summary + " " + e.timestamp);
  }
  EXPECT_EQ(times, (std::vector<std::string>{"early 2025-03-01T10:05:00Z",
                                             "named has none 2025-03-01T10:05:00Z",
                                             "own 2025-03-01T11:00:00Z"}));
}

// The fork from m99 is written just after m100 and is made of user prompts off the branch, so it
// is dropped. A branch of exactly 3000 shows the walk crosses the compaction at m1500.
TEST_F(SessionFileTest, LongBranchesWithAForkAndACompaction) {
  // Enough distinct uuids that the reader's tables grow several times: a
  // chain of 3000 entries, compacted halfway, with an abandoned fork of 1000
  // entries from its 100th entry.
  const auto name = [](char prefix, int i) {
    std::string out(1, prefix);
    out += std::to_string(i);
    return out;
  };
  std::string content;
  std::vector<std::string> kept;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = name('m', i);
    const std::string parent = i == 0 ? "" : name('m', i - 1);
    // m1500 has no parentUuid, only a logical parent, which makes it the compaction point.
    if (i == 1500) {
      content += line("user", id, "", R"(,"logicalParentUuid":")" + parent + '"');
    } else {
      content += line("user", id, parent);
    }
    kept.push_back(id);
    // The fork starts at m99 but is written after m100, so m99 has two children and the fork must
    // lose to the summary's leaf.
    if (i == 100) {
      for (int j = 0; j < 1000; ++j) {
        content += line("user", name('f', j), j == 0 ? "m99" : name('f', j - 1));
      }
    }
  }
  content += summary("end", "m2999");
  kept.push_back("summary:end");
  const Result<std::vector<Entry>> entries = read(content);
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_EQ(ids(*entries), kept);
  EXPECT_EQ(branch_of(content).size(), 3000u);
}

// An empty entry list gives an empty branch set rather than failing.
TEST(SelectActiveBranch, EmptyListGivesEmptyBranch) {
  EXPECT_TRUE(select_active_branch({}).empty());
}

}  // namespace
}  // namespace skrivo::parser
