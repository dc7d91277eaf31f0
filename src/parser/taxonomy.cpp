// src/parser/taxonomy.cpp
#include "parser/taxonomy.h"

#include <initializer_list>

namespace skrivo::parser {

namespace {

// Each entry's name views a string literal written in known_category, so the lists need no storage
// of their own.
struct Named {
  std::string_view name;
  ToolCategory category;
};

// Shared by categorize_tool and split_mcp_tool_name, so both agree on which names count as MCP
// names.
constexpr std::string_view kMcpPrefix = "mcp__";

// Finds `name` among the few known names of its length.
std::optional<ToolCategory> find(std::string_view name, std::initializer_list<Named> names) {
  // A plain scan where the first equal name wins; no list holds more than nine entries.
  for (const Named& n : names) {
    if (n.name == name) return n.category;
  }
  return std::nullopt;
}

// Every call of every agent turn passes through here, so the name's length
// picks the handful of names worth comparing before any bytes are.
std::optional<ToolCategory> known_category(std::string_view name) {
  using C = ToolCategory;
  // Only names of the same length are compared: "Write" (5) meets Write, Agent and Skill, and
  // nothing else. Lengths with no case (0, 1, 6, 14, 16 to 18, and 21 or more) give nothing at
  // once and go on to the MCP prefix test.
  switch (name.size()) {
    case 2:
      return find(name, {{"Cd", C::Tool}});
    case 3:
      return find(name, {{"LSP", C::Tool}});
    case 4:
      return find(name, {{"Read", C::Read},
                         {"Edit", C::Edit},
                         {"Bash", C::Bash},
                         {"Grep", C::Grep},
                         {"Glob", C::Glob},
                         {"Task", C::Task}});
    case 5:
      return find(name, {{"Write", C::Write}, {"Agent", C::Task}, {"Skill", C::Tool}});
    case 7:
      return find(name, {{"TaskGet", C::Task}, {"Monitor", C::Tool}});
    case 8:
      return find(name, {{"TaskList", C::Task},
                         {"TaskStop", C::Task},
                         {"WebFetch", C::Web},
                         {"CronList", C::Cron}});
    case 9:
      return find(name, {{"TodoWrite", C::Tool}, {"WebSearch", C::Web}});
    case 10:
      return find(name, {{"PowerShell", C::Bash},
                         {"TaskCreate", C::Task},
                         {"TaskUpdate", C::Task},
                         {"TaskOutput", C::Task},
                         {"TeamCreate", C::Task},
                         {"TeamDelete", C::Task},
                         {"ToolSearch", C::Tool},
                         {"CronCreate", C::Cron},
                         {"CronDelete", C::Cron}});
    case 11:
      return find(name, {{"SendMessage", C::Task}});
    case 12:
      return find(
          name, {{"NotebookEdit", C::Write}, {"ExitPlanMode", C::Tool}, {"ExitWorktree", C::Tool}});
    case 13:
      return find(name, {{"EnterPlanMode", C::Tool}, {"EnterWorktree", C::Tool}});
    case 15:
      return find(name, {{"AskUserQuestion", C::Tool}});
    case 19:
      return find(name, {{"ReadMcpResourceTool", C::Tool}});
    case 20:
      return find(name, {{"ListMcpResourcesTool", C::Tool}});
    default:
      return std::nullopt;
  }
}

}  // namespace

// Each enumerator has its case; the return after the switch covers only a value outside the enum,
// such as one cast from a stray integer.
std::string_view tool_category_name(ToolCategory category) {
  switch (category) {
    case ToolCategory::Read:
      return "Read";
    case ToolCategory::Edit:
      return "Edit";
    case ToolCategory::Write:
      return "Write";
    case ToolCategory::Bash:
      return "Bash";
    case ToolCategory::Grep:
      return "Grep";
    case ToolCategory::Glob:
      return "Glob";
    case ToolCategory::Task:
      return "Task";
    case ToolCategory::Tool:
      return "Tool";
    case ToolCategory::Web:
      return "Web";
    case ToolCategory::Cron:
      return "Cron";
    case ToolCategory::Mcp:
      return "Mcp";
    case ToolCategory::Other:
      return "Other";
  }
  return "Other";
}

ToolCategory categorize_tool(std::string_view name) {
  if (std::optional<ToolCategory> known = known_category(name)) return *known;
  // Any name under the MCP prefix counts, even one that does not split into
  // server and tool: the agent names every MCP tool this way.
  if (name.starts_with(kMcpPrefix)) return ToolCategory::Mcp;
  // The empty name lands here too, through the default case of known_category.
  return ToolCategory::Other;
}

// The parts view `name`, so the caller must keep that text alive while using them.
std::optional<McpToolName> split_mcp_tool_name(std::string_view name) {
  if (!name.starts_with(kMcpPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kMcpPrefix.size());
  // For "mcp__files__read__all", rest is "files__read__all" and sep is 5, so the server is "files"
  // and the tool is "read__all".
  const std::size_t sep = rest.find("__");
  if (sep == std::string_view::npos) return std::nullopt;
  // The first "__" ends the server; the tool part may hold more of them.
  McpToolName parts{rest.substr(0, sep), rest.substr(sep + 2)};
  // "mcp____x" has an empty server and "mcp__srv__" has an empty tool; both give nothing.
  if (parts.server.empty() || parts.tool.empty()) return std::nullopt;
  return parts;
}

// The label can differ from the category. "mcp__x" counts as Mcp but keeps its own name as its
// label, because it does not split.
std::string tool_label(std::string_view name) {
  if (std::optional<McpToolName> parts = split_mcp_tool_name(name)) {
    // The tool part is dropped, so all tools of one server share a label.
    return "MCP " + std::string(parts->server);
  }
  return std::string(name);
}

}  // namespace skrivo::parser
