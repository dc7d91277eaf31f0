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
    for (const DisplayMessage& m : messages) out.emplace_back(m.role_text());
    return out;
  }

  // Each message as role and first line of text, each row of a turn with its kind, and a
  // call's first line of result; a subagent's messages indented below it.
  static std::vector<std::string> shown(const std::vector<DisplayMessage>& messages,
                                        const std::string& indent = "") {
    std::vector<std::string> out;
    for (const DisplayMessage& m : messages) {
      out.push_back(indent + std::string(m.role_text()) + ": " +
                    m.content.substr(0, m.content.find('\n')));
      for (const DisplayItem& item : m.items()) {
        std::string row = indent + "  " + std::string(item.item_type());
        if (!item.tool_name().empty()) row += " " + std::string(item.tool_name());
        if (!item.hook_event().empty()) row += " " + std::string(item.hook_event());
        if (const std::string_view result = item.tool_result(); !result.empty()) {
          row += " -> " + std::string(result.substr(0, result.find('\n')));
        }
        out.push_back(row);
        for (std::string& nested : shown(item.subagent_messages, indent + "    ")) {
          out.push_back(std::move(nested));
        }
      }
    }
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
  EXPECT_EQ(turn.agent().model, "opal4.1");
  std::vector<std::string> rows;
  for (const DisplayItem& item : turn.items()) {
    rows.push_back(std::string(item.item_type()) + " " + std::string(item.tool_summary()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Thinking ", "Output ", "ToolCall \"def total\" in src", "HookEvent ",
                      "ToolCall cart/totals.py - lines 1-60", "Output ", "Subagent Survey cart tests",
                      "ToolCall cart/totals.py - 1 -> 2 lines",
                      "ToolCall Run the cart tests: python -m pytest tests/cart -q", "HookEvent ",
                      "HookEvent ", "Output "}));

  // The Explore subagent is linked and shown under its call; the Warmup
  // agent beside it is not shown at all.
  const DisplayItem& task = turn.items()[6];
  EXPECT_EQ(task.agent_id(), "a71c3e9");
  EXPECT_EQ(task.subagent_type(), "Explore");
  EXPECT_EQ(task.team_color(), "blue");
  ASSERT_EQ(task.subagent_messages.size(), 2u);
  EXPECT_EQ(task.subagent_messages[1].agent().model, "quill4.5");

  // Hooks from the debug log join the turn in time order; the Stop hook of
  // the log does not, the transcript's stop-hook summary does.
  EXPECT_EQ(turn.items()[3].hook_event(), "PreToolUse");
  EXPECT_EQ(turn.items()[3].hook_name(), "Grep");
  EXPECT_EQ(turn.items()[3].hook_command(), "checked pattern against the deny list");
  EXPECT_EQ(turn.items()[10].hook_event(), "Stop");
  EXPECT_EQ(turn.items()[10].hook_name(), "~/.corvin/hooks/format.sh");
  EXPECT_TRUE(turn.items()[8].tool_error);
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
  EXPECT_EQ(turn.agent().teammate_spawns, 1u);
  EXPECT_EQ(turn.agent().teammate_messages, 1u);
  const DisplayItem& spawn = turn.items()[2];
  EXPECT_EQ(spawn.agent_id(), "ext-checker@pg-upgrade");
  EXPECT_EQ(spawn.team_color(), "green");
  EXPECT_FALSE(spawn.subagent_messages.empty());
}

