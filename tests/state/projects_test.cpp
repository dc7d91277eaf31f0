/*
 * Tests the helpers that find project folders: turning a distribution's printed home folder into a
 * \\wsl.localhost share path, decoding wsl.exe output as UTF-16LE or UTF-8, keeping only usable
 * distribution names, listing real subdirectories, and discover_project_dirs, which joins the
 * local root with each distribution's mapped projects folder. FakeWsl stands in for the process
 * runner. It answers from a table keyed by the exact argv and records every call, so tests can
 * count how often a home folder was asked for. DiscoverProjectDirsTest puts the fake runner, a
 * WslProjectsDirs cache that lives for the whole test, and a path mapper into a WslAccess before
 * each discovery.
 */
#include "state/projects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;

// The UTF-16LE bytes of `text`, as wsl.exe prints.
std::string utf16le(std::u16string_view text) {
  // Each code unit becomes two bytes, low byte first, so ASCII text gets a zero high byte: u"a"
  // gives the bytes 61 00, and u'é' (0x00E9) gives E9 00.
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(WslProjectsPath, FormsTheSharePathFromTheHomeFolder) {
  // Surrounding blanks and line ends are trimmed, and repeated or trailing slashes collapse, so
  // "//root//" becomes \root and "/" puts .corvin directly under the distribution root. A second
  // line of output, a relative path, or nothing left after trimming gives nullopt.
  const struct {
    const char* home;
    std::optional<std::string> path;
  } cases[] = {
      {"/home/ana\n", R"(\\wsl.localhost\Ubuntu\home\ana\.corvin\projects)"},
      {"/home/ana/", R"(\\wsl.localhost\Ubuntu\home\ana\.corvin\projects)"},
      {" \t/home/ana\r\n", R"(\\wsl.localhost\Ubuntu\home\ana\.corvin\projects)"},
      {"/", R"(\\wsl.localhost\Ubuntu\.corvin\projects)"},
      {"//root//", R"(\\wsl.localhost\Ubuntu\root\.corvin\projects)"},
      {"warning: no systemd\n/home/ana\n", std::nullopt},
      {"home/ana", std::nullopt},
      {"  \r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failure with the home text, so a failing row in the table can be found.
    SCOPED_TRACE(c.home);
    EXPECT_EQ(wsl_projects_path("Ubuntu", c.home), c.path);
  }
}

TEST(DecodeWslOutput, ReadsUtf16WhenAZeroByteIsPresentElseUtf8) {
  // Going by the test name, a zero byte anywhere selects UTF-16LE, which ASCII text in UTF-16
  // always contains. An odd trailing byte is dropped, a surrogate pair becomes one code point, and
  // each unpaired surrogate or invalid UTF-8 byte becomes U+FFFD.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"utf-16 with bom", utf16le(u"\uFEFFUbuntu\r\n"), "\uFEFFUbuntu\r\n"},
      {"odd last byte ignored", utf16le(u"ab") + "c", "ab"},
      {"surrogate pair", utf16le(u"x\U0001F600"), "x\U0001F600"},
      {"unpaired surrogates",
       utf16le(u"a") + std::string("\x00\xD8"
                                   "b\0"
                                   "\x00\xDC",
                                   6),
       "a\uFFFDb\uFFFD"},
      {"utf-8", "/home/\xC3\xA9\n", "/home/\xC3\xA9\n"},
      {"invalid utf-8", "/home/\xFF\n", "/home/\uFFFD\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_wsl_output(c.bytes), c.text);
  }
}

TEST(FilterDistroLines, KeepsTrimmedNamesWithoutInnerWhiteSpace) {
  // A line is kept only if, after trimming blanks, NULs and a leading BOM, it has no white space
  // inside, and the no-break space counts as white space. A BOM between characters stays, and
  // empty lines drop out.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"bom and crlf", "\uFEFFUbuntu\r\nDebian\r\n", {"Ubuntu", "Debian"}},
      {"blank inside a name", "Ubuntu 22.04\nDebian", {"Debian"}},
      {"no-break space inside", "A\u00A0B\nC", {"C"}},
      {"nul and spaces around", std::string("\0 Arch \0\n\n \r\n", 12), {"Arch"}},
      {"bom inside is kept", "A\uFEFFB", {"A\uFEFFB"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_distro_lines(c.text), c.names);
  }
}

// A wsl.exe that answers from a table keyed by its arguments and counts runs.
struct FakeWsl {
  // Keyed by the whole argv, so a call matches only if every argument is identical. Unmatched
  // calls fail with an error, the way a missing wsl.exe would.
  std::map<std::vector<std::string>, platform::ProcessOutput> answers;
  // Every argv the runner received, in order, including those that found no answer.
  std::vector<std::vector<std::string>> calls;

  platform::ProcessRunner runner() {
    // Captures this, so the FakeWsl must outlive every runner it hands out. A call is recorded
    // before the lookup, so failed calls are counted too.
    return [this](const std::vector<std::string>& argv, const platform::ProcessOptions&) {
      calls.push_back(argv);
      auto it = answers.find(argv);
      if (it == answers.end()) return Result<platform::ProcessOutput>(Error{"not found"});
      return Result<platform::ProcessOutput>(it->second);
    };
  }
  // Sets the reply to the exact home query that discovery runs: the exit code, out, and an empty
  // string. Calling it again for the same distro replaces the earlier reply.
  void answer_home(const std::string& distro, std::string out, int exit_code = 0) {
    answers[{"wsl.exe", "-d", distro, "--", "sh", "-c", "echo $HOME"}] = {exit_code, out, ""};
  }
  // Counts only the calls equal to that home query; the caching tests check their results through
  // this count.
  int home_runs(const std::string& distro) const {
    return static_cast<int>(std::count(
        calls.begin(), calls.end(),
        std::vector<std::string>{"wsl.exe", "-d", distro, "--", "sh", "-c", "echo $HOME"}));
  }
};

TEST(ListWslDistrosOutput, GivesTheNamesWslPrints) {
  FakeWsl wsl;
  // With no reply registered the runner fails, and the list comes back empty instead of as an
  // error.
  EXPECT_TRUE(list_wsl_distros_output(wsl.runner()).empty());  // no wsl.exe
  wsl.answers[{"wsl.exe", "--list", "--quiet"}] = {0, utf16le(u"\uFEFFUbuntu\r\nDebian\r\n"), ""};
  EXPECT_EQ(list_wsl_distros_output(wsl.runner()), (std::vector<std::string>{"Ubuntu", "Debian"}));
  // A nonzero exit throws away output that would otherwise decode.
  wsl.answers[{"wsl.exe", "--list", "--quiet"}].exit_code = 1;
  EXPECT_TRUE(list_wsl_distros_output(wsl.runner()).empty());
  // This machine has no wsl.exe.
  EXPECT_TRUE(list_wsl_distros_output().empty());
}

TEST(ListSubdirectories, TakesFoldersButNotLinksOrFiles) {
  test::TempDir tmp;
  const fs::path root = tmp.path();
  test::write_file(root / "file.jsonl", "");
  fs::create_directories(root / ".hidden");
  fs::create_directories(root / "elsewhere" / "x");
  // A symlink to a directory must not be listed, even though following it would reach a folder.
  fs::create_directory_symlink(root / "elsewhere" / "x", root / "link");
  // The 0xFF byte is not valid UTF-8, so the listed name has U+FFFD in its place and differs from
  // the name on disk.
  fs::create_directories(root / "bad\xFFname");
  fs::create_directories(root / "elsewhere" / "x");

  std::vector<std::string> dirs = list_subdirectories(root);
  // Directory iteration order is unspecified, so the names are sorted before comparing.
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{(root / ".hidden").string(),
                                            (root / "bad\uFFFDname").string(),
                                            (root / "elsewhere").string()}));
  // A missing root and a regular file both give an empty list, not an error.
  EXPECT_TRUE(list_subdirectories(root / "missing").empty());
  EXPECT_TRUE(list_subdirectories(root / "file.jsonl").empty());
}

