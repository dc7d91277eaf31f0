// Tying subagent and teammate transcripts to the calls that started them.
// A transcript never names its starting call, so the link is pieced together
// from, in order of trust: the session's tool results (they name the agent),
// skill-progress lines in the transcripts, a teammate's summary matching a
// spawn's description, and finally the order of the remaining calls.

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "parser/entry.h"
#include "parser/subagent_links.h"
#include "platform/file.h"
#include "platform/json.h"
#include "util/find_text.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace {

using platform::find_member;

using StringMap = std::unordered_map<std::string, std::string>;
using CallsById = std::unordered_map<std::string, const ChunkItem*>;

bool string_map_contains_key(const StringMap& map, const std::string& key) {
  return map.find(key) != map.end();
}


// The member's text when it is a non-empty string, else "".
std::string non_empty_string(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return value->get<std::string>();
}

template <class Visit>
void for_each_line(const std::string& path, Visit visit) {
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return;
  platform::LineReader reader(*file);
  std::string line;
  bool complete = false;
  while (reader.next(&line, &complete) == platform::LineReader::Status::kLine) {
    std::string_view view(line);
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    visit(view);
  }
}

// Only a toolUseResult can link an agent. Its key is spelled out in the line
// unless escapes hide it or the entry is written as an array by position, so
// other lines need not be parsed at all.
bool may_hold_tool_result(std::string_view line) {
  if (line.find("toolUseResult") != std::string_view::npos) return true;
  if (line.find("\\u") != std::string_view::npos) return true;
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '[';
}

// The call an entry's tool result answers: its sourceToolUseID, else the
// first tool_result block of its content that names one.
std::string answered_call_id(const Entry& entry) {
  if (!entry.source_tool_use_id.empty()) return entry.source_tool_use_id;
  const std::optional<nlohmann::json>& content = entry.message.content;
  if (!content || !content->is_array()) return {};
  for (const nlohmann::json& block : *content) {
    if (!block.is_object()) continue;
    const nlohmann::json* type = find_member(block, "type");
    if (type == nullptr || !type->is_string() || *type != "tool_result") continue;
    std::string id = non_empty_string(find_member(block, "tool_use_id"));
    if (!id.empty()) return id;
  }
  return {};
}

// The skill-progress links of a transcript file, read on their own.
SkillProgressLinks scan_skill_progress(const std::string& path) {
  SkillProgressLinks links;
  for_each_line(path, [&](std::string_view line) { add_skill_progress_link(line, &links); });
  return links;
}

// The items of Ai chunks that may have started an agent: every Subagent row,
// and tool calls that a tool result names as an agent's starting call.
template <class Visit>
void for_each_starting_call(const std::vector<Chunk>& chunks,
                            const StringSet& known_call_ids, Visit visit) {
  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai) continue;
    for (const ChunkItem& item : chunk.items) {
      if (item.item_type == ItemType::Subagent ||
          (item.item_type == ItemType::ToolCall &&
           string_set_contains(known_call_ids, item.id()))) {
        visit(item);
      }
    }
  }
}

bool has_name_member(const ChunkItem& item) {
  return item.tool_input() && item.tool_input()->is_object() && item.tool_input()->contains("name");
}

bool unlinked_spawn_filter(const ChunkItem& item, const StringSet& used_calls) {
  return !string_set_contains(used_calls, item.id()) && has_name_member(item);
}

bool unlinked_plain_filter(const ChunkItem& item, const StringSet& used_calls) {
  return !string_set_contains(used_calls, item.id()) && !has_name_member(item);
}

void link_to_call(SubagentProcess* process, const ChunkItem& item) {
  process->parent_tool_use_id = item.id();
  process->description = item.subagent_desc();
  process->agent_type = item.subagent_type();
}

// What the session's tool results and the transcripts' progress lines state:
// agent id -> the call that started it. The results' colours go to `colors`.
StringMap stated_links(std::size_t process_count, const std::vector<ToolResultLink>& session_links,
                       const std::vector<SkillProgressLinks>& progress_links,
                       ToolUseColors* colors) {
  // A later result for the same agent, or for the same call, wins.
  StringMap agent_links;
  for (const ToolResultLink& link : session_links) {
    agent_links[link.agent_id] = link.tool_use_id;
    if (!link.color.empty()) (*colors)[link.tool_use_id] = link.color;
  }

  // Tool results win over progress lines, and an earlier transcript over a
  // later one.
  for (std::size_t i = 0; i < process_count && i < progress_links.size(); ++i) {
    for (const auto& [agent_id, parent_id] : progress_links[i]) {
      agent_links.emplace(agent_id, parent_id);
    }
  }
  return agent_links;
}

