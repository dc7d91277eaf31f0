/*
 * Finds the user's home and configuration folders, from the environment first and then, for home
 * only, from the password database.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace skrivo::platform {

Result<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return Error{"no home directory"};
}

Result<std::filesystem::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute value counts; an empty or relative XDG_CONFIG_HOME falls through to
  // $HOME/.config.
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config";
  return Error{"no config directory"};
}

}  // namespace skrivo::platform
