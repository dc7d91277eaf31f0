/*
 * Rebuilds agent teams by replaying tool calls in three passes. First the lead's chunks create the
 * teams, their members and their tasks. Next, teammate processes whose ids end in "@team" apply
 * their TaskUpdate calls to those tasks. Last, colours and at-work flags are copied from every
 * process. The order is needed, because teammate updates can only reach tasks that the lead's pass
 * created. Teams are matched by name. Spawns and teammate updates go to the first team of a name,
 * while colours and flags go to every team of that name.
 */
#include "parser/team.h"

#include <cstdint>
#include <limits>

#include "parser/ongoing.h"
#include "platform/json.h"

namespace skrivo::parser {
namespace {

// The pointer points into the vector. Each caller uses it before the vector grows, so a push_back
// cannot move the team out from under it.
TeamInfo* first_team_named(std::vector<TeamInfo>* teams, std::string_view name) {
  for (TeamInfo& team : *teams) {
    if (team.name == name) return &team;
  }
  return nullptr;
}

// An absent, non-string or empty member leaves the field as it was, so an update never clears a
// field to "".
void replace_if_given(std::string* field, const std::optional<nlohmann::json>& input,
                      std::string_view key) {
  std::string value = json_string_field(input, key);
  if (!value.empty()) *field = std::move(value);
}

// The lead's own calls, replayed in order. Only the current team (the last
// one created and not yet deleted) takes tasks; spawns go to the first team
// of their name, current or not.
void replay_lead_calls(const std::vector<Chunk>& chunks, std::vector<TeamInfo>* teams) {
  // The maximum size_t can never be a real index, so it marks "no current team".
  constexpr std::size_t kNoTeam = std::numeric_limits<std::size_t>::max();
  std::size_t current = kNoTeam;
  // The counter is reset by each TeamCreate, so task ids restart in every team. TaskCreate,
  // TaskCreate, TeamCreate, TaskCreate gives "1" and "2" in the first team and "1" in the second.
  std::int32_t counter = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai) continue;
    for (const ChunkItem& item : chunk.items) {
      const std::optional<nlohmann::json>& input = item.tool_input();
      if (item.item_type == ItemType::Subagent) {
        if (!input || !input->is_object() || !input->contains("name")) continue;
        auto [team_name, name] = team_name_and_field(input, "name");
        if (team_name.empty() || name.empty()) continue;
        TeamInfo* team = first_team_named(teams, team_name);
        // A spawn is dropped when no team of its name was created earlier in the replay. It is not
        // tied to the current team, so a spawn naming a deleted team still joins that team.
        if (team == nullptr) continue;
        bool known = false;
        // This check keeps members unique and in first-spawn order.
        for (const std::string& member : team->members) known = known || member == name;
        if (!known) team->members.push_back(std::move(name));
        continue;
      }
      if (item.item_type != ItemType::ToolCall) continue;
      if (item.tool_name() == "TeamCreate") {
        auto [name, description] = team_name_and_field(input, "description");
        TeamInfo team;
        team.name = std::move(name);
        team.description = std::move(description);
        teams->push_back(std::move(team));
        // The new team becomes current even when the previous one was never deleted; the earlier
        // team then takes no more tasks.
        current = teams->size() - 1;
        counter = 0;
      } else if (current == kNoTeam) {
        // Task and delete calls outside a team belong to nobody.
        continue;
      } else if (item.tool_name() == "TaskCreate") {
        // The count stops at the int32 maximum, so every task created after that point gets
        // "2147483647".
        if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
        TeamTask task;
        task.id = std::to_string(counter);
        task.subject = json_string_field(input, "subject");
        task.status = "pending";
        (*teams)[current].tasks.push_back(std::move(task));
      } else if (item.tool_name() == "TaskUpdate") {
        // Ids are compared as text, so "01" does not match task "1".
        const std::string task_id = json_string_field(input, "taskId");
        if (task_id.empty()) continue;
        for (TeamTask& task : (*teams)[current].tasks) {
          if (task.id != task_id) continue;
          replace_if_given(&task.status, input, "status");
          replace_if_given(&task.owner, input, "owner");
          replace_if_given(&task.subject, input, "subject");
          break;
        }
      } else if (item.tool_name() == "TeamDelete") {
        (*teams)[current].deleted = true;
        // Task calls are skipped from here until the next TeamCreate.
        current = kNoTeam;
      }
    }
  }
}

