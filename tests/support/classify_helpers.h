// tests/support/classify_helpers.h
//
// The classifier as the tests call it: one entry on its own, outside a
// parse, and the blocks of one message content. Each goes through
// classify_entry, so the results are the classifier's own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/classify.h"
#include "parser/entry.h"

namespace skrivo::parser {

// classify_entry without a parse: each file that a result or hook names is
// read afresh, and an entry whose time cannot be read takes the current time.
// The first form classifies a copy of the entry; the second takes it apart.
std::optional<ClassifiedItem> classify_entry(const Entry& entry);
std::optional<ClassifiedItem> classify_entry(Entry&& entry);

struct AssistantBlocks {
  std::vector<ToolUseRef> tool_uses;
  std::uint32_t thinking_count = 0;
  std::vector<ContentBlock> blocks;
};

// The blocks of an agent message's content (empty unless it is an array).
AssistantBlocks read_assistant_blocks(const std::optional<nlohmann::json>& content);

// One content element read as a tool result; nothing when it is none.
std::optional<ContentBlock> read_tool_result_block(const nlohmann::json& block);

}  // namespace skrivo::parser
