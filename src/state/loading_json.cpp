// src/state/loading_json.cpp
//
// The compact JSON form of a session view and its header members: one
// writer serves the whole view, its parts and each header member.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "state/loading.h"

namespace skrivo::state {
namespace {

// The string sink, plus the display messages written whole.
struct StringSink : platform::JsonStringSink {
  // Writes the whole list in one call and always returns true, so it chains with the sink's other
  // calls inside Writer's && sequences.
  bool messages(const std::vector<parser::DisplayMessage>& list) {
    parser::write_display_messages_json(out, list);
    return true;
  }
};

// Each method appends fixed key text and values through the sink, joined with &&, so the first
// false from the sink stops all further output.
class Writer {
 public:
  explicit Writer(StringSink* sink) : sink_(*sink) {}

  bool view(const SessionView& v) {
    // SessionViewJsonParts::next writes this same opening itself and then calls
    // view_after_messages, so the whole and part-wise forms give the same text only while the two
    // openings match.
    return raw("{\"messages\":") && sink_.messages(v.messages) && view_after_messages(v);
  }

  // What follows the view's message list, to its closing "}".
  bool view_after_messages(const SessionView& v) {
    // Starts with a bare comma because the message array comes before it; teams and totals write
    // their own keys, so only the other members get key text here.
    return raw(",") && teams(v.teams) &&
           raw(",\"path\":") && str(v.path) && raw(",\"ongoing\":") && boolean(v.ongoing) &&
           raw(",\"meta\":") && meta(v.meta) && raw(",") && totals(v.session_totals) &&
           raw(",\"count\":") && number(v.count) && raw(",\"start\":") && number(v.start) &&
           raw(",\"roles\":") && strings(v.roles) && raw(",\"context_tokens\":") &&
           number(v.context_tokens) && raw("}");
  }

  bool meta(const SessionMeta& m) {
    return raw("{\"cwd\":") && str(m.cwd) && raw(",\"git_branch\":") && str(m.git_branch) &&
           raw(",\"permission_mode\":") && str(m.permission_mode) && raw("}");
  }

  // "teams":[...]
  bool teams(const std::vector<parser::TeamInfo>& list) {
    // An empty list gives "teams":[].
    if (!raw("\"teams\":[")) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!team(list[i])) return false;
    }
    return raw("]");
  }

  // "session_totals":{...}
  bool totals(const SessionTotals& t) {
    return raw("\"session_totals\":{\"total_tokens\":") && number(t.total_tokens) &&
           raw(",\"input_tokens\":") && number(t.input_tokens) && raw(",\"output_tokens\":") &&
           number(t.output_tokens) && raw(",\"cache_read_tokens\":") &&
           number(t.cache_read_tokens) && raw(",\"cache_creation_tokens\":") &&
           number(t.cache_creation_tokens) && raw(",") && cost(t.cost_usd) &&
           raw(",\"model\":") && str(t.model) && raw("}");
  }

  // "cost_usd":<number or null>
  bool cost(double value) {
    // nlohmann writes the shortest form that reads back as the same double,
    // and null for NaN and the infinities.
    return raw("\"cost_usd\":") && raw(nlohmann::json(value).dump());
  }

