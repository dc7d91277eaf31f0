/*
 * Builds the team list as an ordered JSON array, one object per team holding its tasks, members,
 * member colors, ongoing flags and deleted mark. It also renders that array as compact text for
 * whole-list comparisons. teams_json only dumps what teams_to_json builds, so the key order set
 * here is the order in the text.
 */
#include "support/team_helpers.h"

#include <utility>

namespace skrivo::parser {

nlohmann::ordered_json teams_to_json(const std::vector<TeamInfo>& teams) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TeamInfo& team : teams) {
    nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
    for (const TeamTask& task : team.tasks) {
      nlohmann::ordered_json t = nlohmann::ordered_json::object();
      t["id"] = task.id;
      t["subject"] = task.subject;
      t["status"] = task.status;
      t["owner"] = task.owner;
      tasks.push_back(std::move(t));
    }
    nlohmann::ordered_json colors = nlohmann::ordered_json::object();
    // Colors and ongoing flags become objects keyed by member name, in the container's iteration
    // order, because ordered_json keeps insertion order.
    for (const auto& [name, color] : team.member_colors) colors[name] = color;
    nlohmann::ordered_json ongoing = nlohmann::ordered_json::object();
    for (const auto& [name, at_work] : team.member_ongoing) ongoing[name] = at_work;

    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["name"] = team.name;
    t["description"] = team.description;
    t["tasks"] = std::move(tasks);
    t["members"] = team.members;
    t["member_colors"] = std::move(colors);
    t["member_ongoing"] = std::move(ongoing);
    t["deleted"] = team.deleted;
    out.push_back(std::move(t));
  }
  return out;
}

std::string teams_json(const std::vector<TeamInfo>& teams) {
  // Indent -1 gives a single line with no spaces, and the replace handler turns invalid UTF-8 in
  // names or subjects into U+FFFD instead of throwing.
  return teams_to_json(teams).dump(-1, ' ', false,
                                   nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace skrivo::parser
