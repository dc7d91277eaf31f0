/*
 * Runs the parser's full classify_entry on one test entry, passing nullptr and the current UTC
 * time, then reads the agent message it yields back out. The two block readers wrap the given
 * content in a one-off assistant or user entry. The blocks they return are therefore exactly what
 * classification makes of that content.
 */
#include "support/classify_helpers.h"

#include <utility>

#include "platform/time.h"

namespace skrivo::parser {

std::optional<ClassifiedItem> classify_entry(const Entry& entry) {
  // The copy is a temporary-free rvalue for the second overload, so the caller's entry is left
  // untouched.
  Entry copy = entry;
  return classify_entry(std::move(copy));
}

std::optional<ClassifiedItem> classify_entry(Entry&& entry) {
  // Per the header, passing nullptr means each named file is read afresh, and an entry with an
  // unreadable time takes utc_now().
  return classify_entry(std::move(entry), nullptr, utc_now());
}

AssistantBlocks read_assistant_blocks(const std::optional<nlohmann::json>& content) {
  Entry entry;
  entry.type = "assistant";
  entry.message.role = "assistant";
  entry.message.content = content;
  AssistantBlocks out;
  std::optional<ClassifiedItem> item = classify_entry(std::move(entry));
  // If classification drops the entry or yields no agent message, `out` stays default: no tool
  // uses, a zero thinking count and no blocks.
  AgentMessage* message = item ? agent_message_of(*item) : nullptr;
  if (message == nullptr) return out;
  // Moving out of the message is fine because `item` is local and dies at return.
  out.tool_uses = std::move(message->tool_uses);
  out.thinking_count = message->thinking_count;
  out.blocks = std::move(message->blocks);
  return out;
}

std::optional<ContentBlock> read_tool_result_block(const nlohmann::json& block) {
  // A user entry whose content holds the one element: the classifier shows
  // it as a tool-result message, with the element's block first when it is
  // a tool result.
  Entry entry;
  entry.type = "user";
  entry.message.role = "user";
  nlohmann::json content = nlohmann::json::array();
  content.push_back(block);
  entry.message.content = std::move(content);
  std::optional<ClassifiedItem> item = classify_entry(std::move(entry));
  AgentMessage* message = item ? agent_message_of(*item) : nullptr;
  // A non-tool-result element can still give a message, so the front block's type is checked last
  // to decide.
  if (message == nullptr || !message->is_tool_result || message->blocks.empty() ||
      message->blocks.front().block_type != "tool_result") {
    return std::nullopt;
  }
  return std::move(message->blocks.front());
}

}  // namespace skrivo::parser