// The processes linked so far, and the calls they took.
struct Linked {
  StringSet processes;
  StringSet calls;
};

// Links the session's tool results (or progress lines) state outright.
void link_stated(std::vector<SubagentProcess>* processes, StringMap& agent_links,
                 const CallsById& calls_by_id, Linked* linked) {
  for (SubagentProcess& process : *processes) {
    if (agent_links.empty() || !string_map_contains_key(agent_links, process.id)) continue;
    const std::string& call_id = agent_links[process.id];
    const auto call = calls_by_id.find(call_id);
    if (call != calls_by_id.end()) {
      link_to_call(&process, *call->second);
      linked->calls.insert(call_id);
    } else {
      process.parent_tool_use_id = call_id;
    }
    linked->processes.insert(process.id);
  }
}

// A teammate opens with the summary its spawn gave as description; when
// several match, the one that started first belongs to the first spawn.
void link_by_description(std::vector<SubagentProcess>* processes,
                         const std::vector<const ChunkItem*>& session_calls, Linked* linked) {
  std::vector<const ChunkItem*> spawns;
  for (const ChunkItem* item : session_calls) {
    if (unlinked_spawn_filter(*item, linked->calls)) spawns.push_back(item);
  }
  for (const ChunkItem* spawn : spawns) {
    SubagentProcess* chosen = nullptr;
    for (SubagentProcess& process : *processes) {
      if (linked->processes.count(process.id) != 0 || process.summary.empty() ||
          process.summary != spawn->subagent_desc()) {
        continue;
      }
      if (chosen == nullptr || process.start < chosen->start) chosen = &process;
    }
    if (chosen == nullptr) continue;
    link_to_call(chosen, *spawn);
    linked->processes.insert(chosen->id);
    linked->calls.insert(std::string(spawn->id()));
  }
}

// What is left is paired in order: the n-th waiting transcript with the
// n-th unclaimed plain call.
void link_in_order(std::vector<SubagentProcess>* processes,
                   const std::vector<const ChunkItem*>& session_calls, const Linked& linked) {
  std::vector<SubagentProcess*> waiting;
  for (SubagentProcess& process : *processes) {
    if (linked.processes.count(process.id) == 0) waiting.push_back(&process);
  }
  std::vector<const ChunkItem*> plain;
  for (const ChunkItem* item : session_calls) {
    if (unlinked_plain_filter(*item, linked.calls)) plain.push_back(item);
  }
  for (std::size_t i = 0; i < waiting.size() && i < plain.size(); ++i) {
    link_to_call(waiting[i], *plain[i]);
  }
}

// A subagent started from inside another subagent has its call in that
// transcript, not in the session.
void describe_nested(std::vector<SubagentProcess>* processes,
                     const StringSet& known_call_ids) {
  bool needs_description = false;
  for (const SubagentProcess& process : *processes) {
    needs_description =
        needs_description || (!process.parent_tool_use_id.empty() && process.description.empty());
  }
  if (!needs_description) return;
  CallsById transcript_calls;
  for (const SubagentProcess& process : *processes) {
    for_each_starting_call(process.chunks, known_call_ids, [&](const ChunkItem& item) {
      transcript_calls[std::string(item.id())] = &item;
    });
  }
  for (SubagentProcess& process : *processes) {
    if (!process.description.empty() || transcript_calls.empty()) continue;
    const auto call = transcript_calls.find(process.parent_tool_use_id);
    if (call == transcript_calls.end()) continue;
    const ChunkItem& item = *call->second;
    process.description =
        !item.subagent_desc().empty() ? item.subagent_desc() : item.tool_summary();
    if (process.agent_type.empty()) process.agent_type = item.subagent_type();
  }
}

void take_team_colors(std::vector<SubagentProcess>* processes, const ToolUseColors& colors) {
  for (SubagentProcess& process : *processes) {
    if (!process.team_color.empty() || process.parent_tool_use_id.empty() || colors.empty()) {
      continue;
    }
    const auto color = colors.find(process.parent_tool_use_id);
    if (color != colors.end()) process.team_color = color->second;
  }
}

