/*
 * Checks how read_git_info reports the branch, dirty state and worktree folders. It is run against
 * real repositories built with the git command line, and against a fake process runner that
 * replays recorded git output. The real cases build a repository under a canonical temporary root,
 * with GIT_CEILING_DIRECTORIES set to that root, and compare against absolute paths under it. The
 * replay cases also check the exact argument lists and environment given to each of the three git
 * runs, and their order. Smaller tests cover parse_worktree_line and the compact JSON written by
 * write_git_info_json.
 */
#include "state/git.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "parser/display.h"
#include "support/temp_dir.h"

namespace skrivo::state {
namespace {

namespace fs = std::filesystem;

// Runs git for a fixture; the test fails when it does not succeed.
void git(const fs::path& dir, std::vector<std::string> args) {
  // A fixed identity and default branch let init and commit succeed on any machine and make the
  // first branch "main" whatever the global config says. The caller's arguments go after "-C dir",
  // so they form the subcommand.
  std::vector<std::string> argv = {
      "git", "-c",        "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main",
      "-C",  dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<platform::ProcessOutput> r = platform::run_process(argv);
  // An ASSERT here ends only this helper; the fixture that called it goes on, and later
  // expectations then fail instead.
  ASSERT_TRUE(r.ok()) << r.error();
  // The failure message names the subcommand that failed.
  ASSERT_EQ(r->exit_code, 0) << args[0];
}

// Leaves a repository on "main" with one commit of a.txt, so HEAD resolves to a branch.
void make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  test::write_file(dir / "a.txt", "a\n");
  git(dir, {"add", "a.txt"});
  git(dir, {"commit", "-q", "-m", "first"});
}

struct GitCase {
  const char* name;
  std::function<void(const fs::path& dir)> setup;  // builds `dir`
  std::string branch;
  bool dirty;
  std::vector<std::string> worktrees;  // relative to the temporary folder
};

TEST(ReadGitInfo, ReportsBranchChangesAndWorktreesOfRealRepositories) {
  // A detached HEAD is expected to report the literal "HEAD". A repository with no commit reports
  // an empty branch. A plain folder reports no worktrees at all, not even itself.
  const GitCase cases[] = {
      {"clean", make_repo, "main", false, {"repo"}},
      {"untracked file",
       [](const fs::path& dir) {
         make_repo(dir);
         test::write_file(dir / "new.txt", "n\n");
       },
       "main",
       true,
       {"repo"}},
      {"two extra worktrees",
       [](const fs::path& dir) {
         make_repo(dir);
         git(dir, {"worktree", "add", "-q", "-b", "one", (dir.parent_path() / "wt1").string()});
         git(dir, {"worktree", "add", "-q", "-b", "two", (dir.parent_path() / "wt2").string()});
       },
       "main",
       false,
       {"repo", "wt1", "wt2"}},
      {"detached head",
       [](const fs::path& dir) {
         make_repo(dir);
         git(dir, {"checkout", "-q", "--detach"});
       },
       "HEAD",
       false,
       {"repo"}},
      {"no commit yet",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         git(dir, {"init", "-q"});
       },
       "",
       false,
       {"repo"}},
      {"not a repository", [](const fs::path& dir) { fs::create_directories(dir); }, "", false, {}},
  };
  for (const GitCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    // canonical resolves any symlink in the temporary path, so the expected paths match the real
    // ones git prints.
    const fs::path root = fs::canonical(tmp.path());
    // Keeps git from finding a repository above the temporary folder.
    test::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", root.string().c_str());
    // The repository is always "repo" under the root; the extra worktrees are its siblings wt1 and
    // wt2.
    c.setup(root / "repo");
    std::vector<std::string> expected_worktrees;
    for (const std::string& w : c.worktrees) expected_worktrees.push_back((root / w).string());

    // No runner is passed, so real git processes are started.
    const GitInfo info = read_git_info((root / "repo").string());
    EXPECT_EQ(info.branch, c.branch);
    EXPECT_EQ(info.dirty, c.dirty);
    EXPECT_EQ(info.worktree_dirs, expected_worktrees);
  }
}

// Checks three inputs: an empty string, a path that does not exist, and a regular file. Each must
// give the empty GitInfo without a single call to the runner.
TEST(ReadGitInfo, StartsNothingWithoutAnExistingFolder) {
  test::TempDir tmp;
  test::write_file(tmp.path() / "file", "x");
  int runs = 0;
  const platform::ProcessRunner counting = [&runs](const std::vector<std::string>&,
                                                   const platform::ProcessOptions&) {
    ++runs;
    // Every call would fail, so the fields would be empty anyway; only the runs counter tells
    // whether a process was started.
    return Result<platform::ProcessOutput>(Error{"not found"});
  };
  for (const std::string& cwd :
       {std::string(), (tmp.path() / "missing").string(), (tmp.path() / "file").string()}) {
    SCOPED_TRACE(cwd);
    const GitInfo info = read_git_info(cwd, counting);
    EXPECT_EQ(info.branch, "");
    EXPECT_FALSE(info.dirty);
    EXPECT_TRUE(info.worktree_dirs.empty());
  }
  EXPECT_EQ(runs, 0);
}

// The repository names a monitor script that creates a marker file when it runs. Reading the
// branch must succeed and leave no marker, because the runs pass core.fsmonitor=false.
TEST(ReadGitInfo, NeverRunsTheMonitorProgramThatARepositoryNames) {
  test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  test::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", root.string().c_str());
  make_repo(root / "repo");
  const fs::path marker = root / "ran";
  test::write_file(root / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  // owner_all makes the script executable, so git could run it if asked.
  fs::permissions(root / "monitor.sh", fs::perms::owner_all);
  git(root / "repo", {"config", "core.fsmonitor", (root / "monitor.sh").string()});

  EXPECT_EQ(read_git_info((root / "repo").string()).branch, "main");
  EXPECT_FALSE(fs::exists(marker));
}

// Replays recorded output: what git printed for each subcommand.
TEST(ReadGitInfo, ReadsRecordedOutputAndRunsGitHardened) {
  test::TempDir tmp;
  const std::string cwd = tmp.path().string();
  // Each string is what one subcommand printed to stdout; exit_code applies to all three runs.
  struct Replay {
    const char* name;
    std::string rev_parse, status, worktrees;
    int exit_code;
    GitInfo expected;
  };
  // Case one drops the leading space and the CRLF from the branch. A "worktree " line gives an
  // empty folder, and a bare "worktree" at the end gives none. Case two keeps a lone trailing
  // "\r". With invalid UTF-8 the branch and the worktree are dropped, but any status output still
  // counts as dirty. An exit code of 128 empties every field.
  const Replay replays[] = {
      {"crlf and a last line without a line break",
       " feature/x\r\n",
       "",
       "worktree C:/src/a\r\nHEAD 0123\r\nbranch refs/heads/x\r\n\r\nworktree \r\nworktree",
       0,
       {"feature/x", false, {"C:/src/a", ""}}},
      {"a carriage return that ends the output stays",
       "main\n",
       "?? x\n",
       "worktree /a\nworktree /b\r",
       0,
       {"main", true, {"/a", "/b\r"}}},
      {"not UTF-8", "ma\xffin\n", "\xff", "worktree /\xff\n", 0, {"", true, {}}},
      {"failed runs", "main\n", "M x\n", "worktree /a\n", 128, {"", false, {}}},
  };
  for (const Replay& r : replays) {
    SCOPED_TRACE(r.name);
    std::vector<std::vector<std::string>> calls;
    const platform::ProcessRunner fake = [&](const std::vector<std::string>& argv,
                                             const platform::ProcessOptions& options) {
      calls.push_back(argv);
      // stderr is not captured.
      EXPECT_FALSE(options.capture_stderr);
      // The environment is exactly these two pairs, in this order: git takes no optional locks and
      // never prompts on the terminal.
      EXPECT_EQ(options.env, (std::vector<std::pair<std::string, std::string>>{
                                 {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}}));
      // Index 5 is the subcommand, after "git", "-c", "core.fsmonitor=false", "-C" and the folder.
      const std::string& sub = argv.at(5);
      platform::ProcessOutput out;
      out.exit_code = r.exit_code;
      out.out = sub == "rev-parse" ? r.rev_parse : sub == "status" ? r.status : r.worktrees;
      return Result<platform::ProcessOutput>(out);
    };
    const GitInfo info = read_git_info(cwd, fake);
    EXPECT_EQ(info.branch, r.expected.branch);
    EXPECT_EQ(info.dirty, r.expected.dirty);
    EXPECT_EQ(info.worktree_dirs, r.expected.worktree_dirs);
    // Three runs happen in a fixed order even when every one fails, as in the 128 case.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"git", "-c", "core.fsmonitor=false", "-C", cwd,
                                                  "rev-parse", "--abbrev-ref", "HEAD"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"git", "-c", "core.fsmonitor=false", "-C", cwd,
                                                  "status", "--porcelain"}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"git", "-c", "core.fsmonitor=false", "-C", cwd,
                                                  "worktree", "list", "--porcelain"}));
  }
}

// Only a line starting with "worktree " gives a folder: everything after that one space, kept
// verbatim. For example, "worktree  x " gives " x ".
TEST(ParseWorktreeLine, TakesTheRestOfAWorktreeLine) {
  const struct {
    std::string_view line;
    std::optional<std::string> dir;
  } cases[] = {
      {"worktree /home/a b", "/home/a b"},
      {"worktree ", ""},
      {"worktree", std::nullopt},
      {"worktree  x ", " x "},
      {"HEAD abc", std::nullopt},
      {"", std::nullopt},
      {"bare", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_worktree_line(c.line), c.dir);
  }
}

// Quotes and backslashes are escaped. An empty GitInfo still writes all three keys.
TEST(WriteGitInfo, WritesTheCompactObject) {
  const GitInfo info{"ma\"in", true, {"/a", "C:\\b"}};
  std::string text;
  write_git_info_json(&text, info);
  EXPECT_EQ(text, R"({"branch":"ma\"in","dirty":true,"worktree_dirs":["/a","C:\\b"]})");

  text.clear();
  write_git_info_json(&text, GitInfo{});
  EXPECT_EQ(text, R"({"branch":"","dirty":false,"worktree_dirs":[]})");
}

}  // namespace
}  // namespace skrivo::state
