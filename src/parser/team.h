// src/parser/team.h
//
// Agent teams, rebuilt from tool calls. The transcript holds no team record:
// a lead session creates a team ("TeamCreate"), spawns named teammates, keeps
// a task list ("TaskCreate", "TaskUpdate") and ends the team ("TeamDelete");
// teammates update tasks from their own transcripts. build_teams replays
// those calls into one TeamInfo per created team. Pure functions; the chunks
// and processes are only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/chunk.h"
#include "parser/subagent_records.h"

namespace skrivo::parser {

struct TeamTask {
  std::string id;  // decimal counter at creation: "1", "2", ...
  std::string subject;
  std::string status;  // "pending" at creation
  std::string owner;   // "" at creation
};

struct TeamInfo {
  std::string name;
  std::string description;
  std::vector<TeamTask> tasks;                       // creation order
  std::vector<std::string> members;                  // first spawn order, no repeats
  std::map<std::string, std::string> member_colors;  // teammate name -> colour
  std::map<std::string, bool> member_ongoing;        // only teammates still at work
  bool deleted = false;
};

// One TeamInfo per "TeamCreate" call among the lead's agent chunks, with the
// members, tasks, colours and at-work flags that the lead's calls and the
// teammate processes (ids "<name>@<team>") give it. No team calls: empty.
std::vector<TeamInfo> build_teams(const std::vector<Chunk>& chunks,
                                  const std::vector<SubagentProcess>& processes);

// The member `key` of `value` when `value` is an object and the member a
// string; "" otherwise (absent value included).
std::string json_string_field(const nlohmann::json& value, std::string_view key);
std::string json_string_field(const std::optional<nlohmann::json>& value, std::string_view key);

// (value's "team_name", value's `key`), both read as json_string_field does.
std::pair<std::string, std::string> team_name_and_field(const std::optional<nlohmann::json>& value,
                                                        std::string_view key);

// "name@team" gives (name, team), split at the first "@"; ("", "") without one.
std::pair<std::string, std::string> split_agent_team(std::string_view text);

}  // namespace skrivo::parser