TEST_F(ExampleSessions, ExporterSessionShowsEverythingTheAgentWrote) {
  // Written as the agent writes: one entry per call of a message, results
  // hanging from their calls, a hook run inside the chain, a conversation
  // going on from an earlier result and past its title, titles of other
  // sessions, a dialog command as system entries, a rewound prompt, and a
  // subagent whose transcript is all sidechain entries.
  const ParsedSession s = parse("-home-dev-exporter", "3b9e6d21-7c4a-4f0e-b8d2-5a1c9e7f2d64");
  ASSERT_EQ(
      shown(s.messages),
      (std::vector<std::string>{
          "user: The nightly export takes 40 minutes since last week. Find out why.",
          "corvin: I'll look at the export job, its query and what changed recently.",
          "  Thinking",
          "  Output",
          "  ToolCall Read ->      1\timport pandas as pd",
          "  HookEvent PreToolUse",
          "  ToolCall Grep -> jobs/nightly.py:12:df = pd.read_sql(QUERY, conn, chunksize=None)",
          "  ToolCall Bash -> e41c2d0 Read the export in one go",
          "  Output",
          "  Subagent Task -> Whole read: 38 min, 9.1 GB peak. Chunks of 50000: 6 min, 400 MB "
          "peak.",
          "    user: Time the export query read whole and in chunks of 50000 rows; report both.",
          "    corvin: Whole read: 38 min, 9.1 GB peak. Chunks of 50000: 6 min, 400 MB peak.",
          "      ToolCall Bash -> 38m02s, peak RSS 9.1 GB",
          "      ToolCall Bash -> 6m11s, peak RSS 402 MB",
          "      Output",
          "  Output",
          "compact: Nightly export slowdown",
          "user: /model quill",
          "system: Set model to quill (corvin-quill-4-5-20261001)",
          "user: Restore the chunked read and add a test that fails on a whole-table read.",
          "corvin: Restored `chunksize=50000`; the new test reads with a fake connection and "
          "fails on a whole-table read. All 3 tests pass.",
          "  ToolCall Edit -> The file /home/dev/exporter/jobs/nightly.py has been updated.",
          "  ToolCall Bash -> 3 passed in 2.41s",
          "  Output",
      }));
  // The title has no time of its own; it takes its leaf's, not the time of
  // reading.
  EXPECT_EQ(s.messages[2].timestamp, "2026-12-12 10:02:45");
  ASSERT_GE(s.messages[1].items().size(), 8u);
  EXPECT_EQ(s.messages[1].items()[7].agent_id(), "c3f81a2");
  EXPECT_EQ(s.messages[1].items()[7].subagent_type(), "general-purpose");
}

TEST_F(ExampleSessions, ScraperSessionOfAnOlderAgentShowsItsSubagentAndQueuedPrompts) {
  // Written by an older agent: the subagent's transcript lies beside the
  // session, named by the call's result; prompts typed while the agent
  // worked were queued (one never written again, handed over with the
  // subagent's result; one written again later; a task's notice that is no
  // prompt); the Bash output and the /model output
  // carry terminal codes, kept as written.
  const ParsedSession s = parse("-home-dev-scraper", "6e4d2b19-8a3f-4c57-b1e0-3f9a7c5d2e84");
  ASSERT_EQ(shown(s.messages),
            (std::vector<std::string>{
                "user: Why does the nightly scrape fail on the product pages?",
                "corvin: Let me run the scraper once without saving.",
                "  Output",
                "  ToolCall Bash -> \x1b[1mscraper\x1b[0m 0.4.2",
                "  Subagent Task -> The parser in scraper/product.py looks for div.product-title, "
                "which the new page layout dropped.",
                "    user: Find where product pages are parsed and why that could yield nothing.",
                "    corvin: One match; reading the parser.",
                "      ToolCall Grep -> scraper/product.py:14:    title = "
                "soup.select_one(\"div.product-title\")",
                "      Output",
                "      ToolCall Read ->     12\tdef parse(soup):",
                "      Output",
                "user: check the robots.txt too",
                "corvin: Found it: the product title selector no longer matches the new layout, "
                "and robots.txt allows /products/.",
                "  Output",
                "user: also keep the old selector as a fallback",
                "corvin: Done: both selectors are tried, the new one first.",
                "  Output",
                "user: /model",
                "system: Kept model as \x1b[1mDefault\x1b[22m",
            }));
  EXPECT_EQ(s.messages[1].items()[2].agent_id(), "a4f09b2");
  EXPECT_EQ(s.messages[1].items()[2].subagent_type(), "Explore");
  // The prompt typed during the subagent's run went to the model with its
  // result, and shows from then.
  EXPECT_EQ(s.messages[2].timestamp, "2026-12-12 09:01:40");
}

TEST_F(ExampleSessions, SubagentTranscriptOpenedOnItsOwnShowsItsConversation) {
  const ParsedSession s = parse("-home-dev-scraper", "agent-a4f09b2");
  ASSERT_EQ(roles(s.messages), (std::vector<std::string>{"user", "corvin"}));
  EXPECT_EQ(s.messages[0].content,
            "Find where product pages are parsed and why that could yield nothing.");
  EXPECT_EQ(s.messages[1].items().size(), 4u);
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
