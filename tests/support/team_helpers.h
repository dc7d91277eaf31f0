// tests/support/team_helpers.h
//
// The team list as plain JSON, for comparing whole lists in tests. The
// program writes the same keys, in the same order, through
// state::write_teams_json.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/team.h"

namespace skrivo::parser {

// An array of objects with the keys "name", "description", "tasks" ("id",
// "subject", "status", "owner"), "members", "member_colors",
// "member_ongoing", "deleted", in that order.
nlohmann::ordered_json teams_to_json(const std::vector<TeamInfo>& teams);
// The same as compact JSON text.
std::string teams_json(const std::vector<TeamInfo>& teams);

}  // namespace skrivo::parser
