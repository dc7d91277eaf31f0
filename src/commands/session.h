// src/commands/session.h
//
// The session operations that the desktop commands and the HTTP routes share:
// each returns the compact JSON text that both send (the route as its body,
// the command as its result), so the two interfaces write the same bytes.
// Errors are the texts of the session services, unchanged; the route picks
// their status, the command passes the text on.
//
// Paths are checked with commands/paths.h: a path that does not resolve to a
// file below a projects root is answered as a missing file would be.
//
// Everything here runs the blocking work (reading and parsing transcripts,
// wsl.exe) on the caller's thread. Safe from several threads: what is shared
// lives in AppState behind its locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "state/loading.h"
#include "util/result.h"
#include "watcher/page_emitter.h"

namespace skrivo::commands {

inline constexpr const char* kNoSessionPathText = "no session path provided";

// Command `load_session`: the SessionView of the window [start, start+limit)
// (start 0 and no limit when absent), and the session becomes the current
// one. Errors: kNoSessionPathText for an empty path; the load's error text.
Result<std::string> load_session(state::AppState& state, const std::string& path,
                                 std::optional<std::uint64_t> start,
                                 std::optional<std::uint64_t> limit);

// The step shared by `load_session` and the two routes that return a session
// view: loads `window` of the session at `path` (no empty-path check),
// records it as the current session with the view's ongoing flag, and gives
// the SessionView JSON. A failed load leaves the current session alone.
Result<std::string> load_session_window(state::AppState& state, const std::string& path,
                                        const state::SessionWindow& window);
// The same step for a caller that writes the JSON a part at a time: the
// same bytes, with the messages of an unfiltered window shared with the view
// cache rather than copied.
Result<std::shared_ptr<state::SessionViewJsonParts>> load_session_window_parts(
    state::AppState& state, const std::string& path, const state::SessionWindow& window);

// Message `index` of the session, whole, as one DisplayMessage object; nothing
// when the session has no such message (the command sends null, the route
// 404). Errors: the load's error text (no empty-path check: the caller's).
// The current session is not changed.
Result<std::optional<std::string>> load_message_json(state::AppState& state,
                                                     const std::string& path,
                                                     std::uint64_t index);

// Command `load_message`: load_message_json with the empty-path check, and
// "null" for a missing message.
Result<std::string> load_message(state::AppState& state, const std::string& path,
                                 std::uint64_t index);

// {"cwd":...,"git_branch":...,"permission_mode":...} of the session file; the
// three texts are empty when it cannot be read (no empty-path check).
std::string session_meta_json(state::AppState& state, const std::string& path);

// Command `get_session_meta`: session_meta_json with the empty-path check.
Result<std::string> get_session_meta(state::AppState& state, const std::string& path);

// Command `watch_session` (and its route): stops the running session watcher,
// starts one on `path` (its events also go to `page_events` when that is not
// empty: the window's page) and stores it, so one session watcher runs. An empty path, or a
// path that is not a regular file the caller may read, is still "watched":
// that watcher never sends an event; nor does one whose file stops lying
// below a projects root (the scope is checked again on every pass). Error:
// the poisoned-lock text, before anything is started when
// the stop fails, after the new watcher was ended again when the store fails.
Result<void> watch_session(const std::shared_ptr<state::AppState>& state,
                           watcher::PageEmitter page_events, std::string path);

// Command `unwatch_session`: forgets the current session, empties the view
// cache (a poisoned slot skips either), and stops the session watcher. Error:
// the poisoned-lock text of the watcher slot.
Result<void> unwatch_session(state::AppState& state);

// Command `get_project_dirs`: the project folders (local ones, then each
// chosen WSL distribution's) as a JSON array of strings. The settings lock is
// held only to copy them. Error: the poisoned-lock text.
Result<std::string> get_project_dirs(state::AppState& state);

// The folders of get_project_dirs, as a list.
Result<std::vector<std::string>> project_dirs(state::AppState& state);

// The session file `<id>.jsonl` in the first project folder (in
// get_project_dirs order) that holds one, or nothing. An id that holds "/",
// "\" or ":", or is "." or "..", names no file. Error: the poisoned-lock text
// of the settings slot.
Result<std::optional<std::string>> find_session_by_id(state::AppState& state,
                                                      const std::string& id);

}  // namespace skrivo::commands
