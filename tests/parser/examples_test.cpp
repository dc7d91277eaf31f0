// End to end over examples/corvin, the small Corvin home folder that the run
// script shows: each example session parses into the conversation a reader
// of its transcript would expect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parser/debuglog.h"
#include "parser/session.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

namespace fs = std::filesystem;

class ExampleSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The example folder stands for ~/.corvin; the debug logs are found there.
    fs::create_directory_symlink(test::examples_dir(), home_.path() / ".corvin");
  }

  ParsedSession parse(const std::string& project, const std::string& id) {
    const fs::path path = test::examples_dir() / "projects" / project / (id + ".jsonl");
    Result<ParsedSession> parsed = parse_session(path.string(), TimeFilter{});
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *std::move(parsed) : ParsedSession{};
  }

  std::vector<std::string> roles(const std::vector<DisplayMessage>& messages) {
    std::vector<std::string> out;
    for (const DisplayMessage& m : messages) out.push_back(m.role);
    return out;
  }

  test::TempDir home_;
  test::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  test::ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(ExampleSessions, SubagentsHooksAndCompactionOfTheWebshopSession) {
  const ParsedSession s = parse("-home-dev-webshop", "1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13");
  ASSERT_EQ(roles(s.messages),
            (std::vector<std::string>{"user", "corvin", "compact", "user", "corvin", "compact"}));
  EXPECT_EQ(s.permission_mode, "default");
  EXPECT_FALSE(s.ongoing);

  const DisplayMessage& turn = s.messages[1];
  EXPECT_EQ(turn.model, "opal4.1");
  std::vector<std::string> rows;
  for (const DisplayItem& item : turn.items) rows.push_back(item.item_type + " " + item.tool_summary);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Thinking ", "Output ", "ToolCall \"def total\" in src", "HookEvent ",
                      "ToolCall cart/totals.py - lines 1-60", "Output ", "Subagent Survey cart tests",
                      "ToolCall cart/totals.py - 1 -> 2 lines",
                      "ToolCall Run the cart tests: python -m pytest tests/cart -q", "HookEvent ",
                      "HookEvent ", "Output "}));

  // The Explore subagent is linked and shown under its call; the Warmup
  // agent beside it is not shown at all.
  const DisplayItem& task = turn.items[6];
  EXPECT_EQ(task.agent_id, "a71c3e9");
  EXPECT_EQ(task.subagent_type, "Explore");
  EXPECT_EQ(task.team_color, "blue");
  ASSERT_EQ(task.subagent_messages.size(), 2u);
  EXPECT_EQ(task.subagent_messages[1].model, "quill4.5");

  // Hooks from the debug log join the turn in time order; the Stop hook of
  // the log does not, the transcript's stop-hook summary does.
  EXPECT_EQ(turn.items[3].hook_event, "PreToolUse");
  EXPECT_EQ(turn.items[3].hook_name, "Grep");
  EXPECT_EQ(turn.items[3].hook_command, "checked pattern against the deny list");
  EXPECT_EQ(turn.items[10].hook_event, "Stop");
  EXPECT_EQ(turn.items[10].hook_name, "~/.corvin/hooks/format.sh");
  EXPECT_TRUE(turn.items[8].tool_error);
}

TEST_F(ExampleSessions, RewoundNotesSessionShowsOnlyItsActiveBranch) {
  const ParsedSession s = parse("-home-dev-notes-cli", "8d3b7f41-0c6e-4a2b-b5f9-2e61c4a9d7e0");
  ASSERT_EQ(roles(s.messages), (std::vector<std::string>{"user", "corvin", "user", "corvin"}));
  EXPECT_EQ(s.messages[0].content, "/init");
  EXPECT_EQ(s.messages[2].content, "Add a `list` alias for the `ls` command; keep `ls` working.");
  EXPECT_EQ(s.messages[3].content, "Added `list` as an alias; `ls` still works.");
}

TEST_F(ExampleSessions, InfraSessionRebuildsItsTeamFromLeadAndTeammate) {
  const ParsedSession s = parse("-home-dev-infra", "c5e0a8b2-91d4-4f6a-8e37-0b9d2f5a6c18");
  ASSERT_EQ(s.teams.size(), 1u);
  const TeamInfo& team = s.teams[0];
  EXPECT_EQ(team.name, "pg-upgrade");
  EXPECT_EQ(team.members, std::vector<std::string>{"ext-checker"});
  ASSERT_EQ(team.tasks.size(), 1u);
  EXPECT_EQ(team.tasks[0].status, "completed");
  EXPECT_EQ(team.tasks[0].owner, "ext-checker");
  EXPECT_EQ(team.member_colors.at("ext-checker"), "green");
  EXPECT_EQ(s.permission_mode, "plan");

  const DisplayMessage& turn = s.messages[1];
  EXPECT_EQ(turn.teammate_spawns, 1u);
  EXPECT_EQ(turn.teammate_messages, 1u);
  const DisplayItem& spawn = turn.items[2];
  EXPECT_EQ(spawn.agent_id, "ext-checker@pg-upgrade");
  EXPECT_EQ(spawn.team_color, "green");
  EXPECT_FALSE(spawn.subagent_messages.empty());
}

TEST_F(ExampleSessions, DebugLogReadsForTheViewer) {
  const std::string path =
      debug_log_path("/anywhere/1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13.jsonl");
  ASSERT_FALSE(path.empty());
  Result<std::vector<DebugLogEntry>> log = parse_debug_log(path);
  ASSERT_TRUE(log.ok()) << log.error();
  const std::vector<DebugLogEntry> shown = collapse_debug_duplicates(
      filter_debug_text(filter_debug_level(*log, DebugLevel::Debug), "mcp"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].count, 2u);
  EXPECT_EQ(filter_debug_level(*log, DebugLevel::Warn).size(), 2u);
}

}  // namespace
}  // namespace skrivo::parser
