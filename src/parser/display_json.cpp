// The compact JSON form of the display records: one writer serves the whole
// list, one message and the list written in parts.
#include <charconv>
#include <string>
#include <string_view>

#include "parser/display.h"
#include "platform/json.h"

namespace skrivo::parser {

namespace {

using StringSink = platform::JsonStringSink;

// The members of an item object, in order: each key with the "{" or ","
// before it and the ":" after it.
struct ItemMember {
  enum Kind : std::uint8_t {
    kText,
    kType,
    kCategory,
    kToolError,
    kDuration,
    kTokens,
    kOngoing,
    kMessages,
    kOrphan,
    kDeferred,
  };
  std::string_view key;
  Kind kind;
  ItemText field = ItemText::kId;  // for kText
};

constexpr ItemMember kItemMembers[] = {
    {"{\"id\":", ItemMember::kText, ItemText::kId},
    {",\"item_type\":", ItemMember::kType},
    {",\"text\":", ItemMember::kText, ItemText::kText},
    {",\"tool_name\":", ItemMember::kText, ItemText::kToolName},
    {",\"tool_summary\":", ItemMember::kText, ItemText::kToolSummary},
    {",\"tool_category\":", ItemMember::kCategory},
    {",\"tool_input\":", ItemMember::kText, ItemText::kToolInput},
    {",\"tool_result\":", ItemMember::kText, ItemText::kToolResult},
    {",\"tool_error\":", ItemMember::kToolError},
    {",\"duration_ms\":", ItemMember::kDuration},
    {",\"token_count\":", ItemMember::kTokens},
    {",\"subagent_type\":", ItemMember::kText, ItemText::kSubagentType},
    {",\"subagent_desc\":", ItemMember::kText, ItemText::kSubagentDesc},
    {",\"team_member_name\":", ItemMember::kText, ItemText::kTeamMemberName},
    {",\"teammate_id\":", ItemMember::kText, ItemText::kTeammateId},
    {",\"team_color\":", ItemMember::kText, ItemText::kTeamColor},
    {",\"subagent_ongoing\":", ItemMember::kOngoing},
    {",\"agent_id\":", ItemMember::kText, ItemText::kAgentId},
    {",\"subagent_messages\":", ItemMember::kMessages},
    {",\"hook_event\":", ItemMember::kText, ItemText::kHookEvent},
    {",\"hook_name\":", ItemMember::kText, ItemText::kHookName},
    {",\"hook_command\":", ItemMember::kText, ItemText::kHookCommand},
    {",\"hook_metadata\":", ItemMember::kText, ItemText::kHookMetadata},
    {",\"tool_result_json\":", ItemMember::kText, ItemText::kToolResultJson},
    {",\"is_orphan\":", ItemMember::kOrphan},
    {",\"subagent_prompt\":", ItemMember::kText, ItemText::kSubagentPrompt},
    {",\"is_deferred\":", ItemMember::kDeferred},
    {",\"hook_source_agent_name\":", ItemMember::kText, ItemText::kHookSourceAgentName},
    {",\"hook_requesting_agent_uuid\":", ItemMember::kText, ItemText::kHookRequestingAgentUuid},
};

class Writer {
 public:
  explicit Writer(StringSink* sink) : sink_(*sink) {}

  bool messages(const std::vector<DisplayMessage>& list) {
    if (!raw("[")) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!message(list[i])) return false;
    }
    return raw("]");
  }

  bool message(const DisplayMessage& m) {
    const AgentPart& a = m.agent();
    return raw("{\"role\":") && str(m.role_text()) &&  //
           raw(",\"model\":") && str(a.model) &&        //
           raw(",\"content\":") && str(m.content) &&    //
           raw(",\"timestamp\":") && str(m.timestamp) &&
           raw(",\"thinking_count\":") && uint(a.thinking_count) &&
           raw(",\"tool_call_count\":") && uint(a.tool_call_count) &&
           raw(",\"output_count\":") && uint(a.output_count) &&
           raw(",\"tokens_raw\":") && sint(a.tokens_raw) &&
           raw(",\"input_tokens\":") && sint(a.input_tokens) &&
           raw(",\"output_tokens\":") && sint(a.output_tokens) &&
           raw(",\"cache_read_tokens\":") && sint(a.cache_read_tokens) &&
           raw(",\"cache_creation_tokens\":") && sint(a.cache_creation_tokens) &&
           raw(",\"context_tokens\":") && sint(a.context_tokens) &&
           raw(",\"duration_ms\":") && sint(a.duration_ms) &&  //
           raw(",") && items_member(a.items) &&                  //
           raw(",") && last_output_member(a.last_output) &&
           raw(",\"is_error\":") && boolean(m.is_error) &&
           raw(",\"teammate_spawns\":") && uint(a.teammate_spawns) &&
           raw(",\"teammate_messages\":") && uint(a.teammate_messages) &&
           raw(",\"subagent_label\":") && str(a.subagent_label) && raw("}");
  }

