// src/parser/ongoing.cpp
#include "parser/ongoing.h"

#include <re2/re2.h>

#include <string>

#include "parser/patterns.h"
#include "platform/json.h"
#include "util/find_text.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

using Marker = PendingActivity::Marker;

// Open markers (thinking, a call, a result) mean the agent still has a step to take, while the
// others can end a turn. The final return covers values outside the enum.
bool is_open(Marker marker) {
  switch (marker) {
    case Marker::Thinking:
    case Marker::Call:
    case Marker::Result:
      return true;
    case Marker::Text:
    case Marker::Approval:
    case Marker::ExitPlan:
      return false;
  }
  return false;
}

bool is_subagent_call(const ChunkItem& item) {
  return item.item_type == ItemType::Subagent ||
         (item.item_type == ItemType::ToolCall &&
          (item.tool_name() == "Task" || item.tool_name() == "Agent"));
}

// Sixty seconds in nanoseconds, the window used by is_fresh.
constexpr std::int64_t kFreshNanos = 60'000'000'000;

}  // namespace

// Compiled once on first use and shared afterwards. It goes through with_unicode_classes so that
// \s also matches Unicode spaces around the colon.
const re2::RE2& approve_true_re() {
  static const re2::RE2 APPROVE_TRUE_RE(with_unicode_classes(R"re("approve"\s*:\s*true)re"));
  return APPROVE_TRUE_RE;
}

bool is_shutdown_approval(std::string_view tool_name,
                          const std::optional<nlohmann::json>& tool_input) {
  if (tool_name != "SendMessage" || !tool_input) return false;
  const nlohmann::json& input = *tool_input;
  // The exact shape {"type":"shutdown_response","approve":true} is tested first. Any other input
  // falls through to the search over its compact JSON text.
  if (input.is_object()) {
    const auto type = input.find("type");
    const auto approve = input.find("approve");
    if (type != input.end() && type->is_string() &&
        type->get_ref<const std::string&>() == "shutdown_response" && approve != input.end() &&
        approve->is_boolean() && approve->get<bool>()) {
      return true;
    }
  }
  // The agent nests the approval in varying places; any member "approve"
  // that is true counts. In the compact text a string that merely mentions
  // it has its quotes escaped, so it cannot match.
  return re2::RE2::PartialMatch(platform::to_compact_json(input), approve_true_re());
}

void PendingActivity::add(const Chunk& chunk) {
  any_chunk_ = true;
  // This is updated by every chunk, so a user chunk followed by a system chunk no longer counts as
  // last.
  last_is_user_ = chunk.kind == ChunkKind::User;
  if (chunk.kind != ChunkKind::Ai) return;
  any_ai_ = true;
  last_ai_ends_turn_ = chunk.turn().stop_reason == "end_turn";
  for (const ChunkItem& item : chunk.items) {
    any_items_ = true;
    // Orphan items set no marker, and because of the continue they also never set
    // unanswered_agent_.
    if (item.is_orphan) continue;
    switch (item.item_type) {
      case ItemType::Thinking:
        mark(Marker::Thinking);
        break;
      case ItemType::Output:
        if (!trim_unicode(item.text()).empty()) mark(Marker::Text);
        break;
      case ItemType::ToolCall:
        if (item.tool_name() == "ExitPlanMode") {
          mark(Marker::ExitPlan);
        } else if (is_shutdown_approval(item.tool_name(), item.tool_input())) {
          mark(Marker::Approval);
          approval_ids_.insert(std::string(item.id()));
        } else {
          mark(Marker::Call);
        }
        // A result is marked after its call, so it decides this item's marker. The result is
        // closing only when its id belongs to an approving call, as recorded above.
        if (!item.tool_result().empty()) {
          mark(string_set_contains(approval_ids_, item.id()) ? Marker::Approval : Marker::Result);
        }
        break;
      case ItemType::Subagent:
        mark(Marker::Call);
        if (!item.tool_result().empty()) mark(Marker::Result);
        break;
      case ItemType::TeammateMessage:
      case ItemType::HookEvent:
        break;
    }
    // The turn may look finished while a subagent it started has not
    // reported back.
    if (is_subagent_call(item) && item.tool_result().empty()) unanswered_agent_ = true;
  }
}

bool PendingActivity::pending() const {
  if (!any_chunk_) return false;
  if (last_is_user_) return true;
  // Nothing but bare agent chunks: the stop reason of the last one says
  // whether the agent meant to stop.
  if (!any_items_) return any_ai_ && !last_ai_ends_turn_;
  // any_marker_ guards against the default last_ value, which was never marked.
  if (any_marker_ && is_open(last_)) return true;
  return unanswered_agent_;
}

bool has_pending_activity(const std::vector<Chunk>& chunks) {
  PendingActivity activity;
  for (const Chunk& chunk : chunks) activity.add(chunk);
  return activity.pending();
}

// A tool result saying "running in background" counts as a start, and a system note about a
// background command completing, failing or stopping counts as a finish. For example, 2 starts and
// 1 "completed" make running() true.
void BackgroundCommands::add(const Chunk& chunk) {
  if (chunk.kind == ChunkKind::Ai) {
    for (const ChunkItem& item : chunk.items) {
      if (item.item_type == ItemType::ToolCall &&
          contains_text(item.tool_result(), "running in background")) {
        ++started_;
      }
    }
  } else if (chunk.kind == ChunkKind::System) {
    const std::string_view text = chunk.text;
    if (contains_text(text, "Background command") &&
        (contains_text(text, "completed") || contains_text(text, "failed") ||
         contains_text(text, "was stopped"))) {
      ++finished_;
    }
  }
}

bool has_running_background_command(const std::vector<Chunk>& chunks) {
  BackgroundCommands commands;
  for (const Chunk& chunk : chunks) commands.add(chunk);
  return commands.running();
}

bool is_fresh(UtcTime time, UtcTime now) {
  // A time after now, as from clock skew, counts as fresh. A time 59 s before now is fresh, and
  // one 61 s before is not.
  if (time > now) return true;
  // nanos_between saturates, so a time far in the past is simply not fresh.
  return nanos_between(time, now) <= kFreshNanos;
}

bool session_is_ongoing(const SubagentProcess& process, UtcTime now) {
  // The cheap tests first: a stale transcript needs no walk through its chunks.
  if (process.done || !is_fresh(process.last_activity, now)) return false;
  return has_pending_activity(process.chunks) || has_running_background_command(process.chunks);
}

// With no time known, nothing is fresh.
bool modified_within_minute(std::optional<UtcTime> time, UtcTime now) {
  return time && is_fresh(*time, now);
}

const SubagentProcess* linked_subagent_process(const SubagentIndex& index, const ChunkItem& item) {
  // Items that start no subagent return nullptr without a lookup. Otherwise the item's id is used
  // as the tool-use id.
  if (!is_subagent_call(item)) return nullptr;
  return find_subagent_by_tool_use_id(index, item.id());
}

}  // namespace skrivo::parser
