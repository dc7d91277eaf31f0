// src/parser/subagent_records.cpp
//
// The index of a session's subagent processes by the tool call that started
// each of them, and the small lookups every reader of it needs.
#include <string>
#include <utility>

#include "parser/subagent_records.h"

namespace skrivo::parser {

SubagentIndex build_subagent_index(std::vector<SubagentProcess> processes) {
  SubagentIndex index;
  index.processes = std::move(processes);
  for (std::size_t i = 0; i < index.processes.size(); ++i) {
    const std::string& parent = index.processes[i].parent_tool_use_id;
    // A call that somehow started two transcripts shows the later one.
    if (!parent.empty()) index.by_tool_use_id.insert_or_assign(parent, i);
  }
  return index;
}

const SubagentProcess* find_subagent_by_tool_use_id(const SubagentIndex& index,
                                                    std::string_view tool_use_id) {
  if (index.by_tool_use_id.empty()) return nullptr;
  const auto it = index.by_tool_use_id.find(tool_use_id);
  if (it == index.by_tool_use_id.end() || it->second >= index.processes.size()) return nullptr;
  return &index.processes[it->second];
}

bool string_set_contains(const StringSet& set, std::string_view text) {
  return set.find(text) != set.end();
}

}  // namespace skrivo::parser
