// tests/parser/subagent_records_test.cpp
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/subagent_records.h"

namespace skrivo::parser {
namespace {

// Builds a process that carries only its own id and the tool-use id of the call that started it;
// every other field keeps its default.
SubagentProcess process(std::string id, std::string parent) {
  SubagentProcess p;
  p.id = std::move(id);
  p.parent_tool_use_id = std::move(parent);
  return p;
}

TEST(FindSubagentByToolUseId, LooksUpTheStartingCall) {
  const SubagentIndex index = build_subagent_index({
      process("first", "toolu_A"),
      process("unlinked", ""),
      process("other", "toolu_B"),
      process("second", "toolu_A"),
  });
  // The index keeps every input process in the given order, including one whose parent id is
  // empty.
  ASSERT_EQ(index.processes.size(), 4u);
  EXPECT_EQ(index.processes[1].id, "unlinked");  // order kept

  // Each case pairs a looked-up tool-use id with the id of the process expected back, or nullptr
  // when nothing must be found; "toolu_A" is given twice, and the later entry "second" is what the
  // lookup returns.
  const struct {
    const char* name;
    std::string_view id;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"a later process replaces an earlier one", "toolu_A", "second"},
      {"single entry", "toolu_B", "other"},
      {"unlinked processes are never found", "", nullptr},
      {"case-sensitive", "TOOLU_B", nullptr},
      {"unknown id", "toolu_C", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SubagentProcess* p = find_subagent_by_tool_use_id(index, c.id);
    if (c.found == nullptr) {
      EXPECT_EQ(p, nullptr);
    } else {
      // ASSERT ends this case before the null pointer would be read below.
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->id, c.found);
    }
  }
}

// With nothing indexed, even the empty id that unlinked processes carry finds nothing.
TEST(FindSubagentByToolUseId, EmptyIndexFindsNothing) {
  const SubagentIndex index = build_subagent_index({});
  EXPECT_EQ(find_subagent_by_tool_use_id(index, ""), nullptr);
  EXPECT_EQ(find_subagent_by_tool_use_id(index, "toolu_A"), nullptr);
}

// Membership is exact: case and a trailing space count, the empty string is a member only once it
// is inserted, and an empty set holds nothing.
TEST(StringSetContains, ExactMembership) {
  const StringSet set = {"agent-1", ""};
  EXPECT_TRUE(string_set_contains(set, "agent-1"));
  EXPECT_TRUE(string_set_contains(set, ""));
  EXPECT_FALSE(string_set_contains(set, "Agent-1"));
  EXPECT_FALSE(string_set_contains(set, "agent-1 "));
  EXPECT_FALSE(string_set_contains(StringSet{}, ""));
}

}  // namespace
}  // namespace skrivo::parser
