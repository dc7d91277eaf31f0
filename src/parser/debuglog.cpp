#include "parser/debuglog.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "parser/patterns.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/json.h"
#include "util/ascii.h"
#include "util/os_error.h"
#include "util/scan.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace {

const RE2& debug_line_re() {
  static const RE2 DEBUG_LINE_RE(with_unicode_classes(
      R"re(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)\s+\[(DEBUG|WARN|ERROR)\]\s+(.*)$)re"));
  return DEBUG_LINE_RE;
}

const RE2& debug_category_re() {
  static const RE2 DEBUG_CATEGORY_RE(with_unicode_classes(R"re(^\[([^\]]+)\]\s*(.*)$)re"));
  return DEBUG_CATEGORY_RE;
}

const RE2& hook_line_re() {
  static const RE2 HOOK_LINE_RE(
      with_unicode_classes(R"re(^Hook ([^ (]+) \(([^)]+)\) (success|error|blocked):$)re"));
  return HOOK_LINE_RE;
}

// False when the line surely does not begin with a decimal digit of any
// script (the line pattern's first \d), so that most continuation lines
// skip the pattern: an ASCII first byte must be a digit; any other may begin
// one.
bool may_start_with_digit(std::string_view line) {
  if (line.empty()) return false;
  return static_cast<unsigned char>(line.front()) >= 0x80 || is_ascii_digit(line.front());
}

bool read_literal(std::string_view text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// "2025-01-02T03:04:05.678Z" as a UTC time; nothing when it names no real
// date or time (month 13, hour 25, 31 February).
std::optional<UtcTime> parse_debug_stamp(std::string_view stamp) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  const bool shaped = read_digits(stamp, &pos, 4, &year) && read_literal(stamp, &pos, '-') &&
                      read_digits(stamp, &pos, 2, &month) && read_literal(stamp, &pos, '-') &&
                      read_digits(stamp, &pos, 2, &day) && read_literal(stamp, &pos, 'T') &&
                      read_digits(stamp, &pos, 2, &hour) && read_literal(stamp, &pos, ':') &&
                      read_digits(stamp, &pos, 2, &minute) && read_literal(stamp, &pos, ':') &&
                      read_digits(stamp, &pos, 2, &second) && read_literal(stamp, &pos, '.') &&
                      read_digits(stamp, &pos, 3, &millis) && read_literal(stamp, &pos, 'Z') &&
                      pos == stamp.size();
  if (!shaped) return std::nullopt;
  return utc_from_civil(year, month, day, hour, minute, second,
                        static_cast<std::uint32_t>(millis) * 1'000'000u);
}

DebugLevel level_from_word(std::string_view word) {
  if (word == "ERROR") return DebugLevel::Error;
  if (word == "WARN") return DebugLevel::Warn;
  return DebugLevel::Debug;
}

// The last component of a path given as text, or nothing for a path that
// ends in "..", is empty, or is only separators.
std::optional<std::string_view> file_name_of(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".") {
      // "dir/." names "dir"; a lone "." has no name.
      if (slash == std::string_view::npos) return std::nullopt;
      path = path.substr(0, slash);
      continue;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return name;
  }
}

bool contains_lowered(std::string_view haystack, std::string_view lowered_needle) {
  return unicode_lower(haystack).find(lowered_needle) != std::string::npos;
}

}  // namespace

const char* debug_level_text(DebugLevel level) {
  switch (level) {
    case DebugLevel::Debug:
      return "Debug";
    case DebugLevel::Warn:
      return "Warn";
    case DebugLevel::Error:
      return "Error";
  }
  return "Debug";
}

std::string debug_log_path(std::string_view session_path) {
  const std::optional<std::string_view> name = file_name_of(session_path);
  if (!name) return "";
  // The stem drops the last extension; a name whose only dot leads it (a
  // hidden file) keeps that dot.
  const std::size_t dot = name->rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? *name
                                                                            : name->substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return "";

  Result<std::filesystem::path> home = platform::home_dir();
  if (!home) return "";
  const std::filesystem::path log =
      *home / ".corvin" / "debug" / (std::string(stem) + ".txt");
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) return "";
  return lossy_utf8(log.native());
}

namespace {

// The log at `path`, open at its start. A pipe or device left at the log's
// path would block the viewer forever, so only regular files are opened, and
// without waiting. The agent appends to its log for as long as a session
// lives; past the limit the whole list would no longer fit comfortably in
// memory, so such a log counts as unreadable, like every other file a
// session names.
Result<platform::File> open_debug_log(const std::string& path) {
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return Error{"opening " + path + ": " + file.error()};
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) {
    return Error{"opening " + path + ": " + os_error_text(errno)};
  }
  if (static_cast<std::uint64_t>(st.st_size) > platform::kMaxNamedFileBytes) {
    return Error{"opening " + path + ": larger than 64 MiB"};
  }
  if (Result<void> sought = platform::seek_to_start(*file); !sought) {
    return Error{"seeking: " + sought.error()};
  }
  return file;
}

// The entry that `trimmed` (line `line_num`) begins, or nothing when it
// begins none.
std::optional<DebugLogEntry> entry_begun_by(std::string_view trimmed, std::size_t line_num) {
  re2::StringPiece stamp, level_word, rest;
  if (!may_start_with_digit(trimmed) ||
      !RE2::PartialMatch(trimmed, debug_line_re(), &stamp, &level_word, &rest)) {
    return std::nullopt;
  }
  DebugLogEntry entry;
  const std::optional<UtcTime> when = parse_debug_stamp(stamp);
  entry.timestamp = when ? *when : utc_now();
  entry.level = level_from_word(level_word);
  re2::StringPiece category, message;
  if (rest.starts_with("[") && RE2::PartialMatch(rest, debug_category_re(), &category, &message)) {
    entry.category = std::string_view(category);
    entry.message = std::string_view(message);
  } else {
    entry.message = std::string_view(rest);
  }
  entry.line_num = line_num;
  return entry;
}

}  // namespace

