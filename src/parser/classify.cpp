#include "parser/classify.h"

#include <algorithm>
#include <array>
#include <utility>

#include "parser/named_files.h"
#include "parser/patterns.h"
#include "parser/sanitize.h"
#include "platform/file.h"
#include "platform/json.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace {

using nlohmann::json;

// The classifier takes the entry apart: large texts and JSON values move into
// the item instead of being copied.

using platform::find_member;
using platform::string_member;

std::string take_string(json& value) { return std::move(value.get_ref<std::string&>()); }

std::string take_string_member(json& object, std::string_view key) {
  json* value = find_member(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return take_string(*value);
}

std::optional<json> take_member(json& object, std::string_view key) {
  json* value = find_member(object, key);
  if (value == nullptr) return std::nullopt;
  return std::move(*value);
}

std::optional<json> copy_member(const json& object, std::string_view key) {
  const json* value = find_member(object, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

std::string join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size() + separator.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The agent stores some tool arguments as JSON text inside the input
// (a list of edits, a todo list); showing them as structures needs them read.
void prepare_tool_input(json& input) {
  if (!input.is_object()) return;
  for (auto& [key, value] : input.items()) {
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    // Only JSON white space can lead a document, so looking past anything
    // else would only find texts that cannot be read.
    if (text[first] != '{' && text[first] != '[') continue;
    Result<json> read = platform::parse_json(text, platform::kMaxJsonDepth);
    if (read.ok() && (read->is_object() || read->is_array())) value = std::move(*read);
  }
}

// The blocks of an agent message's content (empty unless it is an array).
struct AssistantBlocks {
  std::vector<ToolUseRef> tool_uses;
  std::uint32_t thinking_count = 0;
  std::vector<ContentBlock> blocks;
};

AssistantBlocks assistant_blocks(json* content) {
  AssistantBlocks out;
  if (content == nullptr || !content->is_array()) return out;
  out.blocks.reserve(content->size());
  for (auto& element : *content) {
    ContentBlock block;
    block.block_type = string_member(element, "type");
    if (block.block_type == "thinking") {
      block.text = take_string_member(element, "thinking");
      ++out.thinking_count;
    } else if (block.block_type == "tool_use") {
      BlockDetails& call = block.edit_details();
      call.id = string_member(element, "id");
      call.name = string_member(element, "name");
      call.input = take_member(element, "input");
      if (call.input) prepare_tool_input(*call.input);
      if (!call.id.empty() && !call.name.empty()) {
        out.tool_uses.push_back(ToolUseRef{call.id, call.name});
      }
    } else {
      // "text" and every other type keep the element's text.
      block.text = take_string_member(element, "text");
    }
    out.blocks.push_back(std::move(block));
  }
  return out;
}

// Large tool output is saved to a file, and the transcript keeps only a note
// naming it; show the saved output when it can be read as text. Without
// `outputs`, every note reads its file afresh.
void resolve_persisted_output(std::string* result, SavedOutputs* outputs) {
  if (result->find("<persisted-output>") == std::string::npos) return;
  const std::optional<std::string_view> group = first_group(full_output_path_re(), *result);
  if (!group) return;
  const std::string path(trim_unicode(*group));
  std::optional<std::string> saved =
      outputs != nullptr ? outputs->read(path) : read_named_text_file(path, named_file_folders());
  if (saved && is_valid_utf8(*saved)) *result = std::move(*saved);
}

// One content element read as a tool result; nothing when it is none.
std::optional<ContentBlock> tool_result_block(json& element, SavedOutputs* outputs) {
  if (!element.is_object() || string_member(element, "type") != "tool_result") {
    return std::nullopt;
  }
  ContentBlock block;
  block.block_type = "tool_result";
  BlockDetails& result = block.edit_details();
  result.id = string_member(element, "tool_use_id");
  json* content = find_member(element, "content");
  if (content != nullptr) {
    if (content->is_string()) {
      result.result = take_string(*content);
    } else if (content->is_array()) {
      const std::vector<std::string_view> parts = collect_text_parts(*content);
      result.result = parts.empty() ? platform::to_compact_json(*content) : join(parts, "\n");
    } else {
      result.result = platform::to_compact_json(*content);
    }
    if (content->is_array() || content->is_object()) result.result_json = std::move(*content);
  }
  resolve_persisted_output(&result.result, outputs);
  if (const json* is_error = find_member(element, "is_error");
      is_error != nullptr && is_error->is_boolean()) {
    result.is_error = is_error->get<bool>();
  }
  return block;
}

// The plain text of a message's content. A string content is taken over (a
// prompt may be tens of megabytes); it is left an empty string, and the later
// rules look only at its kind then.
std::string take_content_text(std::optional<json>& content) {
  if (content && content->is_string()) return take_string(*content);
  return content_to_text(content);
}

bool is_interruption(std::string_view text) {
  return text.starts_with("[Request interrupted by user");
}

std::optional<ClassifiedItem> classify(Entry& entry, SavedOutputs* outputs, UtcTime now);

// The agent may write a slash command typed in its dialog (such as /model)
// and the command's output as system entries that carry the user entry's
// text in their own "content": they read as that user entry would, and show
// only as the prompt or the output notice it gives.
std::optional<ClassifiedItem> local_command_item(Entry& entry, UtcTime now) {
  Entry user;
  user.type = "user";
  user.timestamp = entry.timestamp;
  user.is_meta = entry.is_meta;
  user.permission_mode = entry.permission_mode;
  user.message.role = "user";
  user.message.content = nlohmann::json(std::move(entry.content));
  std::optional<ClassifiedItem> item = classify(user, nullptr, now);
  if (item && !std::holds_alternative<UserPrompt>(*item) &&
      !std::holds_alternative<Notice>(*item)) {
    return std::nullopt;
  }
  return item;
}

// The one time of an entry; read only when an item is made, since most
// bookkeeping entries yield none.
struct EntryClock {
  std::string_view timestamp;
  UtcTime now;
  UtcTime operator()() const { return parse_timestamp_opt(timestamp).value_or(now); }
};

// A hook's text; a file it names is read through the parse's outputs.
std::optional<std::string> hook_text(const std::optional<json>& value, SavedOutputs* outputs) {
  if (outputs == nullptr) return resolve_hook_text(value);
  return resolve_hook_text(
      value, [outputs](const std::string& path) { return outputs->read_hook_file(path); });
}

// A hook run reported through the entry's own fields.
ClassifiedItem entry_hook(Entry& entry, const EntryClock& stamp) {
  HookEvent hook;
  hook.hook_event = entry.hook_event;
  hook.hook_name = entry.hook_name;
  hook.set_origin(HookOrigin{entry.source_agent_name, entry.requesting_agent_uuid,
                             std::move(entry.hook_specific_output)});
  hook.timestamp = stamp();
  return ClassifiedItem(std::move(hook));
}

// 2. Progress: denials and hook runs; every other progress entry is dropped.
std::optional<ClassifiedItem> classify_progress(Entry& entry, SavedOutputs* outputs,
                                                const EntryClock& stamp) {
  if (!entry.data) return std::nullopt;
  json& data = *entry.data;
  const std::string_view data_type = string_member(data, "type");
  if (is_one_of(data_type, {"auto_mode_denial", "auto-mode-denial", "automode_denial",
                            "automode-denial", "permission_denial", "permission-denial"})) {
    return Notice{
        auto_mode_denial_text(string_member(data, "reason"), string_member(data, "toolName")),
        stamp(), false};
  }
  if (data_type == "hook_progress" || find_member(data, "hookEvent") != nullptr) {
    HookEvent hook;
    hook.hook_event = string_member(data, "hookEvent");
    hook.hook_name = string_member(data, "hookName");
    hook.hook_command = hook_text(copy_member(data, "command"), outputs).value_or("");
    hook.set_origin(HookOrigin{entry.source_agent_name, entry.requesting_agent_uuid,
                               take_member(data, "hookSpecificOutput")});
    hook.timestamp = stamp();
    return hook;
  }
  return std::nullopt;
}

// 3. System entries: hook summaries, hook runs and recaps.
std::optional<ClassifiedItem> classify_system(Entry& entry, UtcTime now, const EntryClock& stamp) {
  const std::string_view subtype = entry.subtype;
  if (subtype == "stop_hook_summary" && entry.hook_count > 0) {
    HookEvent hook;
    hook.hook_event = "Stop";
    if (entry.hook_infos && entry.hook_infos->is_array() && !entry.hook_infos->empty()) {
      hook.hook_name = string_member(entry.hook_infos->front(), "command");
    }
    hook.set_origin(HookOrigin{"", "", std::move(entry.hook_specific_output)});
    hook.timestamp = stamp();
    return hook;
  }
  if (subtype == "hook_progress") return entry_hook(entry, stamp);
  if (subtype == "away_summary") return Summary{std::move(entry.content), stamp(), true};
  if (subtype == "local_command") return local_command_item(entry, now);
  if (!entry.hook_event.empty()) return entry_hook(entry, stamp);
  return std::nullopt;
}

bool reports_hook_run(const Entry& entry) {
  return entry.attachment && entry.attachment->is_object() &&
         !string_member(*entry.attachment, "hookEvent").empty();
}

// 4. Attachments that report a hook run.
ClassifiedItem classify_attachment_hook(Entry& entry, SavedOutputs* outputs,
                                        const EntryClock& stamp) {
  json& attachment = *entry.attachment;
  HookEvent hook;
  hook.hook_event = string_member(attachment, "hookEvent");
  hook.hook_name = string_member(attachment, "hookName");
  std::optional<std::string> error;
  if (const json* outer = find_member(attachment, "blockingError");
      outer != nullptr && outer->is_object()) {
    error = hook_text(copy_member(*outer, "blockingError"), outputs);
  }
  if (error && !trim_unicode(*error).empty()) {
    hook.hook_command = trim_unicode(*error);
  } else {
    const std::optional<std::string> stderr_text =
        hook_text(copy_member(attachment, "stderr"), outputs);
    if (stderr_text) hook.hook_command = trim_unicode(*stderr_text);
  }
  hook.set_origin(HookOrigin{std::string(string_member(attachment, "sourceAgentName")),
                             std::string(string_member(attachment, "requestingAgentUuid")),
                             std::move(attachment)});
  hook.timestamp = stamp();
  return hook;
}

// 14. Without a role there is no message to show.
// 15. Tool results and any other message.
std::optional<ClassifiedItem> classify_message(Entry& entry, const std::string& text,
                                               SavedOutputs* outputs, const EntryClock& stamp) {
  if (entry.message.role.empty()) return std::nullopt;
  auto& content = entry.message.content;
  AgentMessage message;
  message.is_tool_result = true;
  message.timestamp = stamp();
  if (content && content->is_array()) {
    auto first = std::find_if(content->begin(), content->end(), [](const json& element) {
      return string_member(element, "type") == "tool_result";
    });
    for (; first != content->end(); ++first) {
      if (std::optional<ContentBlock> block = tool_result_block(*first, outputs)) {
        message.blocks.push_back(std::move(*block));
      }
    }
  }
  if (message.blocks.empty()) {
    // No tool result at all (a found one always gives its block).
    ContentBlock block;
    block.block_type = "text";
    block.text = text;
    message.blocks.push_back(std::move(block));
  }
  message.text = text;
  return message;
}

// 9. Wrappers the agent adds for itself, empty command output and
// interruption notes.
bool is_plumbing(std::string_view trimmed, const std::optional<json>& content) {
  if ((trimmed.starts_with("<local-command-caveat>") &&
       trimmed.ends_with("</local-command-caveat>")) ||
      (trimmed.starts_with("<system-reminder>") && trimmed.ends_with("</system-reminder>"))) {
    return true;
  }
  if (trimmed == "<local-command-stdout></local-command-stdout>" ||
      trimmed == "<local-command-stderr></local-command-stderr>") {
    return true;
  }
  if (is_interruption(trimmed)) return true;
  if (content && content->is_array() && content->size() == 1) {
    const json& only = content->front();
    if (string_member(only, "type") == "text" && is_interruption(string_member(only, "text"))) {
      return true;
    }
  }
  return false;
}

// 10. Meta entries: only Stop-hook feedback is shown.
std::optional<ClassifiedItem> classify_meta(std::string_view trimmed, const EntryClock& stamp) {
  if (!trimmed.starts_with("Stop hook feedback:")) return std::nullopt;
  StopHookFeedback feedback = parse_stop_hook_feedback(trimmed);
  HookEvent hook;
  hook.hook_event = "Stop";
  hook.hook_name = std::move(feedback.label);
  hook.hook_command = std::move(feedback.message);
  hook.timestamp = stamp();
  return hook;
}

// 11. Other user entries; anything else (tool results, mostly) is shown as a
// tool-result message (rules 14 and 15).
std::optional<ClassifiedItem> classify_user_text(Entry& entry, std::string& text,
                                                 std::string_view trimmed, SavedOutputs* outputs,
                                                 const EntryClock& stamp) {
  auto& content = entry.message.content;
  if (re_search(teammate_message_start_re(), trimmed)) {
    const std::string body = teammate_message_body(trimmed);
    // Idle notices and shutdown handshakes are team plumbing, not messages.
    if (re_search(team_protocol_type_re(), body)) return std::nullopt;
    return TeammateMessage{render_command_message(body), ShortText(extract_teammate_id(trimmed)),
                           ShortText(extract_teammate_color(trimmed)), stamp()};
  }
  if (starts_with_any(trimmed, {"<local-command-stdout>", "<local-command-stderr>"})) {
    return Notice{local_command_output_text(text), stamp(), false};
  }
  if (starts_with_any(trimmed, {"<bash-stdout>", "<bash-stderr>"})) {
    const std::optional<std::string> stderr_body = trimmed_match_text(bash_stderr_re(), text);
    return Notice{bash_output_text(text), stamp(), stderr_body && !stderr_body->empty()};
  }
  if (trimmed.starts_with("<task-notification>")) {
    const std::optional<std::string> status = trimmed_match_text(status_tag_re(), text);
    return Notice{sanitize_text(text), stamp(), status && *status == "failed"};
  }
  if (trimmed == "Tool loaded.") {
    if (std::optional<std::vector<std::string>> names =
            loaded_tool_matches(entry.tool_use_result)) {
      const std::vector<std::string_view> parts(names->begin(), names->end());
      return Notice{"Loaded: " + join(parts, ", "), stamp(), false};
    }
  }
  if (entry.is_compact_summary) {
    render_command_message_in_place(&text);
    return Summary{std::move(text), stamp(), false};
  }
  if (!starts_with_any(trimmed, {"<local-command-stderr>", "<local-command-stdout>",
                                 "<local-command-caveat>", "<system-reminder>", "<bash-stdout>",
                                 "<bash-stderr>", "<task-notification>"}) &&
      has_prompt_content(content, text)) {
    render_command_message_in_place(&text);
    return UserPrompt{std::move(text), std::move(entry.permission_mode), stamp()};
  }
  return classify_message(entry, text, outputs, stamp);
}

// 9-11 (then 14-15). User entries, `text` being their content's plain text.
std::optional<ClassifiedItem> classify_user(Entry& entry, std::string& text, SavedOutputs* outputs,
                                            const EntryClock& stamp) {
  const std::string_view trimmed = trim_unicode(text);
  if (is_plumbing(trimmed, entry.message.content)) return std::nullopt;
  if (entry.is_meta) return classify_meta(trimmed, stamp);
  return classify_user_text(entry, text, trimmed, outputs, stamp);
}

// 12. The agent's own messages.
std::optional<ClassifiedItem> classify_assistant(Entry& entry, std::string& text,
                                                 const EntryClock& stamp) {
  auto& content = entry.message.content;
  if (!content || (content->is_array() && content->empty())) return std::nullopt;
  AgentMessage message;
  render_command_message_in_place(&text);
  message.text = std::move(text);
  AssistantBlocks blocks = assistant_blocks(&*content);
  message.model = std::move(entry.message.model);
  message.tool_uses = std::move(blocks.tool_uses);
  message.blocks = std::move(blocks.blocks);
  message.thinking_count = blocks.thinking_count;
  if (entry.message.stop_reason) message.stop_reason = std::move(*entry.message.stop_reason);
  const EntryUsage& usage = entry.message.usage;
  message.input_tokens = usage.input_tokens;
  message.output_tokens = usage.output_tokens;
  message.cache_read_tokens = usage.cache_read_input_tokens;
  message.cache_creation_tokens =
      std::max(usage.cache_creation_input_tokens,
               usage.cache_creation ? usage.cache_creation->input_tokens : std::int64_t{0});
  message.timestamp = stamp();
  message.is_tool_result = false;
  return message;
}

// The rules in order: the first that applies decides.
std::optional<ClassifiedItem> classify(Entry& entry, SavedOutputs* outputs, UtcTime now) {
  // 1. Sidechain entries belong to a subagent's own transcript.
  if (entry.is_sidechain) return std::nullopt;

  const std::string_view type = entry.type;
  const EntryClock stamp{entry.timestamp, now};
  if (type == "progress") return classify_progress(entry, outputs, stamp);  // 2.
  if (type == "system") return classify_system(entry, now, stamp);          // 3.
  if (type == "attachment" && reports_hook_run(entry)) {                    // 4.
    return classify_attachment_hook(entry, outputs, stamp);
  }

  // 5. Bookkeeping records show nothing.
  if (is_one_of(type,
                {"system", "file-history-snapshot", "queue-operation", "progress",
                 "fork-context-ref", "workflow-start", "workflow-progress", "workflow-complete",
                 "workflow-cancelled", "workflow-error", "rewind-pointer", "last-prompt"})) {
    return std::nullopt;
  }

  // 6. Summary entries.
  if (type == "summary") return Summary{std::move(entry.summary), stamp(), false};

  // 7. Messages the agent made up itself (e.g. after an API error).
  if (type == "assistant" && entry.message.model == "<synthetic>") return std::nullopt;

  // 8.
  std::string text = take_content_text(entry.message.content);
  if (type == "user") return classify_user(entry, text, outputs, stamp);  // 9-11.
  if (type == "assistant") return classify_assistant(entry, text, stamp);  // 12.

  // 13. Denials recorded as entries of their own.
  if (is_one_of(type, {"auto-mode-denial", "auto_mode_denial", "automode-denial",
                       "permission-denial", "permission_denial"})) {
    return Notice{auto_mode_denial_text(entry.reason, entry.tool_name), stamp(), false};
  }
  return classify_message(entry, text, outputs, stamp);  // 14-15.
}

}  // namespace

const BlockDetails& ContentBlock::details() const {
  static const BlockDetails kNone;
  return details_ ? *details_ : kNone;
}

BlockDetails& ContentBlock::edit_details() {
  if (!details_) details_ = BlockDetails{};
  return *details_;
}

UtcTime item_timestamp(const ClassifiedItem& item) {
  if (const AgentMessage* message = agent_message_of(item)) return message->timestamp;
  return std::visit(
      [](const auto& other) {
        if constexpr (requires { other.timestamp; }) {
          return other.timestamp;
        } else {
          return UtcTime{};  // the agent message, answered above
        }
      },
      item);
}

const std::vector<std::filesystem::path>& SavedOutputs::folders() {
  if (!folders_) folders_ = named_file_folders(transcript_path_);
  return *folders_;
}

std::optional<std::string> SavedOutputs::read_hook_file(const std::string& path) {
  if (defer_) {
    asked_ = true;
    return std::nullopt;
  }
  return read_named_text_file(path, folders());
}

std::optional<std::string> SavedOutputs::read(const std::string& path) {
  if (defer_) {
    asked_ = true;
    return std::nullopt;
  }
  if (!asked_paths_.contains(path)) asked_paths_.emplace(path, platform::file_stamp(path));
  std::optional<platform::File> file = open_named_file(path, folders());
  if (!file) return std::nullopt;
  const std::optional<platform::FileFacts> facts = platform::file_facts(*file);
  if (!facts || !read_.emplace(facts->device, facts->inode).second) return std::nullopt;
  const std::size_t left = max_bytes_ - bytes_read_;
  std::optional<std::string> text =
      platform::read_rest(*file, std::min(platform::kMaxNamedFileBytes, left));
  if (text) bytes_read_ += text->size();
  return text;
}

std::optional<ClassifiedItem> classify_entry(Entry&& entry, SavedOutputs* outputs, UtcTime now) {
  return classify(entry, outputs, now);
}

std::vector<std::string_view> collect_text_parts(const nlohmann::json& elements) {
  std::vector<std::string_view> parts;
  if (!elements.is_array()) return parts;
  for (const json& element : elements) {
    const std::string_view text = string_member(element, "text");
    if (!text.empty()) parts.push_back(text);
  }
  return parts;
}

}  // namespace skrivo::parser
