// src/parser/ongoing.h
//
// Whether the agent is still at work: in a list of chunks (unfinished
// activity, running background commands), in one subagent or teammate
// process, and whether a time is within the last minute. Functions that
// compare with the clock take `now`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/chunk.h"
#include "parser/subagent_records.h"
#include "platform/time.h"

namespace re2 {
class RE2;
}

namespace skrivo::parser {

bool has_pending_activity(const std::vector<Chunk>& chunks);
bool has_running_background_command(const std::vector<Chunk>& chunks);

// has_pending_activity a chunk at a time, so that a list that only grows at
// its end is taken up where it was left: a copy holds the answer for the
// chunks added so far.
class PendingActivity {
 public:
  // What a row says about whether the agent is still working: a closing
  // marker (text written, a shutdown approved, a plan handed over) can end a
  // turn; an open one (thinking, a call, a result to digest) means more
  // follows.
  enum class Marker { Text, Thinking, Call, Result, Approval, ExitPlan };

  void add(const Chunk& chunk);
  bool pending() const;

 private:
  void mark(Marker marker) {
    any_marker_ = true;
    last_ = marker;
  }

  bool any_chunk_ = false;
  bool last_is_user_ = false;
  bool any_ai_ = false;
  bool last_ai_ends_turn_ = false;
  bool any_items_ = false;
  bool any_marker_ = false;
  Marker last_ = Marker::Text;  // only the last marker decides
  // A result counts as closing when any approving call had its id.
  StringSet approval_ids_;
  bool unanswered_agent_ = false;
};

// has_running_background_command a chunk at a time. The commands of a list
// are those of its parts added together, so that the parts can be counted
// apart (on several threads) and joined in order.
class BackgroundCommands {
 public:
  void add(const Chunk& chunk);
  // Adds the commands of the chunks that follow those added so far.
  void add(const BackgroundCommands& later) {
    started_ += later.started_;
    finished_ += later.finished_;
  }
  bool running() const { return started_ > finished_; }

 private:
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
};
bool is_shutdown_approval(std::string_view tool_name, const std::optional<nlohmann::json>& tool_input);

// Fresh: at most 60 s before `now`, or any time after it.
bool is_fresh(UtcTime time, UtcTime now);

bool session_is_ongoing(const SubagentProcess& process, UtcTime now);

bool modified_within_minute(std::optional<UtcTime> time, UtcTime now);

// The process a Subagent item, or a "Task"/"Agent" ToolCall item, started;
// nullptr otherwise.
const SubagentProcess* linked_subagent_process(const SubagentIndex& index, const ChunkItem& item);

// The compiled `"approve"\s*:\s*true`.
const re2::RE2& approve_true_re();

}  // namespace skrivo::parser
