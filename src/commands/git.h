// src/commands/git.h
//
// The git operation that the desktop command and the HTTP route share.
#pragma once

#include <string>

namespace skrivo::commands {

// Command `get_git_info` (route GET /api/git-info): {"branch":...,"dirty":...,
// "worktree_dirs":[...]} of the repository holding `cwd`; the empty value for
// an empty `cwd` or one that is not a folder. Runs git up to three times on
// the caller's thread, each run bounded by the process runner's time-out.
// Never fails.
std::string get_git_info(const std::string& cwd);

}  // namespace skrivo::commands
