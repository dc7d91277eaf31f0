// src/state/git.h
//
// The git facts of a session's working folder: the current branch, whether
// the working tree has uncommitted changes, and the folders of the
// repository's worktrees. Gathered by running git three times, one after the
// other; each run is bounded by the process runner's time-out.
//
// Nothing here fails: a run that cannot start, times out, exits with a
// non-zero code or prints text that is not UTF-8 gives its empty value. git
// runs without optional locks, without the file-system monitor (a repository
// could name any program as its monitor) and without asking for credentials,
// and only in a folder that exists. Safe to call from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace skrivo::state {

struct GitInfo {
  std::string branch;                      // as git names it, trimmed; "" when it cannot be had
  bool dirty = false;                      // the short status listing printed anything
  std::vector<std::string> worktree_dirs;  // in git's order
};

// The facts of the repository that holds `cwd`. An empty `cwd`, or one that
// is not an existing folder, gives the empty value without starting git.
GitInfo read_git_info(std::string_view cwd,
                      const platform::ProcessRunner& runner = platform::system_runner());

// The folder named by one line of git's porcelain worktree listing: the rest
// of a line that begins with "worktree " (unchanged, possibly empty), else
// nothing.
std::optional<std::string> parse_worktree_line(std::string_view line);

// {"branch":...,"dirty":...,"worktree_dirs":[...]}
void write_git_info_json(std::string* out, const GitInfo& info);

}  // namespace skrivo::state
