/*
 * Turns pieces of transcript entries into display text: times with a clock fallback, the plain
 * text of message content, the short form of slash commands and command output, and the bodies
 * inside tagged messages. Most functions take group 1 of a patterns.h pattern through first_group
 * and trim it, falling back to "" or to the whole text when nothing matches. Command rendering
 * tries the short form first; otherwise it strips wrappers inside the text's own buffer. Only
 * resolve_hook_text may read a file, and only through the reader it is given.
 */
#include "parser/sanitize.h"

#include <re2/re2.h>

#include <cstddef>

#include "parser/named_files.h"
#include "parser/patterns.h"
#include "platform/json.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

// trim_unicode returns a view into its argument; the owned copy outlives that argument.
std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

using platform::find_member;
using platform::find_string_member;
using platform::string_member;

// Replaces every match in `*text`; a text without a match is left alone
// rather than copied, which matters for the long outputs users paste.
void replace_in_place(const RE2& re, std::string* text, std::string_view rewrite) {
  // The search comes first, so a text with no match is neither copied nor reassigned.
  if (re_search(re, *text)) *text = re_replace_all(re, *text, rewrite);
}

}  // namespace

std::optional<UtcTime> parse_timestamp_opt(std::string_view text) {
  return parse_rfc3339(text, Rfc3339Options{.zoneless_utc = true});
}

UtcTime parse_timestamp(std::string_view text) {
  if (std::optional<UtcTime> time = parse_timestamp_opt(text)) return *time;
  return utc_now();
}

// Blocks without a string type are skipped. The piece's views point into the block and are used
// before the loop moves on. Example: a text block "hi" followed by an image block gives
// "hi\n[Image attached]".
std::string content_to_text(const std::optional<nlohmann::json>& content) {
  if (!content) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return "";
  std::string out;
  for (const nlohmann::json& block : *content) {
    const std::string* type = find_string_member(block, "type");
    if (type == nullptr) continue;
    ContentBlockText piece{*type, string_member(block, "text"), std::nullopt};
    if (const nlohmann::json* source = find_member(block, "source")) {
      if (const std::string* media_type = find_string_member(*source, "media_type")) {
        piece.media_type = *media_type;
      }
    }
    append_content_block_text(&out, piece);
  }
  return out;
}

void append_content_block_text(std::string* out, const ContentBlockText& block) {
  // The separator depends on whether `out` is already non-empty, not on block order, so skipped or
  // empty blocks leave no blank lines. A document without a media type reads "[Document attached:
  // document]".
  auto add = [&](std::string_view piece) {
    if (!out->empty()) *out += '\n';
    *out += piece;
  };
  if (block.type == "text") {
    if (!block.text.empty()) add(block.text);
  } else if (block.type == "image") {
    add("[Image attached]");
  } else if (block.type == "document") {
    add("[Document attached: " + std::string(block.media_type.value_or("document")) + "]");
  }
}

namespace {

// A slash command or local command output, shown in its short form; nothing
// for any other text.
std::optional<std::string> rendered_command(std::string_view text) {
  // Local command output wins only when its trimmed body is non-empty. An empty body falls through
  // to the command check and, failing that, to nothing, and the caller then strips wrappers. The
  // command form needs the text to open with the tag itself.
  if (is_local_command_output(text)) {
    std::string output = local_command_output_text(text);
    if (!output.empty()) return output;
  }
  if (text.starts_with("<command-name>") || text.starts_with("<command-message>")) {
    if (const std::optional<std::string_view> name = first_group(command_name_re(), text)) {
      // Name and arguments are trimmed and joined by one blank; blank arguments add nothing, so a
      // name group of "model" gives "/model".
      std::string out = "/";
      out += trim_unicode(*name);
      if (const std::optional<std::string_view> args = first_group(command_args_re(), text)) {
        const std::string_view trimmed_args = trim_unicode(*args);
        if (!trimmed_args.empty()) {
          out += ' ';
          out += trimmed_args;
        }
      }
      return out;
    }
  }
  return std::nullopt;
}

// Removes the wrappers and command tags, keeps shell input, and trims, all
// in the text's own buffer (a prompt may be tens of megabytes).
void strip_wrappers(std::string* out) {
  for (const RE2* re : ignored_wrapper_res()) replace_in_place(*re, out, "");
  for (const RE2* re : command_tag_res()) replace_in_place(*re, out, "");
  // The command inside a shell-input tag is copied as it is, "$1" and
  // backslashes included.
  replace_in_place(bash_input_re(), out, "\\1");
  // The offsets are taken before any erase, since erasing invalidates `kept`. The tail goes first
  // so that begin still indexes the same byte. Example: "  hi " gives begin 2 and size 2; erasing
  // from 4 leaves "  hi", then erasing 2 bytes from the front leaves "hi".
  const std::string_view kept = trim_unicode(*out);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - out->data());
  const std::size_t size = kept.size();
  out->erase(begin + size);
  out->erase(0, begin);
}

}  // namespace

std::string render_command_message(std::string_view text) {
  if (std::optional<std::string> command = rendered_command(text)) return std::move(*command);
  std::string out(text);
  strip_wrappers(&out);
  return out;
}

void render_command_message_in_place(std::string* text) {
  if (std::optional<std::string> command = rendered_command(*text)) {
    *text = std::move(*command);
    return;
  }
  strip_wrappers(text);
}

