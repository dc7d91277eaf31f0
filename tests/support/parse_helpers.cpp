/*
 * Gives tests overloads of the parser's steps that take const inputs. Each one copies its inputs
 * into the form the parser consumes, and supplies the current time or the default worker count
 * where the parser needs them. build_ai_chunk wraps messages as classified items so build_chunks
 * decides the turn. select_active_branch feeds every entry into a BranchTable, walks it, and
 * returns the branch it picks.
 */
#include "support/parse_helpers.h"

#include <utility>

#include "parser/session_file.h"
#include "platform/workers.h"

namespace skrivo::parser {

std::vector<Chunk> build_chunks(const std::vector<ClassifiedItem>& items) {
  // The copy is an rvalue, so overload resolution picks the parser's by-value or rvalue
  // build_chunks rather than calling this function again.
  return build_chunks(std::vector<ClassifiedItem>(items));
}

Chunk build_ai_chunk(const std::vector<AgentMessage>& messages, bool ended_by_prompt) {
  // Empty input yields a bare Ai chunk, since build_chunks would have no front chunk to return.
  if (messages.empty()) {
    Chunk chunk = new_chunk();
    chunk.kind = ChunkKind::Ai;
    return chunk;
  }
  std::vector<ClassifiedItem> items;
  items.reserve(messages.size() + 1);
  for (const AgentMessage& message : messages) items.emplace_back(Boxed<AgentMessage>(message));
  // A trailing UserPrompt ends the turn; without it the calls stay open, as the header describes.
  if (ended_by_prompt) items.emplace_back(UserPrompt{});
  // Only the first chunk, the agent turn, is kept; the prompt's own chunk is dropped.
  return std::move(build_chunks(std::move(items)).front());
}

std::vector<DisplayMessage> build_display_messages(const std::vector<Chunk>& chunks,
                                                   const SubagentIndex& index,
                                                   const ToolUseColors& tool_use_colors,
                                                   const StringSet& ancestor_ids, UtcTime now) {
  // Both the chunks and the index are copied, so the caller's values survive being consumed.
  return build_display_messages(std::vector<Chunk>(chunks), SubagentIndex(index), tool_use_colors,
                                ancestor_ids, now);
}

Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter, UtcTime now) {
  ParseOptions options;
  // Only the thread count is set; every other option keeps its default.
  options.threads = platform::default_worker_threads();
  return parse_session(path, filter, now, options);
}

bool session_is_ongoing(const SubagentProcess& process) {
  return session_is_ongoing(process, utc_now());
}

bool modified_within_minute(std::optional<UtcTime> time) {
  return modified_within_minute(time, utc_now());
}

std::unordered_set<std::string> select_active_branch(const std::vector<Entry>& entries) {
  BranchTable table;
  for (const Entry& entry : entries) table.add(entry);
  // walk runs only after every entry has been added, so it sees the whole table.
  table.walk();
  return table.branch();
}

}  // namespace skrivo::parser
