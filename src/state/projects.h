// src/state/projects.h
//
// The project folders the session list draws from: the subfolders of the
// local projects root, followed by the subfolders of the projects root inside
// each WSL distribution chosen in the settings. Also the list of installed
// WSL distributions, for the settings dialog.
//
// WSL is reached by running `wsl.exe` through the process runner. Where it is
// absent (as on any Linux machine) the runner reports "not found" and there
// are simply no distributions. Nothing here reports an error: whatever cannot
// be run, listed or decoded adds nothing to a list.
//
// The projects folder inside a distribution is a `\\wsl.localhost\...` path,
// formed as text the same way on every platform (wsl_projects_path). Before
// it is looked at, a WslAccess's path mapper turns it into a folder of this
// machine (by default the text itself, which names nothing here); tests map
// it to a temporary folder and replay wsl.exe's output with a fake runner.
//
// Safe to call from several threads: the only shared state is the map of
// each distribution's projects path, whose lock is never held while a child
// process runs or a folder is listed.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock_slot.h"
#include "platform/process.h"

namespace skrivo::state {

// Distribution name -> the path of the agent's projects folder inside it.
// Entries are added the first time a distribution's home folder is found and
// never changed or removed; failures are not kept.
using WslProjectsDirs = platform::LockSlot<std::map<std::string, std::string>>;

// The process-wide map (created on first use).
WslProjectsDirs& wsl_projects_dirs();

// A `\\wsl.localhost\...` path -> the folder of this machine it stands for.
using WslPathMapper = std::function<std::filesystem::path(std::string_view wsl_path)>;

// How WSL is reached: the runner that starts wsl.exe, the map of projects
// paths, and the path mapper. The referenced objects must outlive the calls.
struct WslAccess {
  const platform::ProcessRunner* runner;
  WslProjectsDirs* dirs;
  WslPathMapper map_path;
};

// The real wsl.exe, the process-wide map, and paths taken as they are.
WslAccess system_wsl();

// The project folder list: the local root's subfolders (when `projects_dir`
// or the default root exists), then each distribution's in the order of
// `distros` (a name given twice lists its folders twice). Nothing is sorted
// or de-duplicated. Never fails.
std::vector<std::string> discover_project_dirs(const std::optional<std::string>& projects_dir,
                                               const std::vector<std::string>& distros,
                                               const WslAccess& wsl = system_wsl());

// Full paths of the subfolders of `folder`, in listing order. Symbolic links
// and files are not taken; hidden folders are. Names that are not UTF-8 have
// U+FFFD in place of their invalid bytes. A folder that cannot be listed
// gives an empty list.
std::vector<std::string> list_subdirectories(const std::filesystem::path& folder);

// The names of the installed WSL distributions; empty when they cannot be
// listed.
std::vector<std::string> list_wsl_distros_output(
    const platform::ProcessRunner& runner = platform::system_runner());

// wsl.exe's standard output when it ran and exited with code 0, else nothing.
std::optional<std::string> run_wsl(const std::vector<std::string>& args,
                                   const platform::ProcessRunner& runner);

// wsl.exe's output as text: UTF-16LE when it holds a zero byte (an odd last
// byte ignored), else UTF-8; invalid parts become U+FFFD.
std::string decode_wsl_output(std::string_view bytes);

// The distribution names in decoded `wsl.exe --list --quiet` output: each
// line trimmed of Unicode white space (CR included), U+FEFF and U+0000 at both
// ends; empty lines and lines that still hold white space dropped.
std::vector<std::string> filter_distro_lines(std::string_view text);

// The projects folder of distribution `name` whose home folder wsl.exe
// printed as `home`: "\\wsl.localhost\<name>\<home with \>\.corvin\projects",
// or nothing when the trimmed home is empty or does not start with "/".
std::optional<std::string> wsl_projects_path(std::string_view name, std::string_view home);

}  // namespace skrivo::state