 private:
  // Keys are written in the order name, description, tasks, members, member_colors,
  // member_ongoing, deleted; the two maps become JSON objects, in their containers' iteration
  // order.
  bool team(const parser::TeamInfo& t) {
    if (!(raw("{\"name\":") && str(t.name) && raw(",\"description\":") && str(t.description) &&
          raw(",\"tasks\":["))) {
      return false;
    }
    for (std::size_t i = 0; i < t.tasks.size(); ++i) {
      const parser::TeamTask& task = t.tasks[i];
      // `i == 0 ||` skips the comma before the first task, because || does not evaluate raw once
      // the left side is true.
      if (!((i == 0 || raw(",")) && raw("{\"id\":") && str(task.id) && raw(",\"subject\":") &&
            str(task.subject) && raw(",\"status\":") && str(task.status) &&
            raw(",\"owner\":") && str(task.owner) && raw("}"))) {
        return false;
      }
    }
    if (!(raw("],\"members\":") && strings(t.members) && raw(",\"member_colors\":{"))) {
      return false;
    }
    bool first = true;
    for (const auto& [name, colour] : t.member_colors) {
      if (!((first || raw(",")) && str(name) && raw(":") && str(colour))) return false;
      first = false;
    }
    if (!raw("},\"member_ongoing\":{")) return false;
    first = true;
    for (const auto& [name, ongoing] : t.member_ongoing) {
      if (!((first || raw(",")) && str(name) && raw(":") && boolean(ongoing))) return false;
      first = false;
    }
    return raw("},\"deleted\":") && boolean(t.deleted) && raw("}");
  }

  bool strings(const std::vector<std::string>& list) {
    if (!raw("[")) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0 && !raw(",")) return false;
      if (!str(list[i])) return false;
    }
    return raw("]");
  }

  template <class Int>
  bool number(Int value) {
    char buf[24];
    // For example, 1234 becomes the four bytes "1234" with no sign, padding or terminator, since
    // only [buf, end) is passed on.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;  // 24 bytes hold any 64-bit integer
    return raw(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  bool raw(std::string_view bytes) { return sink_.raw(bytes); }
  bool str(std::string_view text) { return sink_.string(text); }
  bool boolean(bool value) { return raw(value ? "true" : "false"); }

  StringSink& sink_;
};

template <class Fn>
void to_text(std::string* out, Fn&& fn) {
  // The sink wraps `out` and appends to it; writer holds a reference to the sink, and both are
  // locals that outlive fn. The return value of fn is dropped.
  StringSink sink{{out}};
  Writer writer(&sink);
  fn(writer);
}

}  // namespace

void write_session_view_json(std::string* out, const SessionView& view) {
  to_text(out, [&](auto& w) { w.view(view); });
}

// view_ is declared before messages_, so the span refers to the moved-in member and not to the
// moved-from parameter.
SessionViewJsonParts::SessionViewJsonParts(SessionView view)
    : view_(std::move(view)), messages_(view_.messages), form_(parser::JsonForm::kWhole) {}

SessionViewJsonParts::SessionViewJsonParts(
    SessionView view, std::shared_ptr<const std::vector<parser::DisplayMessage>> shared,
    std::size_t begin, std::size_t end)
    : view_(std::move(view)), shared_(std::move(shared)), form_(parser::JsonForm::kLight) {
  // Bounds are clamped, so out-of-range values give an empty window rather than an invalid
  // subspan: with size 10, begin 12 and end 15, end becomes 10 and begin becomes 10.
  end = std::min(end, shared_->size());
  messages_ = std::span<const parser::DisplayMessage>(*shared_).subspan(
      std::min(begin, end), end - std::min(begin, end));
}

bool SessionViewJsonParts::next(std::string* out, std::size_t min_size) {
  // The opening is written only while the cursor is not yet started.
  if (!cursor_.started) out->append("{\"messages\":");
  if (!cursor_.done) {
    parser::write_display_messages_json_part(out, messages_, min_size, &cursor_, form_);
  }
  // When the last piece lands in this call, the rest of the view is appended in the same call and
  // false is returned.
  if (!cursor_.done) return true;
  to_text(out, [&](auto& w) { w.view_after_messages(view_); });
  return false;
}

void write_session_meta_json(std::string* out, const SessionMeta& meta) {
  to_text(out, [&](auto& w) { w.meta(meta); });
}

void write_teams_json(std::string* out, const std::vector<parser::TeamInfo>& teams) {
  to_text(out, [&](auto& w) { w.teams(teams); });
}

void write_session_totals_json(std::string* out, const SessionTotals& totals) {
  to_text(out, [&](auto& w) { w.totals(totals); });
}

}  // namespace skrivo::state
