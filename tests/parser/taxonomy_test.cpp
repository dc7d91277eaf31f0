// tests/parser/taxonomy_test.cpp
#include "parser/taxonomy.h"

#include <gtest/gtest.h>

namespace skrivo::parser {
namespace {

// One row: a tool name and what categorize_tool, tool_label and split_mcp_tool_name must give for
// it. With server null the split must return nothing, and tool is then never read.
struct ToolCase {
  std::string_view name;
  ToolCategory category;
  std::string_view label;
  const char* server;  // nullptr: the name does not split
  const char* tool;
};

using C = ToolCategory;

// Names match exactly, with no case folding or trimming. The label is the name itself except for
// an MCP name that splits, which reads "MCP " + server. Everything after "mcp__" splits at its
// first "__", so "mcp__a__b__c" gives server "a" and tool "b__c". A name that starts with "mcp__"
// stays Mcp even when it does not split: "mcp__srv" has no second "__", "mcp____x" has an empty
// server and "mcp__srv__" an empty tool, and each is labelled with the whole name.
const ToolCase kToolCases[] = {
    {"Read", C::Read, "Read", nullptr, nullptr},
    {"Edit", C::Edit, "Edit", nullptr, nullptr},
    {"Write", C::Write, "Write", nullptr, nullptr},
    {"NotebookEdit", C::Write, "NotebookEdit", nullptr, nullptr},
    {"Bash", C::Bash, "Bash", nullptr, nullptr},
    {"PowerShell", C::Bash, "PowerShell", nullptr, nullptr},
    {"Grep", C::Grep, "Grep", nullptr, nullptr},
    {"Glob", C::Glob, "Glob", nullptr, nullptr},
    {"Task", C::Task, "Task", nullptr, nullptr},
    {"Agent", C::Task, "Agent", nullptr, nullptr},
    {"TaskGet", C::Task, "TaskGet", nullptr, nullptr},
    {"TaskList", C::Task, "TaskList", nullptr, nullptr},
    {"TaskStop", C::Task, "TaskStop", nullptr, nullptr},
    {"TaskCreate", C::Task, "TaskCreate", nullptr, nullptr},
    {"TaskUpdate", C::Task, "TaskUpdate", nullptr, nullptr},
    {"TaskOutput", C::Task, "TaskOutput", nullptr, nullptr},
    {"TeamCreate", C::Task, "TeamCreate", nullptr, nullptr},
    {"TeamDelete", C::Task, "TeamDelete", nullptr, nullptr},
    {"SendMessage", C::Task, "SendMessage", nullptr, nullptr},
    {"Cd", C::Tool, "Cd", nullptr, nullptr},
    {"LSP", C::Tool, "LSP", nullptr, nullptr},
    {"Skill", C::Tool, "Skill", nullptr, nullptr},
    {"Monitor", C::Tool, "Monitor", nullptr, nullptr},
    {"TodoWrite", C::Tool, "TodoWrite", nullptr, nullptr},
    {"ToolSearch", C::Tool, "ToolSearch", nullptr, nullptr},
    {"EnterPlanMode", C::Tool, "EnterPlanMode", nullptr, nullptr},
    {"EnterWorktree", C::Tool, "EnterWorktree", nullptr, nullptr},
    {"ExitPlanMode", C::Tool, "ExitPlanMode", nullptr, nullptr},
    {"ExitWorktree", C::Tool, "ExitWorktree", nullptr, nullptr},
    {"AskUserQuestion", C::Tool, "AskUserQuestion", nullptr, nullptr},
    {"ReadMcpResourceTool", C::Tool, "ReadMcpResourceTool", nullptr, nullptr},
    {"ListMcpResourcesTool", C::Tool, "ListMcpResourcesTool", nullptr, nullptr},
    {"WebFetch", C::Web, "WebFetch", nullptr, nullptr},
    {"WebSearch", C::Web, "WebSearch", nullptr, nullptr},
    {"CronList", C::Cron, "CronList", nullptr, nullptr},
    {"CronCreate", C::Cron, "CronCreate", nullptr, nullptr},
    {"CronDelete", C::Cron, "CronDelete", nullptr, nullptr},
    // Letter case and blanks make a different name.
    {"agent", C::Other, "agent", nullptr, nullptr},
    {"task", C::Other, "task", nullptr, nullptr},
    {"READ", C::Other, "READ", nullptr, nullptr},
    {" Read", C::Other, " Read", nullptr, nullptr},
    {"Read ", C::Other, "Read ", nullptr, nullptr},
    // Same length as known names, different bytes.
    {"Reed", C::Other, "Reed", nullptr, nullptr},
    {"", C::Other, "", nullptr, nullptr},
    // MCP names: the tool part keeps any further "__".
    {"mcp__a__b__c", C::Mcp, "MCP a", "a", "b__c"},
    {"mcp__github__create_issue", C::Mcp, "MCP github", "github", "create_issue"},
    {"mcp__", C::Mcp, "mcp__", nullptr, nullptr},
    {"mcp__srv", C::Mcp, "mcp__srv", nullptr, nullptr},
    {"mcp____x", C::Mcp, "mcp____x", nullptr, nullptr},
    {"mcp__srv__", C::Mcp, "mcp__srv__", nullptr, nullptr},
    {"mcp_srv__x", C::Other, "mcp_srv__x", nullptr, nullptr},
    {"Mcp__srv__x", C::Other, "Mcp__srv__x", nullptr, nullptr},
    {"mcp", C::Other, "mcp", nullptr, nullptr},
};

TEST(CategorizeTool, MapsNamesToCategoriesLabelsAndMcpParts) {
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(std::string("name: '") + std::string(c.name) + "'");
    // SCOPED_TRACE above names the failing row, since every row shares this one test.
    EXPECT_EQ(categorize_tool(c.name), c.category);
    EXPECT_EQ(tool_label(c.name), c.label);
    const std::optional<McpToolName> parts = split_mcp_tool_name(c.name);
    // An ASSERT ends the whole test at the first row where a split appears or is missing against
    // the table, so the dereferences below never touch an empty optional.
    ASSERT_EQ(parts.has_value(), c.server != nullptr);
    if (parts) {
      EXPECT_EQ(parts->server, c.server);
      EXPECT_EQ(parts->tool, c.tool);
    }
  }
}

// The parts point into the given string rather than copying it: 5 is the length of "mcp__", and 9
// = 5 + 2 ("fs") + 2 ("__"). The name must therefore outlive the result.
TEST(SplitMcpToolName, PartsAreViewsIntoTheName) {
  const std::string name = "mcp__fs__read_file";
  const std::optional<McpToolName> parts = split_mcp_tool_name(name);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->server.data(), name.data() + 5);
  EXPECT_EQ(parts->tool.data(), name.data() + 9);
}

// Casts 0 to 11 straight to ToolCategory, so the enumerators must be numbered in the order of
// kNames. Adding a category means updating both the list and the count 12.
TEST(ToolCategoryName, NamesEveryValueInOrder) {
  constexpr std::string_view kNames[] = {"Read", "Edit", "Write", "Bash", "Grep", "Glob",
                                         "Task", "Tool", "Web",   "Cron", "Mcp",  "Other"};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tool_category_name(static_cast<ToolCategory>(i)), kNames[i]);
  }
}

}  // namespace
}  // namespace skrivo::parser
