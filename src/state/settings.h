// src/state/settings.h
//
// Skrivo's two persisted settings (an override of the projects root and the
// WSL distributions to list) in `skrivo/settings.json` under the user's
// config folder, and the choice of the projects root.
//
// The file is read once at start and never stops the program: anything wrong
// with it gives the defaults and one line on standard error naming the file
// and the reason, and the file is left untouched until the next save, which
// first keeps it as `settings.json.bak`. Reading also removes the temporary
// files that killed saves left behind. A save writes the whole file through
// a temporary file in the same folder that is flushed and then renamed over
// the old one, so a failed or racing save never leaves a partial file; the
// new file keeps the old one's permissions, and a settings file that is a
// symbolic link has the file it leads to written (the temporary file beside
// that one), so the link stays.
//
// Folders come from the environment on every call (HOME, XDG_CONFIG_HOME,
// CORVIN_PROJECTS_DIR). All functions are thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace skrivo::state {

struct Settings {
  std::optional<std::string> projects_dir;  // replaces the default root when it exists
  std::vector<std::string> wsl_distros;

  bool operator==(const Settings&) const = default;
};

// The reply of every settings command and route; keys in this order.
struct SettingsView {
  std::optional<std::string> projects_dir;  // the stored override; null when none
  std::string default_dir;                  // default_projects_dir()
  std::string effective_dir;                // the projects root in effect, as text
  bool effective_dir_exists = false;        // any kind of entry exists there
  std::vector<std::string> wsl_distros;

  bool operator==(const SettingsView&) const = default;
};

// <config folder>/skrivo/settings.json; "no config directory" when the config
// folder is unknown.
Result<std::filesystem::path> settings_file_path();

// The settings in `text`, or nothing when it is not a valid settings object
// (not JSON, a byte-order mark, a key given twice, a wrong-typed member,
// anything after the object). Unknown keys are skipped.
std::optional<Settings> parse_settings(std::string_view text);

// What reading the settings file found: its settings (the defaults when it
// is missing or cannot be used), and for a file that is there but cannot be
// read or parsed, a line naming it, the reason and where the next save keeps
// it.
struct SettingsRead {
  Settings settings;
  std::optional<std::string> problem;
};
// Reads the file as read_settings does, reporting nothing; removes the
// temporary files of saves by processes that no longer run.
SettingsRead read_settings_file();

// The settings file's content, the defaults on any failure; a file that is
// there but cannot be used gets one line on standard error.
Settings read_settings();

// The file's exact text: "{}" for the defaults, else two-space indented with
// "projects_dir" before "wsl_distros", each written only when set, and no
// newline at the end.
std::string settings_text(const Settings& settings);

// Writes the settings file, creating its folders; an old file that cannot be
// read or parsed is first renamed to `<its name>.bak` beside it, replacing an
// older one. Errors: "no config directory", or the system's description of
// the failed step with its code ("... (os error N)").
Result<void> save_settings(const Settings& settings);

// Each name trimmed of Unicode white space; empty names and exact repeats of
// an earlier name dropped; order kept.
std::vector<std::string> normalize_distros(const std::vector<std::string>& names);

// <home>/.corvin/projects as text (invalid UTF-8 replaced by U+FFFD); "" when
// the home folder is unknown. Ignores CORVIN_PROJECTS_DIR.
std::string default_projects_dir();

// The projects root in effect: `projects_dir` when an entry of that name
// exists (a file counts), else CORVIN_PROJECTS_DIR when it is valid UTF-8 and
// names an existing entry, else <home>/.corvin/projects unchecked. Error:
// "no home directory".
Result<std::filesystem::path> projects_root(const std::optional<std::string>& projects_dir);

SettingsView build_settings_view(const Settings& settings);

// The view as a compact JSON object, keys in declared order.
std::string write_settings_view_json(const SettingsView& view);

}  // namespace skrivo::state
