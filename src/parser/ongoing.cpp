// src/parser/ongoing.cpp
#include "parser/ongoing.h"

#include <string.h>

#include <string>

#include <re2/re2.h>

#include "parser/patterns.h"
#include "platform/json.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

// What a row says about whether the agent is still working: a closing
// marker (text written, a shutdown approved, a plan handed over) can end a
// turn; an open one (thinking, a call, a result to digest) means more follows.
enum class Marker { Text, Thinking, Call, Result, Approval, ExitPlan };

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

// Tool results run to hundreds of KB; memmem skips through them far faster
// than a search that stops at every first letter of the part.
bool contains(std::string_view text, std::string_view part) {
  return memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

constexpr std::int64_t kFreshNanos = 60'000'000'000;

}  // namespace

const re2::RE2& approve_true_re() {
  static const re2::RE2 APPROVE_TRUE_RE(with_unicode_classes(R"re("approve"\s*:\s*true)re"));
  return APPROVE_TRUE_RE;
}

bool is_shutdown_approval(std::string_view tool_name,
                          const std::optional<nlohmann::json>& tool_input) {
  if (tool_name != "SendMessage" || !tool_input) return false;
  const nlohmann::json& input = *tool_input;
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

bool has_pending_activity(const std::vector<Chunk>& chunks) {
  if (chunks.empty()) return false;
  if (chunks.back().kind == ChunkKind::User) return true;

  // Only the last marker decides, but approval ids must be remembered, since
  // a result counts as closing when any approving call had its id.
  bool any_marker = false;
  Marker last = Marker::Text;
  StringSet approval_ids;
  bool any_items = false;
  const auto mark = [&](Marker marker) {
    any_marker = true;
    last = marker;
  };

  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai || chunk.items.empty()) continue;
    any_items = true;
    for (const ChunkItem& item : chunk.items) {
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
            approval_ids.insert(std::string(item.id()));
          } else {
            mark(Marker::Call);
          }
          if (!item.tool_result().empty()) {
            mark(string_set_contains(approval_ids, item.id()) ? Marker::Approval : Marker::Result);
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
    }
  }

  if (!any_items) {
    // Nothing but bare agent chunks: the stop reason of the last one says
    // whether the agent meant to stop.
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
      if (it->kind == ChunkKind::Ai) return it->stop_reason != "end_turn";
    }
    return false;
  }
  if (any_marker && is_open(last)) return true;

  // The turn looks finished, but a subagent it started has not reported back.
  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai) continue;
    for (const ChunkItem& item : chunk.items) {
      if (!item.is_orphan && is_subagent_call(item) && item.tool_result().empty()) return true;
    }
  }
  return false;
}

bool has_running_background_command(const std::vector<Chunk>& chunks) {
  std::size_t started = 0;
  std::size_t finished = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.kind == ChunkKind::Ai) {
      for (const ChunkItem& item : chunk.items) {
        if (item.item_type == ItemType::ToolCall &&
            contains(item.tool_result(), "running in background")) {
          ++started;
        }
      }
    } else if (chunk.kind == ChunkKind::System) {
      const std::string_view text = chunk.system_text;
      if (contains(text, "Background command") &&
          (contains(text, "completed") || contains(text, "failed") ||
           contains(text, "was stopped"))) {
        ++finished;
      }
    }
  }
  return started > finished;
}

bool is_fresh(UtcTime time, UtcTime now) {
  if (time > now) return true;
  // nanos_between saturates, so a time far in the past is simply not fresh.
  return nanos_between(time, now) <= kFreshNanos;
}

bool session_is_ongoing(const SubagentProcess& process, UtcTime now) {
  // The cheap tests first: a stale transcript needs no walk through its chunks.
  if (process.done || !is_fresh(process.last_activity, now)) return false;
  return has_pending_activity(process.chunks) || has_running_background_command(process.chunks);
}

bool session_is_ongoing(const SubagentProcess& process) {
  return session_is_ongoing(process, utc_now());
}

bool modified_within_minute(std::optional<UtcTime> time, UtcTime now) {
  return time && is_fresh(*time, now);
}

bool modified_within_minute(std::optional<UtcTime> time) {
  return time && is_fresh(*time, utc_now());
}

const SubagentProcess* linked_subagent_process(const SubagentIndex& index, const ChunkItem& item) {
  if (!is_subagent_call(item)) return nullptr;
  return find_subagent_by_tool_use_id(index, item.id());
}

}  // namespace skrivo::parser
