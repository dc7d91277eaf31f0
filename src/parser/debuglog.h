// src/parser/debuglog.h
//
// The agent's per-session debug log: where it is, how its lines become
// DebugLogEntry records, the filters and the collapsing of the log viewer, and
// the hook items that the log adds to a conversation. Reading never blocks on
// a pipe or device, and never returns part of a log: every entry, or one error
// text ("opening <path>: ...", "seeking: ...", "reading: ..."). All functions
// are re-entrant; the only shared state is the three patterns compiled in
// debuglog.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/classify.h"  // ClassifiedItem
#include "platform/time.h"    // UtcTime
#include "util/result.h"

namespace skrivo::parser {

enum class DebugLevel : std::uint8_t { Debug = 0, Warn = 1, Error = 2 };  // ordered

// "Debug", "Warn" or "Error".
const char* debug_level_text(DebugLevel level);

struct DebugLogEntry {
  UtcTime timestamp;          // time of reading when the stamp is no real time
  DebugLevel level = DebugLevel::Debug;
  std::string category;       // empty when the message has no [category]
  std::string message;
  std::string extra;          // continuation lines, joined by '\n'
  std::size_t line_num = 0;   // 1-based, counting every line of the file
  std::size_t count = 1;      // how many entries this one stands for
};

// The debug log of the session file at `session_path`, or "" when there is
// none (no usable file name, no home folder, or nothing at the log's path).
std::string debug_log_path(std::string_view session_path);

// Reads the log at `path` as parse_debug_log does, handing each entry to
// `visit` once it is complete (its continuation lines read), in file order,
// so that a caller that keeps little of each entry never holds the whole
// list. On an error the entries handed over so far are a part of the log
// only; callers that must not show part of a log drop them.
Result<void> read_debug_log(std::string_view path,
                            const std::function<void(DebugLogEntry&&)>& visit);

// Every entry of the log at `path`. Lines before the first stamped line are
// dropped but counted for line numbers.
Result<std::vector<DebugLogEntry>> parse_debug_log(std::string_view path);

// Copies of the entries that pass; the order stays.
std::vector<DebugLogEntry> filter_debug_level(const std::vector<DebugLogEntry>& entries,
                                              DebugLevel min_level);
// Case-insensitive (full Unicode lower-casing) substring test on message,
// category and extra; the empty text keeps everything.
std::vector<DebugLogEntry> filter_debug_text(const std::vector<DebugLogEntry>& entries,
                                             std::string_view text);

// Takes the list over: neighbours with the same message and no extra merge
// into the first of them, whose count grows.
std::vector<DebugLogEntry> collapse_debug_duplicates(std::vector<DebugLogEntry> entries);

// A HookEvent for a "Hook <name> (<event>) <outcome>:" line, except for Stop
// hooks (the transcript reports those itself); nothing for any other line.
std::optional<ClassifiedItem> hook_item_from_debug_entry(const DebugLogEntry& entry);

// The viewer's JSON form: an array of objects with the keys "timestamp",
// "level", "category", "message", "extra", "line_num", "count" in this order.
std::string debug_entries_json(const std::vector<DebugLogEntry>& entries);

}  // namespace skrivo::parser