Result<void> read_debug_log(std::string_view path,
                            const std::function<void(DebugLogEntry&&)>& visit) {
  Result<platform::File> file = open_debug_log(std::string(path));
  if (!file) return Error{file.error()};

  // The entry being read: it is handed over once the next one begins, when
  // its continuation lines are known.
  std::optional<DebugLogEntry> current;
  platform::LineReader reader(*file);
  std::string line;
  bool complete = false;
  std::size_t line_num = 0;
  std::uint64_t bytes_read = 0;  // the log may still grow while it is read
  while (true) {
    const platform::LineReader::Status status = reader.next(&line, &complete);
    if (status == platform::LineReader::Status::kEnd) break;
    if (status == platform::LineReader::Status::kError) {
      return Error{"reading: " + reader.error()};
    }
    ++line_num;
    bytes_read += line.size() + (complete ? 1 : 0);
    if (bytes_read > platform::kMaxNamedFileBytes) return Error{"reading: larger than 64 MiB"};
    // A hook that prints binary output leaves a line that is no text; it is
    // passed over (it counts for line numbers), and the rest of the log
    // still reads.
    if (!is_valid_utf8(line)) continue;
    const std::string_view trimmed = trim_unicode_end(line);
    if (std::optional<DebugLogEntry> begun = entry_begun_by(trimmed, line_num)) {
      if (current) visit(std::move(*current));
      current = std::move(begun);
      continue;
    }
    // Anything else continues the entry above it; blank lines and lines
    // before the first entry carry nothing.
    if (!current || trimmed.empty()) continue;
    std::string& extra = current->extra;
    if (!extra.empty()) extra += '\n';
    extra += trimmed;
  }
  if (current) visit(std::move(*current));
  return {};
}

Result<std::vector<DebugLogEntry>> parse_debug_log(std::string_view path) {
  std::vector<DebugLogEntry> entries;
  Result<void> read =
      read_debug_log(path, [&](DebugLogEntry&& entry) { entries.push_back(std::move(entry)); });
  if (!read) return Error{read.error()};
  return entries;
}

std::vector<DebugLogEntry> filter_debug_level(const std::vector<DebugLogEntry>& entries,
                                              DebugLevel min_level) {
  std::vector<DebugLogEntry> kept;
  for (const DebugLogEntry& entry : entries) {
    if (entry.level >= min_level) kept.push_back(entry);
  }
  return kept;
}

std::vector<DebugLogEntry> filter_debug_text(const std::vector<DebugLogEntry>& entries,
                                             std::string_view text) {
  if (text.empty()) return entries;
  const std::string needle = unicode_lower(text);
  std::vector<DebugLogEntry> kept;
  for (const DebugLogEntry& entry : entries) {
    if (contains_lowered(entry.message, needle) || contains_lowered(entry.category, needle) ||
        contains_lowered(entry.extra, needle)) {
      kept.push_back(entry);
    }
  }
  return kept;
}

std::vector<DebugLogEntry> collapse_debug_duplicates(std::vector<DebugLogEntry> entries) {
  std::vector<DebugLogEntry> out;
  if (entries.empty()) return out;
  auto it = entries.begin();
  DebugLogEntry current = std::move(*it);
  for (++it; it != entries.end(); ++it) {
    // An entry with continuation lines is a story of its own; it never
    // stands in for another, nor another for it.
    if (it->message == current.message && it->extra.empty() && current.extra.empty()) {
      ++current.count;
      continue;
    }
    out.push_back(std::move(current));
    current = std::move(*it);
  }
  out.push_back(std::move(current));
  return out;
}

std::optional<ClassifiedItem> hook_item_from_debug_entry(const DebugLogEntry& entry) {
  re2::StringPiece name_piece, event_piece;
  if (!std::string_view(entry.message).starts_with("Hook ") ||
      !RE2::PartialMatch(entry.message, hook_line_re(), &name_piece, &event_piece, nullptr)) {
    return std::nullopt;
  }
  std::string_view name = name_piece;
  const std::string_view event = event_piece;
  // The transcript records Stop hooks itself; a second item would show them twice.
  if (event == "Stop") return std::nullopt;
  // "PreToolUse:Bash" names the hook after the tool it guards.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  HookEvent hook;
  hook.hook_event = event;
  hook.hook_name = name;
  hook.hook_command = entry.extra;
  hook.timestamp = entry.timestamp;
  return ClassifiedItem(std::move(hook));
}

std::string debug_entries_json(const std::vector<DebugLogEntry>& entries) {
  std::string out = "[";
  for (const DebugLogEntry& entry : entries) {
    if (out.size() > 1) out += ',';
    out += "{\"timestamp\":";
    platform::append_json_string(&out, format_rfc3339_utc(entry.timestamp));
    out += ",\"level\":";
    platform::append_json_string(&out, debug_level_text(entry.level));
    out += ",\"category\":";
    platform::append_json_string(&out, entry.category);
    out += ",\"message\":";
    platform::append_json_string(&out, entry.message);
    out += ",\"extra\":";
    platform::append_json_string(&out, entry.extra);
    out += ",\"line_num\":";
    out += std::to_string(entry.line_num);
    out += ",\"count\":";
    out += std::to_string(entry.count);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace skrivo::parser
