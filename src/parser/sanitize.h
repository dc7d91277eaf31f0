// src/parser/sanitize.h
//
// The small text operations behind the classifier: entry times, the plain
// text of a message's content, the display form of slash commands and wrapped
// user text, command output bodies, task-notification text, the parts of
// teammate and Stop-hook messages, denial wording, hook text and the names a
// tool-loading result reports.
//
// Every function is pure and never fails: a missing or malformed input gives
// the documented fallback. The one exception to purity is resolve_hook_text,
// which may read a regular file of at most 64 MiB named in the value, through
// the caller's reader or else only below the agent's folders
// (parser/named_files.h). All
// functions are safe from any thread; the only shared state is the compiled
// patterns of patterns.h.
//
// "Trimmed" always means Unicode White_Space removed at both ends.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time.h"

namespace re2 {
class RE2;
}

namespace skrivo::parser {

// The instant of an RFC 3339 date-time ("2025-03-01T10:00:00.5+02:00"; "T",
// "t" or a blank between date and time; "Z", "z" or an offset; a seconds value
// of 60 as a leap second), or of a zone-less "2025-03-01T10:00:00[.fff]" taken
// as UTC (parse_rfc3339 with zone-less texts allowed). Fractions longer than
// nine digits are cut to nanoseconds. Nothing for anything else, the empty
// text included.
std::optional<UtcTime> parse_timestamp_opt(std::string_view text);
// parse_timestamp_opt, or the current time when the text is no time.
UtcTime parse_timestamp(std::string_view text);

// The plain text of a message's content: a string as it is; for an array, the
// text blocks' texts and "[Image attached]" / "[Document attached: <type>]"
// markers joined by '\n'; "" for anything else.
std::string content_to_text(const std::optional<nlohmann::json>& content);

// One element of a content array as its plain text reads it: `type` and
// `text` are "" when missing or not strings; `media_type` is the string
// "source"."media_type" of a document, nothing when there is none.
struct ContentBlockText {
  std::string_view type;
  std::string_view text;
  std::optional<std::string_view> media_type;
};

// Appends a block's share of a content array's plain text to `out`, after a
// '\n' when `out` already holds some: a non-empty text block's text,
// "[Image attached]" for an image, "[Document attached: <media type, else
// document>]" for a document, nothing for any other block. The one rule of
// content_to_text and of the scanner's reading of the same content.
void append_content_block_text(std::string* out, const ContentBlockText& block);

// The display form of user text: local-command output, "/name args" for a
// slash command, or the text without its wrappers (reminders, caveats,
// command tags) and with shell input unwrapped, trimmed.
std::string render_command_message(std::string_view text);
// The same, replacing `text` by its display form without copying it.
void render_command_message_in_place(std::string* text);

// The stdout body (trimmed, even when empty) when the stdout tag pair is
// present, else the stderr body trimmed, else "".
std::string local_command_output_text(std::string_view text);
std::string bash_output_text(std::string_view text);

// The display text of a task notification: its summary trimmed when it has
// one; else the text with every tag replaced by a blank and white-space runs
// collapsed to single blanks, trimmed.
std::string sanitize_text(std::string_view text);

// The body of a teammate message trimmed; the whole text unchanged when there
// is no complete teammate-message tag pair.
std::string teammate_message_body(std::string_view text);
// The teammate_id / color attribute as written (not trimmed), or "".
std::string extract_teammate_id(std::string_view text);
std::string extract_teammate_color(std::string_view text);

struct StopHookFeedback {
  std::string label;    // the hook's name from "[label]: ", or ""
  std::string message;
};
// Splits a Stop-hook feedback text; its first line (the heading) is dropped.
StopHookFeedback parse_stop_hook_feedback(std::string_view text);

// "Auto-mode denial: ..." worded for whichever of reason and tool are present
// after trimming.
std::string auto_mode_denial_text(std::string_view reason, std::string_view tool);

// The text of a hook's command, error or output value: nothing when absent; a
// string as it is; for an object, the UTF-8 content of the regular file its
// "path" names, else its "preview" string, else ""; "" for anything else.
// `read_file` reads the named file (nothing when it may not or cannot); the
// first form reads it below named_file_folders() (no transcript folder).
using NamedFileReader = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::string> resolve_hook_text(const std::optional<nlohmann::json>& value);
std::optional<std::string> resolve_hook_text(const std::optional<nlohmann::json>& value,
                                             const NamedFileReader& read_file);

// The string elements of the "matches" array of a tool-loading result, in
// order; nothing when there is no such array or it holds no string.
std::optional<std::vector<std::string>> loaded_tool_matches(
    const std::optional<nlohmann::json>& tool_use_result);

// Whether a user message carries a prompt: for an array content, some text,
// image or document block; for a string content, a non-blank `text` (the
// content's text as content_to_text gives it).
bool has_prompt_content(const std::optional<nlohmann::json>& content, std::string_view text);

// Group 1 of a match, trimmed; nothing when there was no match or group 1 took
// no part. Takes the group as first_group() gives it, or the pattern and the
// text to match.
std::optional<std::string> trimmed_match_text(std::optional<std::string_view> group1);
std::optional<std::string> trimmed_match_text(const re2::RE2& re, std::string_view text);

}  // namespace skrivo::parser
