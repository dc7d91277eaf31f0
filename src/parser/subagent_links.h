// src/parser/subagent_links.h
//
// Tying subagent and teammate processes to the tool calls that started them
// (scan_subagent_links), from the session's tool results, the transcripts'
// skill-progress lines, teammate descriptions and the order of the calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/chunk.h"
#include "parser/entry.h"
#include "parser/subagent_records.h"

namespace skrivo::parser {

// What one tool result of a session file says about a subagent.
struct ToolResultLink {
  std::string agent_id;     // the agent the result names
  std::string tool_use_id;  // the call the result answers, which started the agent
  std::string color;        // "" when the result reports none
};

// Fills parent_tool_use_id, description, agent_type, team_color and teammate
// ids of `processes` (order unchanged) and returns the colours the session's
// tool results report.
ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::string& session_path);
// The same with the session file's links gathered by the caller: the
// tool_result_link of the entry of every line of the file, in file order,
// read as the file-reading scan reads them: each line whole but for a
// trailing '\r' (not trimmed), a last line without '\n' included.
ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::vector<ToolResultLink>& session_links);

// What the skill-progress lines of one transcript say: agent id -> the call
// that started the agent, the first line naming an agent winning.
using SkillProgressLinks = std::unordered_map<std::string, std::string>;

// Adds the link a transcript line (without its line ending) states, when it
// is a skill-progress line: "/data/type" is "skill_progress" and both
// "/data/agentId" and "parentToolUseID" are non-empty strings. Lines without
// the text "skill_progress" are passed over at the cost of one search.
void add_skill_progress_link(std::string_view line, SkillProgressLinks* links);

// The same scan with the transcripts' progress links also gathered by the
// caller, one entry per process in list order, as add_skill_progress_link
// gives them from every line of the process's file (a last line without
// '\n' included): then no file is read.
ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::vector<ToolResultLink>& session_links,
                                  const std::vector<SkillProgressLinks>& progress_links);

// The links of the tool results of every line of the session file, complete
// or not, in file order; none when it cannot be opened.
std::vector<ToolResultLink> read_tool_result_links(const std::string& session_path);

// The link an entry's "toolUseResult" states: the agent it names ("agentId",
// else "agent_id") and the call it answers ("sourceToolUseID", else the first
// "tool_result" block of the content that names one). Nothing when the result
// is not a non-empty object or either id is missing or empty.
std::optional<ToolResultLink> tool_result_link(const Entry& entry);

}  // namespace skrivo::parser
