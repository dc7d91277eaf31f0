/*
 * Gathers a folder's git facts by running git through the given process runner and writes them as
 * compact JSON. read_git_info runs git for the branch, then the status, then the worktree list.
 * Each run that fails leaves its field at the default, and the worktree output is split into lines
 * for parse_worktree_line.
 */
#include "state/git.h"

#include <filesystem>
#include <system_error>

#include "parser/display.h"
#include "platform/json.h"
#include "util/utf8.h"

namespace skrivo::state {
namespace {

// One git run in `cwd`; its standard output when it exited with code 0.
std::optional<std::string> run_git(const platform::ProcessRunner& runner, std::string_view cwd,
                                   std::initializer_list<const char*> args) {
  std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false", "-C", std::string(cwd)};
  for (const char* a : args) argv.emplace_back(a);
  platform::ProcessOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
  Result<platform::ProcessOutput> r = runner(argv, options);
  // A run that cannot start or exits non-zero gives nothing, so the caller keeps that field's
  // default.
  if (!r.ok() || r->exit_code != 0) return std::nullopt;
  return std::move(r->out);
}

}  // namespace

GitInfo read_git_info(std::string_view cwd, const platform::ProcessRunner& runner) {
  GitInfo info;
  if (cwd.empty()) return info;
  std::error_code ec;
  // A failed check counts as not a folder, so git never starts there.
  if (!std::filesystem::is_directory(std::filesystem::path(cwd), ec)) return info;

  if (std::optional<std::string> out = run_git(runner, cwd, {"rev-parse", "--abbrev-ref", "HEAD"});
      out && is_valid_utf8(*out)) {
    // Trimming drops git's trailing newline, so "main\n" becomes "main".
    info.branch = std::string(trim_unicode(*out));
  }
  if (std::optional<std::string> out = run_git(runner, cwd, {"status", "--porcelain"})) {
    // Any output at all, even one untracked file, marks the tree dirty; a failed run leaves it
    // false.
    info.dirty = !out->empty();
  }
  if (std::optional<std::string> out = run_git(runner, cwd, {"worktree", "list", "--porcelain"});
      out && is_valid_utf8(*out)) {
    std::string_view rest(*out);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // The last piece, with no '\n' after it, is taken whole and ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // A '\r' is dropped only before a '\n', so "worktree /a\r\nworktree /b" gives "/a" and "/b".
      if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (std::optional<std::string> dir = parse_worktree_line(line)) {
        info.worktree_dirs.push_back(std::move(*dir));
      }
    }
  }
  return info;
}

std::optional<std::string> parse_worktree_line(std::string_view line) {
  constexpr std::string_view kPrefix = "worktree ";
  // On a line shorter than the prefix, substr returns the whole line, which cannot equal the
  // prefix, so the result is nothing.
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return std::string(line.substr(kPrefix.size()));
}

void write_git_info_json(std::string* out, const GitInfo& info) {
  out->append("{\"branch\":");
  platform::append_json_string(out, info.branch);
  out->append(info.dirty ? ",\"dirty\":true" : ",\"dirty\":false");
  out->append(",\"worktree_dirs\":[");
  for (std::size_t i = 0; i < info.worktree_dirs.size(); ++i) {
    if (i > 0) out->push_back(',');
    platform::append_json_string(out, info.worktree_dirs[i]);
  }
  out->append("]}");
}

}  // namespace skrivo::state