std::string local_command_output_text(std::string_view text) {
  if (auto out = first_group(local_command_stdout_re(), text)) return trimmed(*out);
  if (auto err = first_group(local_command_stderr_re(), text)) return trimmed(*err);
  return "";
}

std::string bash_output_text(std::string_view text) {
  if (auto out = first_group(bash_stdout_re(), text)) return trimmed(*out);
  if (auto err = first_group(bash_stderr_re(), text)) return trimmed(*err);
  return "";
}

std::string sanitize_text(std::string_view text) {
  if (auto summary = first_group(summary_tag_re(), text)) return trimmed(*summary);
  // Both are fixed texts; compiling them once is the same as compiling them
  // for every call, only cheaper.
  static const RE2 ANY_TAG_RE(with_unicode_classes(R"(<[^>]+>)"), RE2::Quiet);
  static const RE2 SPACE_RUN_RE(with_unicode_classes(R"(\s+)"), RE2::Quiet);
  // Example: "<b>Done</b>\n\n ok" becomes " Done \n\n ok", is trimmed to "Done \n\n ok", then is
  // collapsed to "Done ok".
  const std::string untagged = re_replace_all(ANY_TAG_RE, text, " ");
  const std::string collapsed = re_replace_all(SPACE_RUN_RE, trim_unicode(untagged), " ");
  return trimmed(collapsed);
}

std::string teammate_message_body(std::string_view text) {
  if (auto body = first_group(teammate_message_body_re(), text)) return trimmed(*body);
  return std::string(text);
}

std::string extract_teammate_id(std::string_view text) {
  return std::string(first_group(teammate_id_re(), text).value_or(""));
}

std::string extract_teammate_color(std::string_view text) {
  return std::string(first_group(teammate_color_re(), text).value_or(""));
}

StopHookFeedback parse_stop_hook_feedback(std::string_view text) {
  // Everything after the first line feed is trimmed; a text with no line feed gives an empty label
  // and an empty message. Example: "Heading\n[lint]: fix it " gives label "lint" and message "fix
  // it". By contrast, "[lint] fix" lacks "]: " and becomes the whole message.
  const std::size_t line_end = text.find('\n');
  const std::string_view rest = trim_unicode(
      line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1));
  if (rest.starts_with('[')) {
    const std::string_view after_bracket = rest.substr(1);
    const std::size_t close = after_bracket.find("]: ");
    if (close != std::string_view::npos) {
      return {std::string(after_bracket.substr(0, close)),
              trimmed(after_bracket.substr(close + 3))};
    }
  }
  return {"", std::string(rest)};
}

std::string auto_mode_denial_text(std::string_view reason, std::string_view tool) {
  const std::string_view r = trim_unicode(reason);
  const std::string_view t = trim_unicode(tool);
  // Example: tool "Bash" with a blank reason skips this case and gives: Auto-mode denial: tool
  // "Bash" not allowed.
  if (!t.empty() && !r.empty()) {
    return "Auto-mode denial: tool \"" + std::string(t) + "\" \u2014 " + std::string(r);
  }
  if (!t.empty()) return "Auto-mode denial: tool \"" + std::string(t) + "\" not allowed";
  if (!r.empty()) return "Auto-mode denial: " + std::string(r);
  return "Auto-mode denial (no details)";
}

std::optional<std::string> resolve_hook_text(const std::optional<nlohmann::json>& value) {
  return resolve_hook_text(value, [](const std::string& path) {
    return read_named_text_file(path, named_file_folders());
  });
}

std::optional<std::string> resolve_hook_text(const std::optional<nlohmann::json>& value,
                                             const NamedFileReader& read_file) {
  // Nothing is returned only for an absent value, so callers can tell absent from empty. Numbers,
  // arrays, and objects with neither a readable path nor a preview all give "". A path the reader
  // refuses falls through to the preview.
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_object()) return "";
  if (const std::string* path = find_string_member(*value, "path")) {
    if (std::optional<std::string> content = read_file(*path)) return content;
  }
  if (const std::string* preview = find_string_member(*value, "preview")) return *preview;
  return "";
}

std::optional<std::vector<std::string>> loaded_tool_matches(
    const std::optional<nlohmann::json>& tool_use_result) {
  if (!tool_use_result || !tool_use_result->is_object()) return std::nullopt;
  const auto matches = tool_use_result->find("matches");
  if (matches == tool_use_result->end() || !matches->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const nlohmann::json& element : *matches) {
    if (element.is_string()) names.push_back(element.get<std::string>());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

bool has_prompt_content(const std::optional<nlohmann::json>& content, std::string_view text) {
  if (!content) return false;
  // A string content is judged by the given `text`, not by the content itself. An array passes on
  // block type alone, so an empty text block still counts.
  if (content->is_string()) return !trim_unicode(text).empty();
  if (!content->is_array()) return false;
  for (const nlohmann::json& block : *content) {
    const std::string* type = find_string_member(block, "type");
    if (type != nullptr && (*type == "text" || *type == "image" || *type == "document")) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> trimmed_match_text(std::optional<std::string_view> group1) {
  if (!group1) return std::nullopt;
  return trimmed(*group1);
}

std::optional<std::string> trimmed_match_text(const RE2& re, std::string_view text) {
  return trimmed_match_text(first_group(re, text));
}

}  // namespace skrivo::parser
