// tests/support/parse_helpers.h
//
// The session parser's steps as the tests call them: on inputs that stay
// as they are (each call works on a copy and hands that over), and at the
// current time where the parser takes the time it decides by. Each goes
// through the parser's own functions, so the results are theirs.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "parser/chunk.h"
#include "parser/classify.h"
#include "parser/display.h"
#include "parser/entry.h"
#include "parser/ongoing.h"
#include "parser/session.h"
#include "parser/subagent_records.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

// build_chunks on a copy of the items.
std::vector<Chunk> build_chunks(const std::vector<ClassifiedItem>& items);

// One agent turn from a non-empty run of messages: the chunk build_chunks
// makes of them, a user prompt following them when `ended_by_prompt` (their
// unanswered calls orphaned) and nothing following them else (deferred).
Chunk build_ai_chunk(const std::vector<AgentMessage>& messages, bool ended_by_prompt);

// build_display_messages on copies of the chunks and the index.
std::vector<DisplayMessage> build_display_messages(const std::vector<Chunk>& chunks,
                                                   const SubagentIndex& index,
                                                   const ToolUseColors& tool_use_colors,
                                                   const StringSet& ancestor_ids, UtcTime now);

// parse_session with `now` for the ongoing decisions, on
// platform::default_worker_threads() threads.
Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter, UtcTime now);

// At the current time.
bool session_is_ongoing(const SubagentProcess& process);
bool modified_within_minute(std::optional<UtcTime> time);

// The uuids of the entries' active branch (BranchTable::walk).
std::unordered_set<std::string> select_active_branch(const std::vector<Entry>& entries);

}  // namespace skrivo::parser