class DiscoverProjectDirsTest : public ::testing::Test {
 protected:
  // Only the local root and the folder mapped for Ubuntu hold a project; every other mapped path
  // points into the unmapped folder, which is never created.
  DiscoverProjectDirsTest() {
    fs::create_directories(local_ / "-home-me-a");
    fs::create_directories(ubuntu_ / "-home-ana-p");
  }
  std::vector<std::string> discover(const std::vector<std::string>& distros) {
    const platform::ProcessRunner runner = wsl_.runner();
    // WslAccess holds pointers to runner and map_, so both must live until discover_project_dirs
    // returns. The mapper sends only Ubuntu's share path to ubuntu_.
    const WslAccess access{&runner, &map_, [this](std::string_view wsl_path) {
                             if (wsl_path == R"(\\wsl.localhost\Ubuntu\home\ana\.corvin\projects)")
                               return ubuntu_;
                             return fs::path(tmp_.path() / "unmapped");
                           }};
    return discover_project_dirs(local_.string(), distros, access);
  }

  test::TempDir tmp_;
  fs::path local_ = tmp_.path() / "local";
  fs::path ubuntu_ = tmp_.path() / "ubuntu";
  FakeWsl wsl_;
  // Shared by all discover calls in one test, so a home folder resolved once is not asked for
  // again.
  WslProjectsDirs map_;
};

