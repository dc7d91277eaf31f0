// src/parser/chunk.h
//
// Chunks and agent turns. build_chunks cuts a list of classified items into
// the units the conversation shows: one chunk per user prompt, notice and
// summary, and one agent chunk per run of agent activity between them, built
// by build_ai_chunk with paired tool calls and results, summaries and
// categories. Pure functions; the item list is only read, unless it is
// handed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/classify.h"
#include "parser/taxonomy.h"
#include "platform/time.h"

namespace skrivo::parser {

enum class ChunkKind : std::uint8_t { User = 0, Ai = 1, System = 2, Compact = 3, Recap = 4 };

enum class ItemType : std::uint8_t {
  Thinking = 0,
  Output = 1,
  ToolCall = 2,
  Subagent = 3,
  TeammateMessage = 4,
  HookEvent = 5,
};

// "Thinking", "Output", "ToolCall", "Subagent", "TeammateMessage", "HookEvent".
std::string_view item_type_name(ItemType type);

// One row of an agent turn. Fields a row's kind does not use stay empty.
struct ChunkItem {
  std::string id;  // tool-use id (ToolCall, Subagent)
  ItemType item_type = ItemType::Thinking;
  std::string text;
  std::string tool_name;
  std::string tool_summary;
  ToolCategory tool_category = ToolCategory::Other;
  std::optional<nlohmann::json> tool_input;
  std::string tool_result;
  bool tool_error = false;
  std::int64_t duration_ms = 0;
  std::uint64_t token_count = 0;
  std::string subagent_type;
  std::string subagent_desc;
  std::string team_member_name;
  std::string teammate_id;
  std::string team_color;
  std::string hook_event;
  std::string hook_name;
  std::string hook_command;
  std::optional<nlohmann::json> hook_metadata;
  std::optional<nlohmann::json> tool_result_json;
  bool is_orphan = false;
  bool is_deferred = false;
  std::string hook_source_agent_name;
  std::string hook_requesting_agent_uuid;
};

struct Chunk {
  std::string user_text;             // User
  std::string model;                 // Ai
  std::string text;                  // Ai: output texts joined by '\n'
  std::vector<ToolUseRef> tool_uses;  // Ai
  std::vector<ChunkItem> items;      // Ai
  std::string stop_reason;           // Ai
  std::string system_text;           // System, Compact, Recap
  std::uint64_t thinking_count = 0;  // Ai
  std::int64_t input_tokens = 0;     // Ai
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t duration_ms = 0;      // Ai: first message to last
  UtcTime timestamp;                 // when the chunk began
  bool is_error = false;             // System
  ChunkKind kind = ChunkKind::User;
};

// Every text and list empty, counters 0, timestamp now, kind User.
Chunk new_chunk();

std::vector<Chunk> build_chunks(const std::vector<ClassifiedItem>& items);
// The same chunks, taking the items apart: their texts and payloads move into
// the chunks instead of being copied. The items are left valid but
// unspecified.
std::vector<Chunk> build_chunks(std::vector<ClassifiedItem>&& items);

// One agent turn from a non-empty run of messages. `ended_by_prompt` marks
// unanswered calls as orphaned (true) or deferred (false).
Chunk build_ai_chunk(const std::vector<AgentMessage>& messages, bool ended_by_prompt);
// The same turn, taking the messages apart as build_chunks(&&) does.
Chunk build_ai_chunk(std::vector<AgentMessage>&& messages, bool ended_by_prompt);

}  // namespace skrivo::parser