// A teammate is known by name and team; its spawn call says both.
void name_teammates(std::vector<SubagentProcess>* processes, const CallsById& calls_by_id) {
  for (SubagentProcess& process : *processes) {
    if (process.parent_tool_use_id.empty() || calls_by_id.empty()) continue;
    const auto call = calls_by_id.find(process.parent_tool_use_id);
    if (call == calls_by_id.end() || !call->second->tool_input()) continue;
    const nlohmann::json& input = *call->second->tool_input();
    const std::string name = non_empty_string(find_member(input, "name"));
    const std::string team = non_empty_string(find_member(input, "team_name"));
    if (name.empty() || team.empty()) continue;
    process.id = name + "@" + team;
  }
}

}  // namespace

std::optional<ToolResultLink> tool_result_link(const Entry& entry) {
  if (!entry.tool_use_result) return std::nullopt;
  const nlohmann::json& result = *entry.tool_use_result;
  if (!result.is_object() || result.empty()) return std::nullopt;
  const nlohmann::json* agent_member = find_member(result, "agentId");
  if (agent_member == nullptr) agent_member = find_member(result, "agent_id");
  ToolResultLink link;
  link.agent_id = non_empty_string(agent_member);
  if (link.agent_id.empty()) return std::nullopt;
  link.tool_use_id = answered_call_id(entry);
  if (link.tool_use_id.empty()) return std::nullopt;
  link.color = non_empty_string(find_member(result, "color"));
  return link;
}

void add_skill_progress_link(std::string_view line, SkillProgressLinks* links) {
  static constexpr std::string_view kMark = "skill_progress";
  // Nearly every line fails this test.
  if (!contains_text(line, kMark)) return;
  if (!is_valid_utf8(line)) return;
  Result<nlohmann::json> value = platform::parse_json(line);
  if (!value) return;
  const nlohmann::json* data = find_member(*value, "data");
  if (data == nullptr) return;
  const nlohmann::json* type = find_member(*data, "type");
  if (type == nullptr || !type->is_string() || *type != "skill_progress") return;
  std::string agent_id = non_empty_string(find_member(*data, "agentId"));
  std::string parent_id = non_empty_string(find_member(*value, "parentToolUseID"));
  if (agent_id.empty() || parent_id.empty()) return;
  links->emplace(std::move(agent_id), std::move(parent_id));
}

std::vector<ToolResultLink> read_tool_result_links(const std::string& session_path) {
  std::vector<ToolResultLink> links;
  for_each_line(session_path, [&](std::string_view line) {
    if (!may_hold_tool_result(line)) return;
    // parse_entry_line refuses a line that is not valid UTF-8; the lines
    // after it still count.
    const std::optional<Entry> entry = parse_entry_line(line);
    if (!entry) return;
    if (std::optional<ToolResultLink> link = tool_result_link(*entry)) {
      links.push_back(std::move(*link));
    }
  });
  return links;
}

ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::string& session_path) {
  return scan_subagent_links(processes, chunks, read_tool_result_links(session_path));
}

ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::vector<ToolResultLink>& session_links) {
  std::vector<SkillProgressLinks> progress_links;
  progress_links.reserve(processes->size());
  for (const SubagentProcess& process : *processes) {
    progress_links.push_back(scan_skill_progress(process.path));
  }
  return scan_subagent_links(processes, chunks, session_links, progress_links);
}

ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::vector<ToolResultLink>& session_links,
                                  const std::vector<SkillProgressLinks>& progress_links) {
  ToolUseColors colors;
  StringMap agent_links = stated_links(processes->size(), session_links, progress_links, &colors);
  if (processes->empty()) return colors;

  StringSet known_call_ids;
  for (const auto& [agent_id, call_id] : agent_links) known_call_ids.insert(call_id);

  std::vector<const ChunkItem*> session_calls;
  for_each_starting_call(chunks, known_call_ids,
                         [&](const ChunkItem& item) { session_calls.push_back(&item); });
  CallsById calls_by_id;
  for (const ChunkItem* item : session_calls) calls_by_id[std::string(item->id())] = item;

  Linked linked;
  link_stated(processes, agent_links, calls_by_id, &linked);
  link_by_description(processes, session_calls, &linked);
  link_in_order(processes, session_calls, linked);
  describe_nested(processes, known_call_ids);
  take_team_colors(processes, colors);
  name_teammates(processes, calls_by_id);
  return colors;
}

}  // namespace skrivo::parser
