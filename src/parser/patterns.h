// src/parser/patterns.h
//
// The regular expressions that recognise the agent's pseudo-XML wrappers in
// user text (slash commands, local and shell command output, summaries,
// task status, teammate messages, team-protocol JSON, persisted-output
// notes), plus the byte-exact prefix test `is_local_command_output`.
//
//   if (auto name = first_group(command_name_re(), text)) use(*name);
//   std::string plain = re_replace_all(bash_input_re(), text, "\\1");
//
// Each accessor compiles its pattern on first use (once, even when several
// threads arrive together) and returns the same read-only RE2 afterwards;
// callers share it without locks. The patterns are fixed texts and always
// compile; nothing here fails or throws.
//
// Matching is RE2's: leftmost-first, lazy quantifiers, linear time on any
// input. RE2's own \s, \d and \b are ASCII-only; every pattern here is built
// through with_unicode_classes(), which gives them their Unicode meaning.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace skrivo::parser {

// `pattern` with its Unicode-blind escapes rewritten for RE2: `\s` becomes
// exactly the White_Space class, `\d` becomes \p{Nd}, and `[^>]*\b` (the one
// word boundary our patterns use, always after a run of attribute text)
// becomes a run that ends on a non-word character. Escaped backslashes
// (`\\s`) and everything else pass through unchanged. For modules that build
// patterns of their own (debug log, ongoing detection).
std::string with_unicode_classes(std::string_view pattern);

// Group 1 holds the command name after the slash.
const re2::RE2& command_name_re();
// Group 1 holds the arguments, possibly empty.
const re2::RE2& command_args_re();
// Case-insensitive tag pairs; group 1 holds the body up to the first closing
// tag, across lines.
const re2::RE2& local_command_stdout_re();
const re2::RE2& local_command_stderr_re();
const re2::RE2& bash_stdout_re();
const re2::RE2& bash_stderr_re();
const re2::RE2& bash_input_re();
const re2::RE2& summary_tag_re();
const re2::RE2& status_tag_re();
// Matches only at the start of the text; no group.
const re2::RE2& teammate_message_start_re();
// Group 1: the first teammate_id attribute anywhere in the text.
const re2::RE2& teammate_id_re();
// Group 1: the body of the first teammate-message tag pair, across lines.
const re2::RE2& teammate_message_body_re();
// Group 1: the summary / color attribute of a teammate-message tag.
const re2::RE2& teammate_summary_re();
const re2::RE2& teammate_color_re();
// Group 1: one of the five team-protocol message types, when the text is a
// JSON object whose first key is "type".
const re2::RE2& team_protocol_type_re();
// Group 1: the rest of the line after "Full output saved to:" (a carriage
// return before the line feed stays in it).
const re2::RE2& full_output_path_re();

// Wrappers whose whole match is dropped from displayed text, in the order in
// which they are removed (no groups): local-command caveat, system reminder.
const std::array<const re2::RE2*, 2>& ignored_wrapper_res();
// Command-name, command-message and command-args tag pairs, in that order.
const std::array<const re2::RE2*, 3>& command_tag_res();

// True when `text` begins, at its first byte and case-sensitively, with
// "<local-command-stdout>" or "<local-command-stderr>".
bool is_local_command_output(std::string_view text);

// Operations on a compiled pattern. Views returned point into `text`.

// Whether `re` matches anywhere in `text`.
bool re_search(const re2::RE2& re, std::string_view text);

// Group 1 of the first (leftmost) match; nothing when there is no match or
// group 1 took no part in it (or `re` has no group).
std::optional<std::string_view> first_group(const re2::RE2& re, std::string_view text);

// `text` with every non-overlapping match, left to right, replaced by
// `rewrite`. In `rewrite`, `\0` to `\9` stand for the whole match and its
// groups (a group that took no part gives nothing) and `\\` for a backslash;
// every other byte is literal. Group text is copied as it is: a `$1` or `\1`
// inside the matched text comes out unchanged. Empty matches are replaced
// too, except one right where the previous match ended.
std::string re_replace_all(const re2::RE2& re, std::string_view text, std::string_view rewrite);

}  // namespace skrivo::parser
