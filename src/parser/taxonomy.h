// src/parser/taxonomy.h
//
// Tool categories: the twelve groups the page colours tool calls by, the
// splitting of MCP tool names ("mcp__" server "__" tool), and the label a
// call is listed under. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skrivo::parser {

enum class ToolCategory : std::uint8_t {
  Read = 0,
  Edit = 1,
  Write = 2,
  Bash = 3,
  Grep = 4,
  Glob = 5,
  Task = 6,
  Tool = 7,
  Web = 8,
  Cron = 9,
  Mcp = 10,
  Other = 11,
};

// "Read", "Edit", ..., "Other".
std::string_view tool_category_name(ToolCategory category);

ToolCategory categorize_tool(std::string_view name);

struct McpToolName {
  std::string_view server;  // views into the name passed in
  std::string_view tool;
};

// The parts of "mcp__<server>__<tool>"; nothing when either part is empty or
// the name has no second "__".
std::optional<McpToolName> split_mcp_tool_name(std::string_view name);

// "MCP <server>" for an MCP name that splits, else the name unchanged.
std::string tool_label(std::string_view name);

}  // namespace skrivo::parser