// A teammate that updates a task without naming an owner takes the task
// over when nobody owns it yet.
void replay_teammate_updates(const std::vector<SubagentProcess>& processes,
                             std::vector<TeamInfo>* teams) {
  for (const SubagentProcess& process : processes) {
    // The id is split at its first "@"; an id with no "@" gives an empty team and is skipped.
    const auto [name, team_name] = split_agent_team(process.id);
    if (team_name.empty()) continue;
    TeamInfo* team = first_team_named(teams, team_name);
    if (team == nullptr) continue;
    for (const Chunk& chunk : process.chunks) {
      if (chunk.kind != ChunkKind::Ai) continue;
      for (const ChunkItem& item : chunk.items) {
        if (item.item_type != ItemType::ToolCall || item.tool_name() != "TaskUpdate") continue;
        const std::string task_id = json_string_field(item.tool_input(), "taskId");
        if (task_id.empty()) continue;
        for (TeamTask& task : team->tasks) {
          if (task.id != task_id) continue;
          replace_if_given(&task.status, item.tool_input(), "status");
          // A named owner always wins. Without one, the teammate claims the task only if it is
          // unowned: "worker@alpha" updating an unowned task makes "worker" its owner.
          std::string owner = json_string_field(item.tool_input(), "owner");
          if (!owner.empty()) {
            task.owner = std::move(owner);
          } else if (task.owner.empty()) {
            task.owner = name;
          }
          replace_if_given(&task.subject, item.tool_input(), "subject");
        }
      }
    }
  }
}

}  // namespace

std::string json_string_field(const nlohmann::json& value, std::string_view key) {
  return std::string(platform::string_member(value, key));
}

// An absent value gives "".
std::string json_string_field(const std::optional<nlohmann::json>& value, std::string_view key) {
  if (!value) return {};
  return json_string_field(*value, key);
}

std::pair<std::string, std::string> team_name_and_field(const std::optional<nlohmann::json>& value,
                                                        std::string_view key) {
  return {json_string_field(value, "team_name"), json_string_field(value, key)};
}

// "worker@alpha" gives ("worker", "alpha"), "a@b@c" gives ("a", "b@c"), and "@t" gives ("", "t").
std::pair<std::string, std::string> split_agent_team(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return {};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::vector<TeamInfo> build_teams(const std::vector<Chunk>& chunks,
                                  const std::vector<SubagentProcess>& processes) {
  std::vector<TeamInfo> teams;
  replay_lead_calls(chunks, &teams);
  // With no team, the teammate data has nothing to attach to, so the processes are never read.
  if (teams.empty()) return teams;
  replay_teammate_updates(processes, &teams);

  // Colours and at-work flags go to every team of the name: two teams
  // created under one name both show the teammate.
  for (const SubagentProcess& process : processes) {
    const auto [name, team_name] = split_agent_team(process.id);
    if (team_name.empty() || process.team_color.empty()) continue;
    for (TeamInfo& team : teams) {
      if (team.name == team_name) team.member_colors[name] = process.team_color;
    }
  }
  for (const SubagentProcess& process : processes) {
    const auto [name, team_name] = split_agent_team(process.id);
    // Flags are only ever set to true, so a name missing from member_ongoing means that teammate
    // is not at work.
    if (team_name.empty() || !has_pending_activity(process.chunks)) continue;
    for (TeamInfo& team : teams) {
      if (team.name == team_name) team.member_ongoing[name] = true;
    }
  }
  return teams;
}

}  // namespace skrivo::parser
