// The compact JSON form of the display records: one writer serves the whole
// list, one message and the list written in parts.
#include <charconv>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Where kMessages stands in kItemMembers: an item is written as the members
// before it, its nested messages, and the members after them.
constexpr std::size_t kNestedMember = [] {
  std::size_t i = 0;
  while (kItemMembers[i].kind != ItemMember::kMessages) ++i;
  return i;
}();

class Writer {
 public:
  Writer(StringSink* sink, JsonForm form) : sink_(*sink), light_(form == JsonForm::kLight) {}

  bool messages(std::span<const DisplayMessage> list) {
    if (!raw("[")) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!message(list[i])) return false;
    }
    return raw("]");
  }

  bool message(const DisplayMessage& m) {
    const std::vector<DisplayItem>& items = m.items();
    if (!message_head(m)) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!(item_head(items[i]) && messages(items[i].subagent_messages) && item_tail(items[i]))) {
        return false;
      }
    }
    return message_tail(m);
  }

  // A message up to the "[" of its rows.
  bool message_head(const DisplayMessage& m) {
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
           raw(",\"duration_ms\":") && sint(a.duration_ms) && raw(",\"items\":[");
  }

  // A message from the "]" of its rows on.
  bool message_tail(const DisplayMessage& m) {
    const AgentPart& a = m.agent();
    return raw("],") && last_output_member(light_ ? std::nullopt : a.last_output) &&
           raw(",\"is_error\":") && boolean(m.is_error) &&
           raw(",\"teammate_spawns\":") && uint(a.teammate_spawns) &&
           raw(",\"teammate_messages\":") && uint(a.teammate_messages) &&
           raw(",\"subagent_label\":") && str(a.subagent_label) && raw("}");
  }

  // An item up to its nested messages.
  bool item_head(const DisplayItem& d) {
    return item_members(d, 0, kNestedMember + 1);
  }

  // An item after its nested messages.
  bool item_tail(const DisplayItem& d) {
    return item_members(d, kNestedMember + 1, std::size(kItemMembers)) && raw("}");
  }

 private:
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

  // The members [from, to) of kItemMembers; the nested messages' member is
  // only its key.
  bool item_members(const DisplayItem& d, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const ItemMember& member = kItemMembers[i];
      if (!raw(member.key)) return false;
      bool ok = true;
      switch (member.kind) {
        case ItemMember::kText:
          ok = member.field == ItemText::kId ? id(d) : str(text(d, member.field));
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
    return true;
  }

  // A text of the row as the form shows it: the light form leaves out the
  // call's input and both forms of its result.
  std::string_view text(const DisplayItem& d, ItemText field) const {
    return light_ && light_form_omits(field) ? std::string_view() : d.get(field);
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
  bool light_;
};

// One step of a list written in parts: a message's head, one row (up to its
// nested list), the end of a row whose nested list is out, a message's end,
// or a list's end. Returns true when the step completed a row or a message,
// where a part may end.
bool write_step(Writer& writer, std::string* out, MessagesJsonCursor* cursor) {
  std::vector<MessagesJsonCursor::Level>& levels = cursor->levels;
  MessagesJsonCursor::Level& level = levels.back();
  if (!level.in_message) {
    if (level.message == level.messages.size()) {
      out->push_back(']');
      levels.pop_back();
      if (levels.empty()) {
        cursor->done = true;
        return true;
      }
      // The nested list of the row of the level above is out: its row ends.
      MessagesJsonCursor::Level& above = levels.back();
      writer.item_tail(above.messages[above.message].items()[above.item++]);
      return true;
    }
    if (level.message > 0) out->push_back(',');
    writer.message_head(level.messages[level.message]);
    level.in_message = true;
    level.item = 0;
    return false;
  }
  const DisplayMessage& message = level.messages[level.message];
  const std::vector<DisplayItem>& items = message.items();
  if (level.item == items.size()) {
    writer.message_tail(message);
    level.in_message = false;
    ++level.message;
    return true;
  }
  if (level.item > 0) out->push_back(',');
  const DisplayItem& item = items[level.item];
  writer.item_head(item);
  out->push_back('[');
  levels.push_back(MessagesJsonCursor::Level{item.subagent_messages});
  return false;
}

}  // namespace

void write_display_messages_json(std::string* out, const std::vector<DisplayMessage>& messages) {
  StringSink sink{out};
  Writer(&sink, JsonForm::kWhole).messages(messages);
}

void write_display_message_json(std::string* out, const DisplayMessage& message) {
  StringSink sink{out};
  Writer(&sink, JsonForm::kWhole).message(message);
}

void write_display_messages_json_part(std::string* out, std::span<const DisplayMessage> messages,
                                      std::size_t min_size, MessagesJsonCursor* cursor,
                                      JsonForm form) {
  if (cursor->done) return;
  StringSink sink{out};
  Writer writer(&sink, form);
  if (!cursor->started) {
    out->push_back('[');
    cursor->started = true;
    cursor->levels.assign(1, MessagesJsonCursor::Level{messages});
  }
  // At least one row or message a part, so that every part moves on.
  bool moved = false;
  while (!cursor->done && (!moved || out->size() < min_size)) {
    moved = write_step(writer, out, cursor) || moved;
  }
  // The closing "]" goes with the last message.
  const std::vector<MessagesJsonCursor::Level>& levels = cursor->levels;
  if (levels.size() == 1 && !levels[0].in_message && levels[0].message == messages.size()) {
    write_step(writer, out, cursor);
  }
}

}  // namespace skrivo::parser
