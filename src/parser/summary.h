// src/parser/summary.h
//
// One-line summaries of tool calls: what a call was asked to do (the file
// and lines read, the command run, the pattern searched for), with a rule per
// known tool, one for MCP tools and a generic fallback. Lengths count
// characters; cut texts end in "…". Pure functions; nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace skrivo::parser {

std::string summarize_tool_call(std::string_view name, const std::optional<nlohmann::json>& input);

// The member's text when it is a JSON string, else "".
std::string input_str(const nlohmann::json& input, std::string_view key);

// The member's value when it is a JSON number, through a double, cut toward
// zero and clamped to the int64 range; 0 otherwise.
std::int64_t input_int(const nlohmann::json& input, std::string_view key);

// Line feeds become spaces; more than `max` characters become the first
// max - 1 and "…".
std::string truncate_line(std::string_view text, std::size_t max);

// The last two components of a path ("\\" and "/" both separate).
std::string shorten_path(std::string_view path);

// The last name of a path under Windows path rules; the whole text when there
// is none.
std::string path_file_name(std::string_view path);

// The "TeamDelete" summary.
std::string team_delete_summary(const nlohmann::json& input);

}  // namespace skrivo::parser
