// src/parser/entry.h
//
// One transcript line of the agent's JSON Lines files, read into an Entry.
//
// The record reader is strict about the keys it knows and lenient about the
// rest: an unknown key is checked for JSON syntax and dropped, a missing key
// takes its default, but a known key of the wrong JSON type, a null where the
// key allows none, an integer out of range, or a known key written twice makes
// the whole line unusable. A line may also be a JSON array, read positionally
// in the declared order of the fields below.
//
// Fields of kind "JSON value" hold an nlohmann::json whose objects keep their
// members sorted by name (a repeated name keeps its last value) and whose
// numbers are unsigned, signed or double by their written form. Such a field is
// never a top-level null: a null reads as absent.
//
// Every function here is pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace skrivo::parser {

struct CacheCreationUsage {
  std::int64_t input_tokens = 0;
};

struct EntryUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_input_tokens = 0;
  std::int64_t cache_creation_input_tokens = 0;
  std::optional<CacheCreationUsage> cache_creation;
};

struct EntryMessage {
  std::string role;
  std::optional<nlohmann::json> content;
  std::string model;
  std::optional<std::string> stop_reason;
  EntryUsage usage;
};

// Fields in declared order: the order of the positional form.
struct Entry {
  std::string type;                                  // 1 "type"
  std::string uuid;                                  // 2 "uuid"
  std::string parent_uuid;                           // 3 "parentUuid" (null reads as "")
  std::string timestamp;                             // 4 "timestamp"
  bool is_sidechain = false;                         // 5 "isSidechain"
  bool is_meta = false;                              // 6 "isMeta"
  EntryMessage message;                              // 7 "message"
  std::string cwd;                                   // 8 "cwd"
  std::string git_branch;                            // 9 "gitBranch"
  std::string permission_mode;                       // 10 "permissionMode"
  std::optional<nlohmann::json> tool_use_result;     // 11 "toolUseResult"
  std::string source_tool_use_id;                    // 12 "sourceToolUseID"
  std::string leaf_uuid;                             // 13 "leafUuid"
  std::string summary;                               // 14 "summary"
  std::string request_id;                            // 15 "requestId"
  std::string team_name;                             // 16 "teamName"
  std::string agent_name;                            // 17 "agentName"
  std::optional<nlohmann::json> data;                // 18 "data"
  std::string subtype;                               // 19 "subtype"
  std::string hook_event;                            // 20 "hookEvent"
  std::string hook_name;                             // 21 "hookName"
  std::uint32_t hook_count = 0;                      // 22 "hookCount"
  std::optional<nlohmann::json> hook_infos;          // 23 "hookInfos"
  bool prevented_continuation = false;               // 24 "preventedContinuation"
  std::optional<nlohmann::json> attachment;          // 25 "attachment"
  std::string content;                               // 26 "content"
  std::string logical_parent_uuid;                   // 27 "logicalParentUuid" (null reads as "")
  bool is_compact_summary = false;                   // 28 "isCompactSummary"
  std::optional<nlohmann::json> forked_from;         // 29 "forkedFrom"
  std::string forked_session_id;                     // 30 "forkedSessionId"
  std::string up_to_message_id;                      // 31 "upToMessageId"
  std::optional<nlohmann::json> effort;              // 32 "effort"
  std::optional<std::string> terminal_sequence;      // 33 "terminalSequence"
  std::optional<nlohmann::json> background_tasks;    // 34 "background_tasks"
  std::optional<nlohmann::json> session_crons;       // 35 "session_crons"
  std::optional<nlohmann::json> hook_specific_output;  // 36 "hookSpecificOutput"
  std::string workflow_id;                           // 37 "workflowId"
  std::string workflow_name;                         // 38 "workflowName"
  std::string workflow_run_url;                      // 39 "workflowRunUrl"
  std::string workflow_status;                       // 40 "workflowStatus"
  std::optional<std::uint32_t> agent_depth;          // 41 "agentDepth"
  std::string parent_agent_name;                     // 42 "parentAgentName"
  std::string rewind_to_uuid;                        // 43 "rewindToUuid" (null reads as "")
  bool rewindable = false;                           // 44 "rewindable"
  std::string checkpoint_uuid;                       // 45 "checkpointUuid" (null reads as "")
  std::string version;                               // 46 "version"
  std::string entrypoint;                            // 47 "entrypoint"
  std::string session_id;                            // 48 "sessionId"
  std::string agent_id;                              // 49 "agentId"
  std::string user_type;                             // 50 "userType"
  std::optional<std::string> attribution_skill;      // 51 "attributionSkill"
  std::string last_prompt;                           // 52 "lastPrompt"
  std::string reason;                                // 53 "reason"
  std::string tool_name;                             // 54 "toolName"
  std::string source_agent_name;                     // 55 "sourceAgentName"
  std::string requesting_agent_uuid;                 // 56 "requestingAgentUuid"
};

// The metadata file beside a subagent transcript.
struct SidecarMeta {
  std::string agent_type;                    // "agentType"
  std::optional<std::string> session_title;  // "sessionTitle"
  std::optional<std::string> model;          // "model"
  std::optional<std::string> git_branch;     // "gitBranch"
};

// How much of toolUseResult an entry keeps.
enum class ToolResultForm : std::uint8_t {
  kWhole,  // the value as written
  // Only what the conversation reads of it: of an object, its members
  // "agentId", "agent_id", "color" and "matches" (the rest is dropped); any
  // other value reads as null. The same lines are refused as with kWhole.
  kUsedMembers,
};

// One line of a transcript, without its line ending, or nothing when the line
// cannot be used: invalid UTF-8, bad JSON, a record rule broken, or an entry
// without a type or without both uuid and leafUuid. Escapes of lone UTF-16
// surrogate halves are replaced by \uFFFD first, so such an entry survives.
std::optional<Entry> parse_entry_line(std::string_view line,
                                      ToolResultForm form = ToolResultForm::kWhole);

// A whole metadata document. The error text describes the JSON fault; no
// caller shows it.
Result<SidecarMeta> deserialize_sidecar_meta(std::string_view document);

// The escape repair on its own: a copy of `line` with each escape of a lone
// surrogate half replaced by \uFFFD, or nothing when the line needs no change
// (then no copy is made).
std::optional<std::string> repair_lone_surrogates(std::string_view line);

}  // namespace skrivo::parser
