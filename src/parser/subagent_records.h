// src/parser/subagent_records.h
//
// The records of a session's subagent and teammate processes
// (SubagentProcess), their index by the tool call that started each
// (SubagentIndex), and the small lookups every reader of them needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/chunk.h"
#include "platform/time.h"

namespace skrivo::parser {

struct SubagentProcess {
  std::string id;                  // "agent-<id>.jsonl" gives <id>; teammates "<name>@<team>"
  std::string path;                // the transcript file
  std::vector<Chunk> chunks;       // never empty in a stored record
  std::string description;         // from the starting call, once linked
  std::string agent_type;
  std::string parent_tool_use_id;  // empty while not linked
  std::string summary;             // summary attribute of the opening teammate message
  std::string team_color;
  std::string prompt;              // first non-empty user prompt
  std::int64_t duration_ms = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  UtcTime last_activity;           // modification time of the file
  UtcTime start;                   // earliest chunk timestamp
  UtcTime end;                     // latest chunk timestamp
  bool done = false;               // an assistant entry with the model "<synthetic>"
  bool clock_times = false;        // an entry took the parse's clock reading for its time
};

// Hashes text by its bytes whatever holds it, so that the sets and maps of
// ids below are looked up by a view without making a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using StringSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// tool-use id -> colour
using ToolUseColors = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct SubagentIndex {
  std::vector<SubagentProcess> processes;
  // positions in processes
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> by_tool_use_id;
};

// An index over `processes`: each one with a parent_tool_use_id entered under
// it, later ones replacing earlier ones.
SubagentIndex build_subagent_index(std::vector<SubagentProcess> processes);

// The process started by the call `tool_use_id`, or nullptr. The pointer is
// valid as long as the index is.
const SubagentProcess* find_subagent_by_tool_use_id(const SubagentIndex& index,
                                                    std::string_view tool_use_id);

bool string_set_contains(const StringSet& set, std::string_view text);

}  // namespace skrivo::parser
