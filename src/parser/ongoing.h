// src/parser/ongoing.h
//
// Whether the agent is still at work: in a list of chunks (unfinished
// activity, running background commands), in one subagent or teammate
// process, and whether a time is within the last minute. Functions that
// compare with the clock take `now`; the overloads without it read the clock.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/chunk.h"
#include "parser/subagent.h"
#include "platform/time.h"

namespace re2 {
class RE2;
}

namespace skrivo::parser {

bool has_pending_activity(const std::vector<Chunk>& chunks);
bool has_running_background_command(const std::vector<Chunk>& chunks);
bool is_shutdown_approval(std::string_view tool_name, const std::optional<nlohmann::json>& tool_input);

// Fresh: at most 60 s before `now`, or any time after it.
bool is_fresh(UtcTime time, UtcTime now);

bool session_is_ongoing(const SubagentProcess& process, UtcTime now);
bool session_is_ongoing(const SubagentProcess& process);

bool modified_within_minute(std::optional<UtcTime> time, UtcTime now);
bool modified_within_minute(std::optional<UtcTime> time);

// The process a Subagent item, or a "Task"/"Agent" ToolCall item, started;
// nullptr otherwise.
const SubagentProcess* linked_subagent_process(const SubagentIndex& index, const ChunkItem& item);

// The compiled `"approve"\s*:\s*true`.
const re2::RE2& approve_true_re();

}  // namespace skrivo::parser