TEST_F(DiscoverProjectDirsTest, ListsLocalThenEachDistributionInSettingsOrder) {
  // Ubuntu answers in UTF-16 with a trailing slash and CRLF, which still resolves to the share
  // path the mapper knows.
  wsl_.answer_home("Ubuntu", utf16le(u"/home/ana/\r\n"));
  wsl_.answer_home("Arch", "/home/bo\n");  // no agent data there
  const std::vector<std::string> expected = {(local_ / "-home-me-a").string(),
                                             (ubuntu_ / "-home-ana-p").string(),
                                             (ubuntu_ / "-home-ana-p").string()};
  // Ubuntu is listed twice and contributes its folder twice. Arch resolves, but its mapped folder
  // does not exist, and Gone has no reply, so neither adds anything.
  EXPECT_EQ(discover({"Ubuntu", "Arch", "Ubuntu", "Gone"}), expected);
  EXPECT_EQ(discover({"Ubuntu", "Arch", "Ubuntu", "Gone"}), expected);
  // A home folder is asked once per distribution; a failure is asked again.
  EXPECT_EQ(wsl_.home_runs("Ubuntu"), 1);
  EXPECT_EQ(wsl_.home_runs("Arch"), 1);
  // Gone fails each time, so both discoveries ask again and it is run twice; Ubuntu and Arch are
  // served from the cache on the second discovery.
  EXPECT_EQ(wsl_.home_runs("Gone"), 2);
}

TEST_F(DiscoverProjectDirsTest, AsksAgainForAnUnusableHome) {
  // Text that is not a bare absolute path gives no share path, so only the local folder is found
  // and the size is 1.
  wsl_.answer_home("Ubuntu", "warning: something\n");
  EXPECT_EQ(discover({"Ubuntu"}).size(), 1u);
  wsl_.answer_home("Ubuntu", "/home/ana", 1);  // a failed run is no answer either
  EXPECT_EQ(discover({"Ubuntu"}).size(), 1u);
  wsl_.answer_home("Ubuntu", "/home/ana");
  EXPECT_EQ(discover({"Ubuntu"}).size(), 2u);
  EXPECT_EQ(discover({"Ubuntu"}).size(), 2u);
  // Three runs: the warning, the failed run, and the first good answer. The fourth discovery uses
  // the cached home.
  EXPECT_EQ(wsl_.home_runs("Ubuntu"), 3);
}

TEST_F(DiscoverProjectDirsTest, BypassesAPoisonedMap) {
  wsl_.answer_home("Ubuntu", "/home/ana");
  // Once the map is poisoned it is not used, so each discovery runs the home query again: two
  // discoveries, two runs, same results.
  map_.lock().mark_poisoned();
  EXPECT_EQ(discover({"Ubuntu"}).size(), 2u);
  EXPECT_EQ(discover({"Ubuntu"}).size(), 2u);
  EXPECT_EQ(wsl_.home_runs("Ubuntu"), 2);
}

TEST_F(DiscoverProjectDirsTest, AMissingLocalRootAddsNothing) {
  // With the local root gone and no distributions, nothing at all is found.
  fs::remove_all(local_);
  EXPECT_TRUE(discover({}).empty());
}

}  // namespace
}  // namespace skrivo::state
