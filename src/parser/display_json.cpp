// The compact JSON form of the display records. One writer, templated on
// where the bytes go, serves both the string writer and the HTTP body writer,
// so the two cannot drift apart.
#include <charconv>
#include <string>
#include <string_view>

#include "parser/display.h"
#include "platform/json.h"

namespace skrivo::parser {

namespace {

// Appends to a growable string; never fails.
struct StringSink {
  std::string* out;

  bool raw(std::string_view bytes) {
    out->append(bytes);
    return true;
  }
  bool string(std::string_view text) {
    platform::append_json_string(out, text);
    return true;
  }
};

// Appends to a bounded body; keeps the first error and stops there.
struct BodySink {
  HttpBodyBuffer* body;
  Result<void> status;

  bool raw(std::string_view bytes) { return keep(body->write_all(bytes)); }
  bool string(std::string_view text) { return keep(body->write_json_string(text)); }
  bool keep(Result<void> r) {
    if (!r) status = std::move(r);
    return status.ok();
  }
};

template <class Sink>
class Writer {
 public:
  explicit Writer(Sink* sink) : sink_(*sink) {}

  bool messages(const std::vector<DisplayMessage>& list) {
    if (!raw("[")) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!message(list[i])) return false;
    }
    return raw("]");
  }

  bool message(const DisplayMessage& m) {
    return raw("{\"role\":") && str(m.role) &&       //
           raw(",\"model\":") && str(m.model) &&      //
           raw(",\"content\":") && str(m.content) &&  //
           raw(",\"timestamp\":") && str(m.timestamp) &&
           raw(",\"thinking_count\":") && uint(m.thinking_count) &&
           raw(",\"tool_call_count\":") && uint(m.tool_call_count) &&
           raw(",\"output_count\":") && uint(m.output_count) &&
           raw(",\"tokens_raw\":") && sint(m.tokens_raw) &&
           raw(",\"input_tokens\":") && sint(m.input_tokens) &&
           raw(",\"output_tokens\":") && sint(m.output_tokens) &&
           raw(",\"cache_read_tokens\":") && sint(m.cache_read_tokens) &&
           raw(",\"cache_creation_tokens\":") && sint(m.cache_creation_tokens) &&
           raw(",\"context_tokens\":") && sint(m.context_tokens) &&
           raw(",\"duration_ms\":") && sint(m.duration_ms) &&  //
           raw(",") && items_member(m.items) &&                //
           raw(",") && last_output_member(m.last_output) &&
           raw(",\"is_error\":") && boolean(m.is_error) &&
           raw(",\"teammate_spawns\":") && uint(m.teammate_spawns) &&
           raw(",\"teammate_messages\":") && uint(m.teammate_messages) &&
           raw(",\"subagent_label\":") && str(m.subagent_label) && raw("}");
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
    return raw("{\"output_type\":") && str(out->output_type) &&  //
           raw(",\"text\":") && str(out->text) &&                //
           raw(",\"tool_name\":") && str(out->tool_name) &&      //
           raw(",\"tool_result\":") && str(out->tool_result) &&  //
           raw(",\"is_error\":") && boolean(out->is_error) &&    //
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

  // "subagent_messages":[...]
  bool subagent_messages_member(const std::vector<DisplayMessage>& list) {
    return raw("\"subagent_messages\":") && messages(list);
  }

 private:
  bool item(const DisplayItem& d) {
    return raw("{\"id\":") && str(d.id) &&                            //
           raw(",\"item_type\":") && str(d.item_type) &&              //
           raw(",\"text\":") && str(d.text) &&                        //
           raw(",\"tool_name\":") && str(d.tool_name) &&              //
           raw(",\"tool_summary\":") && str(d.tool_summary) &&        //
           raw(",\"tool_category\":") && str(d.tool_category) &&      //
           raw(",\"tool_input\":") && str(d.tool_input) &&            //
           raw(",\"tool_result\":") && str(d.tool_result) &&          //
           raw(",\"tool_error\":") && boolean(d.tool_error) &&        //
           raw(",\"duration_ms\":") && sint(d.duration_ms) &&         //
           raw(",\"token_count\":") && uint(d.token_count) &&         //
           raw(",\"subagent_type\":") && str(d.subagent_type) &&      //
           raw(",\"subagent_desc\":") && str(d.subagent_desc) &&      //
           raw(",\"team_member_name\":") && str(d.team_member_name) &&
           raw(",\"teammate_id\":") && str(d.teammate_id) &&              //
           raw(",\"team_color\":") && str(d.team_color) &&                //
           raw(",\"subagent_ongoing\":") && boolean(d.subagent_ongoing) &&  //
           raw(",\"agent_id\":") && str(d.agent_id) &&                    //
           raw(",") && subagent_messages_member(d.subagent_messages) &&
           raw(",\"hook_event\":") && str(d.hook_event) &&              //
           raw(",\"hook_name\":") && str(d.hook_name) &&                //
           raw(",\"hook_command\":") && str(d.hook_command) &&          //
           raw(",\"hook_metadata\":") && str(d.hook_metadata) &&        //
           raw(",\"tool_result_json\":") && str(d.tool_result_json) &&  //
           raw(",\"is_orphan\":") && boolean(d.is_orphan) &&            //
           raw(",\"subagent_prompt\":") && str(d.subagent_prompt) &&    //
           raw(",\"is_deferred\":") && boolean(d.is_deferred) &&
           raw(",\"hook_source_agent_name\":") && str(d.hook_source_agent_name) &&
           raw(",\"hook_requesting_agent_uuid\":") && str(d.hook_requesting_agent_uuid) &&
           raw("}");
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

  Sink& sink_;
};

// A member of the object that `state` describes: "," unless it is the
// first, then what `step` writes.
template <class Step>
Result<void> member_on_body(HttpBodyBuffer* body, HttpObjectState* state, Step step) {
  BodySink sink{body, {}};
  Writer<BodySink> writer(&sink);
  if (state->has_members && !sink.raw(",")) return sink.status;
  state->has_members = true;
  step(writer);
  return sink.status;
}

}  // namespace

Result<void> HttpBodyBuffer::write_all(std::string_view bytes) {
  const std::size_t room = max_size_ - data_.size();
  if (bytes.size() <= room) {
    data_.append(bytes);
    return {};
  }
  data_.append(bytes.substr(0, room));
  return Error{"failed to write whole buffer"};
}

Result<void> HttpBodyBuffer::write_json_string(std::string_view text) {
  // Escaped in place, then cut back to what the body can hold: the same bytes
  // as appending the escaped text through write_all, without a second copy.
  platform::append_json_string(&data_, text);
  return check_size();
}

Result<void> HttpBodyBuffer::check_size() {
  if (data_.size() <= max_size_) return {};
  data_.resize(max_size_);
  return Error{"failed to write whole buffer"};
}

void write_display_messages_json(std::string* out, const std::vector<DisplayMessage>& messages) {
  StringSink sink{out};
  Writer<StringSink>(&sink).messages(messages);
}

void write_display_message_json(std::string* out, const DisplayMessage& message) {
  StringSink sink{out};
  Writer<StringSink>(&sink).message(message);
}

Result<void> write_display_messages_http(HttpBodyBuffer* body,
                                         const std::vector<DisplayMessage>& messages) {
  BodySink sink{body, {}};
  Writer<BodySink>(&sink).messages(messages);
  return sink.status;
}

Result<void> write_display_message_http(HttpBodyBuffer* body, const DisplayMessage& message) {
  BodySink sink{body, {}};
  Writer<BodySink>(&sink).message(message);
  return sink.status;
}

Result<void> write_display_items_http(HttpBodyBuffer* body, HttpObjectState* state,
                                      const std::vector<DisplayItem>& items) {
  return member_on_body(body, state, [&](Writer<BodySink>& w) { w.items_member(items); });
}

Result<void> write_last_output_http(HttpBodyBuffer* body, HttpObjectState* state,
                                    const std::optional<LastOutput>& last_output) {
  return member_on_body(body, state,
                        [&](Writer<BodySink>& w) { w.last_output_member(last_output); });
}

Result<void> write_tool_calls_http(HttpBodyBuffer* body, HttpObjectState* state,
                                   const std::vector<ToolCallSummary>& tool_calls) {
  return member_on_body(body, state,
                        [&](Writer<BodySink>& w) { w.tool_calls_member(tool_calls); });
}

Result<void> write_subagent_messages_http(HttpBodyBuffer* body, HttpObjectState* state,
                                          const std::vector<DisplayMessage>& messages) {
  return member_on_body(body, state,
                        [&](Writer<BodySink>& w) { w.subagent_messages_member(messages); });
}

Result<void> begin_json_object_http(HttpBodyBuffer* body, bool has_members,
                                    HttpObjectState* state) {
  *state = HttpObjectState{!has_members, false};
  return body->write_all(has_members ? "{" : "{}");
}

Result<void> end_json_object_http(HttpBodyBuffer* body, const HttpObjectState& state) {
  if (state.opened_empty) return {};
  return body->write_all("}");
}

}  // namespace skrivo::parser
