/*
 * Reads the git info of the repository holding `cwd` and writes it as JSON into a fresh string.
 */
#include "commands/git.h"

#include "state/git.h"

namespace skrivo::commands {

std::string get_git_info(const std::string& cwd) {
  std::string out;
  state::write_git_info_json(&out, state::read_git_info(cwd));
  return out;
}

}  // namespace skrivo::commands
