/*
 * Turns a session path into its debug log as JSON: it names the log, refuses one outside the
 * allowed folder, parses it, then keeps entries at or above the chosen level that match the text,
 * and collapses repeated neighbours last.
 */
#include "commands/debug.h"

#include <utility>
#include <vector>

#include "commands/paths.h"

namespace skrivo::commands {

parser::DebugLevel min_debug_level(const std::optional<std::string>& min_level) {
  if (!min_level) return parser::DebugLevel::Debug;
  if (*min_level == "ERROR" || *min_level == "error") return parser::DebugLevel::Error;
  if (*min_level == "WARN" || *min_level == "warn") return parser::DebugLevel::Warn;
  return parser::DebugLevel::Debug;
}

Result<std::string> get_debug_log(const std::string& session_path,
                                  const std::optional<std::string>& min_level,
                                  const std::optional<std::string>& filter_text) {
  const std::string log_path = parser::debug_log_path(session_path);
  // An unnamed log and a log outside the allowed folder both give an empty array rather than an
  // error, so the caller sees them as a session with no log.
  if (log_path.empty() || !is_debug_log_path_allowed(log_path)) return std::string("[]");
  Result<std::vector<parser::DebugLogEntry>> entries = parser::parse_debug_log(log_path);
  if (!entries) return Error{entries.error()};
  // Filtering comes before collapsing, so an entry a filter drops does not
  // split the equal entries around it.
  std::vector<parser::DebugLogEntry> kept =
      parser::filter_debug_level(*entries, min_debug_level(min_level));
  // An absent filter is passed on as the empty text.
  kept = parser::filter_debug_text(kept, filter_text.value_or(""));
  return parser::debug_entries_json(parser::collapse_debug_duplicates(std::move(kept)));
}

}  // namespace skrivo::commands