  // "items":[...]
  bool items_member(const std::vector<DisplayItem>& list) {
    if (!raw("\"items\":[")) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!item(list[i])) return false;
    }
    return raw("]");
  }

  // "last_output":{...} or null
  bool last_output_member(const std::optional<LastOutput>& out) {
    if (!raw("\"last_output\":")) return false;
    if (!out) return raw("null");
    return raw("{\"output_type\":") && str(output_type_name(out->output_type)) &&  //
           raw(",\"text\":") && str(out->text) &&                                 //
           raw(",\"tool_name\":") && str(out->tool_name) &&                       //
           raw(",\"tool_result\":") && str(out->tool_result) &&                   //
           raw(",\"is_error\":") && boolean(out->is_error) &&                     //
           raw(",") && tool_calls_member(out->tool_calls) && raw("}");
  }

  // "tool_calls":[...]
  bool tool_calls_member(const std::vector<ToolCallSummary>& calls) {
    if (!raw("\"tool_calls\":[")) return false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!(raw("{\"name\":") && str(calls[i].name) && raw(",\"summary\":") &&
            str(calls[i].summary) && raw("}"))) {
        return false;
      }
    }
    return raw("]");
  }

 private:
  bool item(const DisplayItem& d) {
    for (const ItemMember& member : kItemMembers) {
      if (!raw(member.key)) return false;
      bool ok = true;
      switch (member.kind) {
        case ItemMember::kText:
          ok = member.field == ItemText::kId ? id(d) : str(d.get(member.field));
          break;
        case ItemMember::kType:
          ok = str(d.item_type());
          break;
        case ItemMember::kCategory:
          ok = str(d.tool_category());
          break;
        case ItemMember::kToolError:
          ok = boolean(d.tool_error);
          break;
        case ItemMember::kDuration:
          ok = sint(d.duration_ms);
          break;
        case ItemMember::kTokens:
          ok = uint(d.token_count);
          break;
        case ItemMember::kOngoing:
          ok = boolean(d.subagent_ongoing);
          break;
        case ItemMember::kMessages:
          ok = messages(d.subagent_messages);
          break;
        case ItemMember::kOrphan:
          ok = boolean(d.is_orphan);
          break;
        case ItemMember::kDeferred:
          ok = boolean(d.is_deferred);
          break;
      }
      if (!ok) return false;
    }
    return raw("}");
  }

  // The id; one made from the row's position is written without building
  // its text first.
  bool id(const DisplayItem& d) {
    const std::optional<std::uint32_t> position = d.position_id();
    if (!position) return str(d.get(ItemText::kId));
    // The type name and the digits need no escaping.
    return raw("\"") && raw(d.item_type()) && raw("-") && uint(*position) && raw("\"");
  }

  bool raw(std::string_view bytes) { return sink_.raw(bytes); }
  bool str(std::string_view text) { return sink_.string(text); }
  bool boolean(bool b) { return raw(b ? "true" : "false"); }
  bool uint(std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }
  bool sint(std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    return raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }

  StringSink& sink_;
};

}  // namespace

void write_display_messages_json(std::string* out, const std::vector<DisplayMessage>& messages) {
  StringSink sink{out};
  Writer(&sink).messages(messages);
}

void write_display_message_json(std::string* out, const DisplayMessage& message) {
  StringSink sink{out};
  Writer(&sink).message(message);
}

void write_display_messages_json_part(std::string* out, std::span<const DisplayMessage> messages,
                                      std::size_t min_size, MessagesJsonCursor* cursor) {
  if (cursor->done) return;
  StringSink sink{out};
  Writer writer(&sink);
  if (!cursor->started) {
    out->push_back('[');
    cursor->started = true;
  }
  // At least one message a part, so that every part moves on.
  for (bool first = true; cursor->next < messages.size() && (first || out->size() < min_size);
       first = false) {
    if (cursor->next > 0) out->push_back(',');
    writer.message(messages[cursor->next++]);
  }
  if (cursor->next == messages.size()) {
    out->push_back(']');
    cursor->done = true;
  }
}

}  // namespace skrivo::parser
