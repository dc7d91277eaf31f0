// src/commands/debug.h
//
// The debug-log operation that the desktop command and the HTTP route share.
// Reads the log on the caller's thread. Safe from several threads.
#pragma once

#include <optional>
#include <string>

#include "parser/debuglog.h"
#include "util/result.h"

namespace skrivo::commands {

// The lowest level a `minLevel` text keeps: exactly "ERROR" or "error" give
// Error, exactly "WARN" or "warn" Warn; any other text, and none, Debug.
parser::DebugLevel min_debug_level(const std::optional<std::string>& min_level);

// Command `get_debug_log` (route GET /api/debug-log): the entries of the
// session's debug log at or above `min_level` that match `filter_text`, then
// with repeated neighbours collapsed, in this order, as a JSON array of
// {timestamp, level, category, message, extra, line_num, count}. [] when the
// session has no log, or its log is not below ~/.corvin/debug. Error: the log
// reader's text.
Result<std::string> get_debug_log(const std::string& session_path,
                                  const std::optional<std::string>& min_level,
                                  const std::optional<std::string>& filter_text);

}  // namespace skrivo::commands
