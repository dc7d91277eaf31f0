/*
 * Tests for the layer that turns parsed conversation chunks into flat display records and then
 * into JSON. Small builders (item, output, call, subagent, ai, plain, process) assemble chunks and
 * subagent processes with fixed timestamps. build() runs them through build_subagent_index and
 * build_display_messages against the fixed clock kNow, with an empty ancestor set. The tests cover
 * model labels, local time formatting under a scoped TZ, per-message counters and last-output
 * choice, colour assignment, and the linking and bounded expansion of nested subagent processes.
 * They also cover the compact text holders ShortText and ItemTexts, and the exact JSON written
 * either whole or in parts driven by a cursor.
 */
#include "parser/display.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/parse_helpers.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

// Builds a UtcTime from civil fields; the last argument to utc_from_civil is passed as 0 and the
// returned value is dereferenced directly.
UtcTime at(int year, int month, int day, int hour, int minute, int second) {
  return *utc_from_civil(year, month, day, hour, minute, second, 0);
}

// The clock every build uses: a process whose last_activity equals kNow counts as recent, while
// the helper's default of 2025-01-01 is far enough back to count as stale.
const UtcTime kNow = at(2025, 6, 1, 12, 0, 0);

// Every row gets an id and a tool name set, even empty ones, so tests can see that empty texts
// read back as "".
ChunkItem item(ItemType type, std::string id = "", std::string tool_name = "") {
  ChunkItem i;
  i.item_type = type;
  i.set(ItemText::kId, std::move(id));
  i.set(ItemText::kToolName, std::move(tool_name));
  return i;
}

ChunkItem output(std::string text) {
  ChunkItem i = item(ItemType::Output);
  i.set(ItemText::kText, std::move(text));
  return i;
}

// name is copied rather than moved because it is used again for the summary "<name> summary",
// which the LastOutput expectations rely on.
ChunkItem call(std::string id, std::string name, std::string result = "") {
  ChunkItem i = item(ItemType::ToolCall, std::move(id), name);
  i.set(ItemText::kToolSummary, name + " summary");
  i.set(ItemText::kToolResult, std::move(result));
  return i;
}

// A subagent row has no summary or result of its own, so a LastOutput listing it shows the name
// "Task" with an empty summary.
ChunkItem subagent(std::string id) {
  ChunkItem i = item(ItemType::Subagent, std::move(id), "Task");
  i.tool_category = ToolCategory::Task;
  return i;
}

Chunk ai(std::vector<ChunkItem> items) {
  Chunk c;
  c.kind = ChunkKind::Ai;
  c.timestamp = at(2025, 1, 2, 3, 4, 5);
  c.items = std::move(items);
  return c;
}

Chunk plain(ChunkKind kind, std::string text) {
  Chunk c;
  c.kind = kind;
  c.timestamp = at(2025, 1, 2, 3, 4, 5);
  c.text = std::move(text);
  return c;
}

// parent_tool_use_id is the row id that links a process to the row that started it, for example
// process("p1", "t1", ...) under subagent("t1").
SubagentProcess process(std::string id, std::string parent, std::vector<Chunk> chunks) {
  SubagentProcess p;
  p.id = std::move(id);
  p.parent_tool_use_id = std::move(parent);
  p.chunks = std::move(chunks);
  p.last_activity = at(2025, 1, 1, 0, 0, 0);  // long before kNow: not ongoing
  return p;
}

// processes is taken by value and moved into the index; colours and ancestors default to empty.
std::vector<DisplayMessage> build(const std::vector<Chunk>& chunks,
                                  std::vector<SubagentProcess> processes = {},
                                  const ToolUseColors& colors = {}) {
  const SubagentIndex index = build_subagent_index(std::move(processes));
  return build_display_messages(chunks, index, colors, StringSet{}, kNow);
}

// Sets TZ for the life of the object; the C library reads it again at once
// and again after it has been restored.
class ScopedZone {
 public:
  // env_ is built after reread_ and before the body runs, so tzset already sees the new TZ.
  explicit ScopedZone(const char* tz) : env_("TZ", tz) { tzset(); }

 private:
  // Declared before env_ because members are destroyed in reverse declaration order; this is what
  // lets tzset run after the old TZ is back.
  struct Reread {
    ~Reread() { tzset(); }
  } reread_;  // destroyed after env_ has put TZ back
  test::ScopedEnv env_;
};

struct LabelCase {
  const char* model;
  const char* label;
};

TEST(ModelLabel, KeepsFamilyAndTwoVersionPartsWithoutDates) {
  // In these cases the family is joined directly to the first version part and the second follows
  // after a dot. Further parts and eight-digit date parts are dropped, and a bracketed suffix ends
  // the label; "corvin-alpha--1" shows that an empty first part still yields the dot.
  constexpr LabelCase kCases[] = {
      {"corvin-alpha-1-2-12345678", "alpha1.2"},
      {"corvin-beta-3-12345678[x]", "beta3"},
      {"corvin-alpha-12345678", "alpha"},
      {"corvin-alpha", "alpha"},
      {"alpha-1-2-3", "alpha1.2"},
      {"corvin-alpha--1", "alpha.1"},
      {"corvin-", ""},
      {"", ""},
      {"corvin-alpha-1234567-9", "alpha1234567.9"},  // 7 digits is no date
      {"corvin-alpha-1[1m]-2", "alpha1"},
      {"corvin", "corvin"},
  };
  for (const LabelCase& c : kCases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(model_label(c.model), c.label);
  }
  // Only an all-digit part of eight characters counts as a date: one letter, or an empty part, is
  // date-free.
  EXPECT_FALSE(is_date_free_part("20250101"));
  EXPECT_TRUE(is_date_free_part("2025010a"));
  EXPECT_TRUE(is_date_free_part(""));
}

// nullopt gives an empty string, while a JSON null prints as "null"; empty containers stay on one
// line.
TEST(PrettyJsonOrEmpty, AbsentNullEmptyAndSortedObjects) {
  EXPECT_EQ(pretty_json_or_empty(std::nullopt), "");
  EXPECT_EQ(pretty_json_or_empty(nlohmann::json(nullptr)), "null");
  EXPECT_EQ(pretty_json_or_empty(nlohmann::json::object()), "{}");
  EXPECT_EQ(pretty_json_or_empty(nlohmann::json::array()), "[]");
  // Keys come out sorted ("a" before "b") with two-space indentation. Non-ASCII characters stay as
  // they are, and the newline inside the string stays escaped.
  EXPECT_EQ(pretty_json_or_empty(nlohmann::json::parse(R"({"b": [1, 2.5], "a": {"x": "é\n"}})")),
            "{\n  \"a\": {\n    \"x\": \"é\\n\"\n  },\n  \"b\": [\n    1,\n    2.5\n  ]\n}");
}

TEST(FormatLocalTimestamp, FollowsTheZoneAndItsDaylightSavingRules) {
  // Central European rules written out, so no zone database is needed.
  const ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    UtcTime t;
    const char* local;
  };
  // Under these POSIX rules the offset is +1 in winter and +2 from the last Sunday of March until
  // the last Sunday of October. Both 00:30 and 01:30 UTC on 26 October therefore show 02:30.
  const Case kCases[] = {
      {at(2025, 1, 15, 12, 0, 0), "2025-01-15 13:00:00"},
      {at(2025, 7, 1, 12, 0, 0), "2025-07-01 14:00:00"},
      {at(2025, 3, 30, 0, 59, 59), "2025-03-30 01:59:59"},  // last second of winter time
      {at(2025, 3, 30, 1, 0, 0), "2025-03-30 03:00:00"},    // clocks jump forward
      {at(2025, 10, 26, 0, 30, 0), "2025-10-26 02:30:00"},  // the hour that repeats...
      {at(2025, 10, 26, 1, 30, 0), "2025-10-26 02:30:00"},  // ...once in winter time
      {at(2024, 12, 31, 23, 30, 0), "2025-01-01 00:30:00"},
      {UtcTime{5, 999999999}, "1970-01-01 01:00:05"},  // no fraction
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.local);
    EXPECT_EQ(format_local_timestamp(c.t), c.local);
  }
}

// UTC0 keeps the shown timestamp equal to the chunk's UTC time.
TEST(BuildDisplayMessages, OneRecordPerChunkWithItsRole) {
  const ScopedZone zone("UTC0");
  Chunk error = plain(ChunkKind::System, "boom");
  error.is_error = true;
  Chunk compact = plain(ChunkKind::Compact, "summary");
  // This is set deliberately so the test can check that a compact chunk does not carry it through.
  compact.is_error = true;  // only system notices report errors
  const std::vector<Chunk> chunks = {plain(ChunkKind::User, "hi"), ai({}), error, compact,
                                     plain(ChunkKind::Recap, "away")};
  const std::vector<DisplayMessage> messages = build(chunks);
  ASSERT_EQ(messages.size(), 5u);
  const char* const kRoles[] = {"user", "corvin", "system", "compact", "recap"};
  const char* const kContents[] = {"hi", "", "boom", "summary", "away"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(messages[i].role_text(), kRoles[i]);
    EXPECT_EQ(messages[i].content, kContents[i]);
    EXPECT_EQ(messages[i].timestamp, "2025-01-02 03:04:05");
  }
  EXPECT_TRUE(messages[2].is_error);
  EXPECT_FALSE(messages[3].is_error);
  // No chunks give no records.
  EXPECT_TRUE(build({}).empty());
}

// Counters come partly from the turn (model, thinking count, tool_uses, tokens, duration) and
// partly from counting the items themselves.
TEST(BuildDisplayMessages, AgentMessageCountersAndTokens) {
  Chunk c = ai({item(ItemType::Thinking), output(""), output("done"), call("t1", "Read"),
                item(ItemType::TeammateMessage), item(ItemType::TeammateMessage),
                item(ItemType::TeammateMessage), subagent("s1"), subagent("s2"), subagent("s3")});
  c.items[4].set(ItemText::kTeammateId, "ann@team");
  c.items[5].set(ItemText::kTeammateId, "ann@team");
  c.items[6].set(ItemText::kTeammateId, "bob@team");
  // Items 7–9 are three Task rows. Only the one whose input is an object with a "name" key counts
  // as a teammate spawn, so teammate_spawns is 1. The prompt-only object and the array holding the
  // string "name" do not count.
  c.items[7].set_payload(ItemPayload::kToolInput,
                         nlohmann::json{{"name", nullptr}});  // any value counts
  c.items[8].set_payload(ItemPayload::kToolInput, nlohmann::json{{"prompt", "x"}});
  c.items[9].set_payload(ItemPayload::kToolInput, nlohmann::json::array({"name"}));
  c.edit_turn().model = "corvin-alpha-4-5-20250101";
  c.edit_turn().text = "done";
  c.edit_turn().thinking_count = 1;
  // tool_call_count follows these two tool_uses, not the single ToolCall item.
  c.edit_turn().tool_uses = {{"t1", "Read"}, {"s1", "Task"}};
  c.edit_turn().input_tokens = 10;
  c.edit_turn().output_tokens = 20;
  c.edit_turn().cache_read_tokens = 300;
  c.edit_turn().cache_creation_tokens = 4000;
  c.edit_turn().duration_ms = 1234;
  const DisplayMessage m = build({c})[0];
  EXPECT_EQ(m.agent().model, "alpha4.5");
  EXPECT_EQ(m.content, "done");
  EXPECT_EQ(m.agent().thinking_count, 1u);
  EXPECT_EQ(m.agent().tool_call_count, 2u);
  EXPECT_EQ(m.agent().output_count, 2u);  // the empty one counts too
  // All four counts are added: 10 + 20 + 300 + 4000 = 4330.
  EXPECT_EQ(m.agent().tokens_raw, 4330);
  // Output tokens are left out: 10 + 300 + 4000 = 4310.
  EXPECT_EQ(m.agent().context_tokens, 4310);
  EXPECT_EQ(m.agent().duration_ms, 1234);
  EXPECT_EQ(m.agent().teammate_spawns, 1u);
  // Three teammate messages from two distinct ids ("ann@team" twice, "bob@team" once) give 2.
  EXPECT_EQ(m.agent().teammate_messages, 2u);
  EXPECT_EQ(m.agent().subagent_label, "");
  ASSERT_EQ(m.items().size(), 10u);
  // A row without a stored id gets "<type>-<position>", with position as the index in the chunk's
  // items; a stored id such as "t1" is used as is.
  EXPECT_EQ(m.items()[0].id(), "Thinking-0");
  EXPECT_EQ(m.items()[2].id(), "Output-2");
  EXPECT_EQ(m.items()[3].id(), "t1");
  EXPECT_EQ(m.items()[4].id(), "TeammateMessage-4");
  EXPECT_EQ(m.items()[3].item_type(), "ToolCall");
  EXPECT_EQ(m.items()[7].tool_category(), "Task");
  EXPECT_EQ(m.items()[7].tool_input(), "{\n  \"name\": null\n}");
  // A row without a tool input payload has an empty tool_input, not "null".
  EXPECT_EQ(m.items()[3].tool_input(), "");

  // An agent chunk without items still has its counters and label.
  Chunk empty = ai({});
  empty.edit_turn().model = "corvin-beta";
  empty.edit_turn().output_tokens = 7;
  const DisplayMessage e = build({empty})[0];
  EXPECT_EQ(e.agent().model, "beta");
  EXPECT_EQ(e.agent().tokens_raw, 7);
  EXPECT_FALSE(e.last_output().has_value());
}

// The sum is clamped at the int64 maximum instead of wrapping: max + 1 stays max for both sums,
// since both include input and cache read tokens.
TEST(BuildDisplayMessages, TokenSumsSaturate) {
  Chunk c = ai({});
  c.edit_turn().input_tokens = std::numeric_limits<std::int64_t>::max();
  c.edit_turn().cache_read_tokens = 1;
  const DisplayMessage m = build({c})[0];
  EXPECT_EQ(m.agent().context_tokens, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(m.agent().tokens_raw, std::numeric_limits<std::int64_t>::max());
}

// Each case builds one agent chunk from its items and compares the chosen LastOutput field by
// field.
TEST(BuildDisplayMessages, LastOutput) {
  struct Case {
    const char* name;
    std::vector<ChunkItem> items;
    std::optional<LastOutput> expected;
  };
  ChunkItem failed = call("t2", "Bash", "exit 1");
  failed.tool_error = true;
  std::vector<ChunkItem> seven_calls;
  for (int i = 0; i < 7; ++i) {
    seven_calls.push_back(call("c" + std::to_string(i), "T" + std::to_string(i)));
  }
  // The order of choice shown here is: the latest non-empty text, otherwise the latest call that
  // has a result (here the failed Bash call, after which Grep has none), otherwise up to five
  // calls without results. A chunk with none of these gives nullopt.
  const Case kCases[] = {
      {"latest text",
       {output("first"), call("t1", "Read", "r"), output("  last ")},
       LastOutput{OutputType::Text, "  last ", "", "", false, {}}},
      {"empty last text falls back to earlier text",
       {output("earlier"), output("")},
       LastOutput{OutputType::Text, "earlier", "", "", false, {}}},
      {"only empty texts: latest result",
       {output(""), call("t1", "Read", "r1"), failed, call("t3", "Grep"), output("")},
       LastOutput{OutputType::ToolResult, "", "Bash", "exit 1", true, {}}},
      {"a subagent call without result is listed",
       {output(""), subagent("s1")},
       LastOutput{OutputType::ToolCalls, "", "", "", false, {{"Task", ""}}}},
      {"calls without results: the first five", seven_calls,
       LastOutput{OutputType::ToolCalls,
                  "",
                  "",
                  "",
                  false,
                  {{"T0", "T0 summary"},
                   {"T1", "T1 summary"},
                   {"T2", "T2 summary"},
                   {"T3", "T3 summary"},
                   {"T4", "T4 summary"}}}},
      {"nothing to show", {item(ItemType::Thinking), item(ItemType::HookEvent)}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<LastOutput> got = build({ai(c.items)})[0].last_output();
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->output_type, c.expected->output_type);
    EXPECT_EQ(got->text, c.expected->text);
    EXPECT_EQ(got->tool_name, c.expected->tool_name);
    EXPECT_EQ(got->tool_result, c.expected->tool_result);
    EXPECT_EQ(got->is_error, c.expected->is_error);
    ASSERT_EQ(got->tool_calls.size(), c.expected->tool_calls.size());
    for (std::size_t i = 0; i < got->tool_calls.size(); ++i) {
      EXPECT_EQ(got->tool_calls[i].name, c.expected->tool_calls[i].name);
      EXPECT_EQ(got->tool_calls[i].summary, c.expected->tool_calls[i].summary);
    }
  }
}

// Flattens the team colours of every row of every message, in order, leaving nested messages out;
// a row without a colour contributes "".
std::vector<std::string> colors_of(const std::vector<DisplayMessage>& messages) {
  std::vector<std::string> colors;
  for (const DisplayMessage& m : messages) {
    for (const DisplayItem& i : m.items()) colors.emplace_back(i.team_color());
  }
  return colors;
}

// The sequence runs across messages, and the user chunk in between does not reset it.
TEST(BuildDisplayMessages, SubagentColoursCycleAcrossMessagesAndRestartWhenNested) {
  // Nine uncoloured subagent rows over three messages, with other rows and an
  // already coloured one between them that take no colour from the sequence.
  ChunkItem coloured = subagent("x");
  coloured.set(ItemText::kTeamColor, "teal");
  const std::vector<Chunk> chunks = {
      ai({subagent("a"), subagent("b"), call("t", "Read"), subagent("c")}),
      plain(ChunkKind::User, "next"),
      ai({subagent("d"), coloured, subagent("e"), subagent("f")}),
      ai({subagent("g"), subagent("h"), output("x"), subagent("i")}),
  };
  // Reading the expectation, the cycle has eight colours: a..h take blue through pink, and i wraps
  // back to blue. The Read call, the Output row and the already teal row x take nothing from it.
  EXPECT_EQ(colors_of(build(chunks)),
            (std::vector<std::string>{"blue", "green", "", "red", "yellow", "teal", "purple",
                                      "cyan", "orange", "pink", "", "blue"}));

  // A nested conversation has its own sequence. A linked ToolCall row with
  // nested messages takes a colour too.
  const std::vector<Chunk> outer = {ai({subagent("a"), call("t1", "Agent")})};
  std::vector<SubagentProcess> processes;
  processes.push_back(process("p1", "t1", {ai({subagent("n1"), subagent("n2")})}));
  const std::vector<DisplayMessage> messages = build(outer, std::move(processes));
  EXPECT_EQ(colors_of(messages), (std::vector<std::string>{"blue", "green"}));
  EXPECT_EQ(colors_of(messages[0].items()[1].subagent_messages),
            (std::vector<std::string>{"blue", "green"}));
}

// The linked process's colour beats the row's own "red". The colour map fills only rows without
// one, so "mapped2" keeps red. A map hit ("mapped3") takes no colour from the sequence, which is
// why "plain" still gets blue.
TEST(BuildDisplayMessages, ProcessColourWinsAndColourMapOnlyFillsGaps) {
  ChunkItem red = subagent("linked");
  red.set(ItemText::kTeamColor, "red");
  ChunkItem keeps = call("mapped2", "Bash");
  keeps.set(ItemText::kTeamColor, "red");
  const std::vector<Chunk> chunks = {
      ai({red, call("mapped", "Bash"), keeps, subagent("mapped3"), subagent("plain")})};
  std::vector<SubagentProcess> processes;
  SubagentProcess p = process("p1", "linked", {plain(ChunkKind::User, "go")});
  p.team_color = "green";
  processes.push_back(std::move(p));
  const ToolUseColors colors = {{"mapped", "cyan"}, {"mapped2", "pink"}, {"mapped3", "orange"}};
  EXPECT_EQ(colors_of(build(chunks, std::move(processes), colors)),
            (std::vector<std::string>{"green", "cyan", "red", "orange", "blue"}));
}

// Rows are linked to processes by their id through parent_tool_use_id, whether they are Subagent
// rows or plain calls.
TEST(BuildDisplayMessages, LinkedProcessFillsItsFields) {
  ChunkItem described = subagent("t2");
  described.set(ItemText::kSubagentDesc, "given");
  const std::vector<Chunk> chunks = {
      ai({subagent("t1"), described, call("t3", "Read"), item(ItemType::Output)})};
  std::vector<SubagentProcess> processes;
  SubagentProcess p1 = process("a1", "t1", {plain(ChunkKind::User, "Find the bug\nin detail")});
  p1.prompt = "Find the bug\nin detail";
  processes.push_back(std::move(p1));
  SubagentProcess p2 = process("a2", "t2", {plain(ChunkKind::User, "x")});
  p2.prompt = "other";
  processes.push_back(std::move(p2));
  // A plain call with an id is looked up too.
  processes.push_back(process("a3", "t3", {plain(ChunkKind::User, "y")}));
  const DisplayMessage m = build(chunks, std::move(processes))[0];
  EXPECT_EQ(m.items()[0].agent_id(), "a1");
  EXPECT_EQ(m.items()[0].subagent_prompt(), "Find the bug\nin detail");
  // With no description given, the first line of the process's prompt is used; a row that already
  // has one keeps it (item 1).
  EXPECT_EQ(m.items()[0].subagent_desc(), "Find the bug");
  EXPECT_EQ(m.items()[0].subagent_messages.size(), 1u);
  EXPECT_EQ(m.items()[0].subagent_messages[0].content, "Find the bug\nin detail");
  EXPECT_EQ(m.items()[1].subagent_desc(), "given");
  EXPECT_EQ(m.items()[2].agent_id(), "a3");
  EXPECT_EQ(m.items()[2].subagent_messages.size(), 1u);
  EXPECT_EQ(m.items()[3].agent_id(), "");
}

// A process counts as ongoing when its last chunk is a user prompt and its last activity is
// recent. A process also counts as ongoing when any process below it is.
TEST(BuildDisplayMessages, OngoingFlagCoversTheWholeTree) {
  // a1 is finished but started a2, whose last chunk is a prompt still being
  // answered and whose file was written just now.
  std::vector<SubagentProcess> processes;
  processes.push_back(process("a1", "t1", {ai({call("t2", "Task")})}));
  processes[0].chunks[0].items[0].set(ItemText::kToolResult, "started");
  processes[0].chunks[0].items[0].item_type = ItemType::Subagent;
  processes[0].chunks.push_back(ai({output("all done")}));
  SubagentProcess busy = process("a2", "t2", {plain(ChunkKind::User, "work")});
  busy.last_activity = kNow;
  processes.push_back(std::move(busy));
  processes.push_back(process("a3", "t3", {plain(ChunkKind::User, "work")}));  // stale
  const DisplayMessage m = build({ai({subagent("t1"), subagent("t3")})}, processes)[0];
  // a1 has finished, but its row is ongoing because a2 below it is.
  EXPECT_TRUE(m.items()[0].subagent_ongoing);
  // a3 also ends in a user prompt, but its last activity is stale.
  EXPECT_FALSE(m.items()[1].subagent_ongoing);
  EXPECT_TRUE(m.items()[0].subagent_messages[0].items()[0].subagent_ongoing);
}

// Ancestors are tracked along each path, not across the whole output: both sibling rows expand p1.
// Inside, p2's link back to p1 resolves but is not expanded.
TEST(BuildDisplayMessages, CycleStopsAtAnAncestorAndSiblingsBothExpand) {
  // p1's rows link to p2, p2's rows link back to p1.
  std::vector<SubagentProcess> processes;
  SubagentProcess p1 = process("p1", "t1", {ai({subagent("t2")})});
  p1.prompt = "one";
  processes.push_back(std::move(p1));
  processes.push_back(process("p2", "t2", {ai({subagent("t1"), call("t1", "Read")})}));
  const std::vector<DisplayMessage> messages =
      build({ai({subagent("t1"), subagent("t1")})}, std::move(processes));
  const std::vector<DisplayItem>& top = messages[0].items();
  for (const DisplayItem& sibling : top) {
    ASSERT_EQ(sibling.subagent_messages.size(), 1u);
    const DisplayItem& to_p2 = sibling.subagent_messages[0].items()[0];
    EXPECT_EQ(to_p2.agent_id(), "p2");
    ASSERT_EQ(to_p2.subagent_messages.size(), 1u);
    const std::vector<DisplayItem>& back = to_p2.subagent_messages[0].items();
    // Back at p1: linked, but not expanded again.
    EXPECT_EQ(back[0].agent_id(), "p1");
    EXPECT_EQ(back[0].subagent_prompt(), "one");
    EXPECT_TRUE(back[0].subagent_messages.empty());
    // This is the first colour of the nested conversation's own sequence.
    EXPECT_EQ(back[0].team_color(), "blue");  // a Subagent row takes a colour
    EXPECT_EQ(back[1].agent_id(), "p1");
    EXPECT_EQ(back[1].team_color(), "");  // a plain call without messages does not
  }
  EXPECT_EQ(top[0].team_color(), "blue");
  EXPECT_EQ(top[1].team_color(), "green");

  // The caller's ancestors are honoured at the top too.
  std::vector<SubagentProcess> again;
  // Passing "p1" as an ancestor stops its expansion even at the top level.
  again.push_back(process("p1", "t1", {ai({})}));
  const SubagentIndex index = build_subagent_index(std::move(again));
  const std::vector<DisplayMessage> inside =
      build_display_messages({ai({subagent("t1")})}, index, {}, StringSet{"p1"}, kNow);
  EXPECT_EQ(inside[0].items()[0].agent_id(), "p1");
  EXPECT_TRUE(inside[0].items()[0].subagent_messages.empty());
}

// Counts, for one process id, the rows linked to it and those expanded.
void count_links(const std::vector<DisplayMessage>& messages, const std::string& id,
                 std::size_t* linked, std::size_t* expanded, std::size_t* total_messages) {
  // Walks every message at every depth. The counters are only incremented, so the caller must zero
  // them, and total_messages ends up counting nested messages too.
  for (const DisplayMessage& m : messages) {
    ++*total_messages;
    for (const DisplayItem& i : m.items()) {
      if (i.agent_id() == id) {
        ++*linked;
        if (!i.subagent_messages.empty()) ++*expanded;
      }
      count_links(i.subagent_messages, id, linked, expanded, total_messages);
    }
  }
}

// kMaxExpansionsPerProcess caps how many times one process's messages are embedded across the
// whole output. Once the cap is reached, further rows are still linked but left empty.
TEST(BuildDisplayMessages, RepeatedLinksCannotMultiplyTheOutput) {
  // A diamond chain: the session links twice to p0, p0 twice to p1, and so
  // on. Expanding every link would build 2^40 copies of the last process.
  constexpr int kDepth = 40;
  std::vector<SubagentProcess> processes;
  for (int d = 0; d < kDepth; ++d) {
    std::string next = "t";
    next += std::to_string(d + 1);
    std::vector<ChunkItem> items;
    if (d + 1 < kDepth) items = {subagent(next), subagent(next)};
    std::string id = "p";
    id += std::to_string(d);
    std::string parent = "t";
    parent += std::to_string(d);
    processes.push_back(process(id, parent, {ai(items)}));
  }
  // The top level already links twice to p0; each pi (except the last) links twice to p(i+1).
  const std::vector<DisplayMessage> messages =
      build({ai({subagent("t0"), subagent("t0")})}, std::move(processes));

  std::size_t total = 0;
  for (int d = 0; d < kDepth; ++d) {
    std::size_t linked = 0;
    std::size_t expanded = 0;
    std::size_t messages_seen = 0;
    count_links(messages, "p" + std::to_string(d), &linked, &expanded, &messages_seen);
    total = messages_seen;
    SCOPED_TRACE(d);
    // Two sibling links at the first levels are all expanded...
    if (d == 0) {
      EXPECT_EQ(expanded, 2u);
    } else if (d == 1) {
      EXPECT_EQ(expanded, 4u);
    }
    // ...and no process is embedded more than the fixed number of times.
    EXPECT_LE(expanded, kMaxExpansionsPerProcess);
    EXPECT_GE(linked, expanded);
  }
  // One top message plus at most kMaxExpansionsPerProcess single-message copies per process bounds
  // the whole tree; without the cap it would hold 2^40 copies.
  EXPECT_LE(total, 1 + kDepth * kMaxExpansionsPerProcess);
}

// Building from moved chunks must produce the same records, including nested expansions, as
// building from copies.
TEST(BuildDisplayMessages, TakingTheInputsOverGivesTheSameRecords) {
  ChunkItem c = call("t1", "Bash", "out");
  c.set_payload(ItemPayload::kToolInput, nlohmann::json{{"command", "ls"}});
  c.set_payload(ItemPayload::kToolResultJson, nlohmann::json::array({1}));
  ChunkItem hook = item(ItemType::HookEvent);
  hook.set_payload(ItemPayload::kHookMetadata, nlohmann::json::object());
  std::vector<Chunk> chunks = {plain(ChunkKind::User, "hi"),
                               ai({c, hook, subagent("t2"), output("between"), subagent("t2")})};
  // p2 is expanded under both rows; p3 under each expansion of p2, and its
  // own rows are still being answered (ongoing, decided before its texts move).
  ChunkItem open_call = call("t9", "Read");
  open_call.set_payload(ItemPayload::kToolInput, nlohmann::json{{"file_path", "/a"}});
  std::vector<SubagentProcess> processes;
  processes.push_back(process(
      "p2", "t2", {plain(ChunkKind::User, "sub"), ai({output("working"), subagent("t3")})}));
  processes.push_back(process("p3", "t3", {ai({output("deep"), open_call})}));
  processes[1].last_activity = kNow;
  // processes is passed as an lvalue here and again below, so each index is built from its own
  // copy and the vector stays intact for the second build.
  const SubagentIndex index = build_subagent_index(processes);
  std::string copied;
  write_display_messages_json(&copied,
                              build_display_messages(chunks, index, {}, StringSet{}, kNow));
  std::string taken;
  write_display_messages_json(
      &taken, build_display_messages(std::move(chunks), build_subagent_index(processes), {},
                                     StringSet{}, kNow));
  // Comparing the JSON covers every field of every nested record at once.
  EXPECT_EQ(copied, taken);
  EXPECT_NE(copied.find(R"("tool_input":"{\n  \"command\": \"ls\"\n}")"), std::string::npos);
  EXPECT_NE(copied.find(R"("subagent_ongoing":true)"), std::string::npos);
}

// --- Compact form ---

TEST(ShortText, KeepsEveryLengthThroughCopiesMovesAndReassignment) {
  // Up to 22 bytes are kept in place, longer texts on the heap.
  const std::string kTexts[] = {"", "2025-01-02 03:04:05", std::string(22, 'a'),
                                std::string(23, 'b'), std::string(1000, 'c')};
  // 22 and 23 bytes sit on either side of the in-place limit, so each copy, move and assignment
  // crosses between the two storage kinds.
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    ShortText t(text);
    EXPECT_EQ(t, text);
    ShortText copy = t;
    EXPECT_EQ(copy, text);
    ShortText moved = std::move(copy);
    EXPECT_EQ(moved, text);
    for (const std::string& other : kTexts) {
      ShortText target(other);
      target = t;
      EXPECT_EQ(target, text);
      target = ShortText(other);
      EXPECT_EQ(target, other);
      // The source view points into target's own bytes; the result must still equal the second
      // half of other.
      target = target.view().substr(target.size() / 2);  // from its own bytes
      EXPECT_EQ(target, other.substr(other.size() / 2));
    }
  }
}

// Each field gets its own text, the text plus the field's number, so a mix-up between fields would
// show.
TEST(ItemTexts, KeepsEveryTextThroughSetsTakesCopiesAndMoves) {
  // Up to 22 bytes are kept in the slot, longer texts on the heap.
  const std::string kTexts[] = {"PreToolUse", std::string(22, 'a'), std::string(23, 'b'),
                                std::string(1000, 'c')};
  const ItemText kFields[] = {ItemText::kHookCommand, ItemText::kId, ItemText::kToolResult};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    ItemTexts texts;
    // Set out of field order, each field with its own text.
    for (const ItemText field : kFields) texts.set(field, text + std::to_string(int(field)));
    const auto expect_all = [&](const ItemTexts& t) {
      for (const ItemText field : kFields) {
        EXPECT_EQ(t.get(field), text + std::to_string(int(field)));
      }
      EXPECT_EQ(t.get(ItemText::kText), "");
    };
    expect_all(texts);
    ItemTexts copy = texts;
    expect_all(copy);
    ItemTexts moved = std::move(copy);
    expect_all(moved);
    ItemTexts assigned;
    assigned.set(ItemText::kText, std::string(40, 'x'));
    // Assignment replaces the whole set: the long kText that was there before is gone.
    assigned = moved;
    expect_all(assigned);
    EXPECT_EQ(assigned.get(ItemText::kText), "");

    // Replaced, taken and removed in the middle; the others stay.
    texts.set(ItemText::kHookCommand, "short");
    EXPECT_EQ(texts.get(ItemText::kHookCommand), "short");
    EXPECT_EQ(texts.take(ItemText::kId), text + std::to_string(int(ItemText::kId)));
    EXPECT_EQ(texts.get(ItemText::kId), "");
    EXPECT_EQ(texts.take(ItemText::kId), "");
    texts.set(ItemText::kToolResult, "");
    EXPECT_EQ(texts.get(ItemText::kToolResult), "");
    EXPECT_EQ(texts.get(ItemText::kHookCommand), "short");
    EXPECT_EQ(texts.take(ItemText::kHookCommand), "short");
    // Setting a field to "" removes it, so after the two takes nothing is left.
    EXPECT_TRUE(texts.empty());
    expect_all(moved);
  }
}

// 13 and 14 bytes sit on either side of the single-text in-place limit.
TEST(ItemTexts, OneTextHeldInPlaceGrowsShrinksAndMovesWithTheOthers) {
  // A row of one text of up to 13 bytes keeps it in place; a longer one, or
  // a second text, moves to a block.
  const std::string kTexts[] = {"ok", std::string(13, 'a'), std::string(14, 'a'),
                                std::string(23, 'b'), std::string(1000, 'c')};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    ItemTexts one;
    one.set(ItemText::kText, text);
    EXPECT_EQ(one.get(ItemText::kText), text);
    ItemTexts copy = one;
    one.set(ItemText::kText, "changed");
    EXPECT_EQ(copy.get(ItemText::kText), text);
    ItemTexts moved = std::move(copy);
    // A moved-from ItemTexts is left empty.
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.get(ItemText::kText), text);

    ItemTexts many;
    for (const ItemText field : {ItemText::kId, ItemText::kToolName, ItemText::kToolResult}) {
      many.set(field, text + "!");
    }
    ItemTexts replaced = many;
    // Assignment between one-text and three-text rows changes the layout in both directions.
    replaced = moved;  // three texts become one
    EXPECT_EQ(replaced.get(ItemText::kText), text);
    EXPECT_EQ(replaced.get(ItemText::kId), "");
    replaced = std::move(many);  // and three again
    EXPECT_EQ(replaced.get(ItemText::kToolResult), text + "!");
    EXPECT_EQ(replaced.get(ItemText::kText), "");

    // One, two, one, none, each kept in field order.
    moved.set(ItemText::kId, "call-1");
    EXPECT_EQ(moved.get(ItemText::kId), "call-1");
    EXPECT_EQ(moved.get(ItemText::kText), text);
    EXPECT_EQ(moved.take(ItemText::kId), "call-1");
    EXPECT_EQ(moved.get(ItemText::kText), text);
    ItemTexts last = moved;
    EXPECT_EQ(moved.take(ItemText::kText), text);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(last.get(ItemText::kText), text);
    // Setting the only text to "" empties the row.
    last.set(ItemText::kText, "");
    EXPECT_TRUE(last.empty());
  }
}

// position_id and a stored id exclude each other: setting kId clears the position, and id() then
// returns the stored text.
TEST(DisplayItem, KeepsOnlyNonEmptyTextsAndMakesPositionIds) {
  DisplayItem item;
  EXPECT_EQ(item.id(), "");
  item.type = ItemType::Output;
  // The id is made from the type name and the position, giving "Output-3".
  item.set_position_id(3);
  EXPECT_EQ(item.id(), "Output-3");
  EXPECT_EQ(item.position_id(), 3u);
  item.set(ItemText::kHookName, "h");
  item.set(ItemText::kText, "t");
  item.set(ItemText::kId, "own");  // a stored id wins
  EXPECT_EQ(item.id(), "own");
  EXPECT_FALSE(item.position_id().has_value());
  item.set(ItemText::kText, "");
  EXPECT_EQ(item.text(), "");
  EXPECT_EQ(item.hook_name(), "h");

  std::string json;
  DisplayMessage m;
  m.edit_agent().items = {item};
  write_display_message_json(&json, m);
  // The JSON still writes "text":"" for the cleared text, since every key is always present.
  EXPECT_NE(json.find(R"({"id":"own","item_type":"Output","text":"",)"), std::string::npos);
  EXPECT_NE(json.find(R"("hook_name":"h",)"), std::string::npos);
}

// --- JSON ---

DisplayMessage sample_message() {
  // This message fills extremes on purpose: the uint64 maximum, the int64 minimum, a negative
  // duration, control characters and one nested message.
  DisplayMessage m;
  m.role = MessageRole::Corvin;
  AgentPart& a = m.edit_agent();
  a.model = "alpha1.2";
  // The content mixes characters that must be escaped (quote, newline, tab, 0x01) with ones
  // written as they are (</script>, é, 0x7f).
  m.content = "say \"hi\"\n\ttab </script> é \x7f\x01";
  m.timestamp = "2025-01-02 03:04:05";
  a.thinking_count = std::numeric_limits<std::uint64_t>::max();
  a.tool_call_count = 1;
  a.duration_ms = -5;
  a.tokens_raw = std::numeric_limits<std::int64_t>::min();
  DisplayItem i;
  i.set(ItemText::kId, "t1");
  i.type = ItemType::Subagent;
  i.category = ToolCategory::Task;
  i.set(ItemText::kToolInput, "{\n  \"a\": 1\n}");
  i.subagent_ongoing = true;
  DisplayMessage nested;
  nested.role = MessageRole::User;
  nested.content = "/";
  i.subagent_messages = {nested};
  a.items = {i};
  a.last_output = LastOutput{OutputType::ToolCalls, "", "", "", false, {{"Task", "do \\ it"}}};
  return m;
}

// A bare user message with every key written at its default value, including "last_output":null
// and an empty items list.
const char kNestedUser[] =
    R"({"role":"user","model":"","content":"/","timestamp":"","thinking_count":0,)"
    R"("tool_call_count":0,"output_count":0,"tokens_raw":0,"input_tokens":0,"output_tokens":0,)"
    R"("cache_read_tokens":0,"cache_creation_tokens":0,"context_tokens":0,"duration_ms":0,)"
    R"("items":[],"last_output":null,"is_error":false,"teammate_spawns":0,)"
    R"("teammate_messages":0,"subagent_label":""})";

TEST(WriteDisplayMessagesJson, EveryKeyInOrderWithEscapes) {
  std::string out;
  write_display_message_json(&out, sample_message());
  const std::string expected =
      std::string(R"({"role":"corvin","model":"alpha1.2",)") +
      R"("content":"say \"hi\"\n\ttab </script> é )" + "\x7f" + R"(\u0001",)" +
      R"("timestamp":"2025-01-02 03:04:05","thinking_count":18446744073709551615,)"
      R"("tool_call_count":1,"output_count":0,"tokens_raw":-9223372036854775808,)"
      R"("input_tokens":0,"output_tokens":0,"cache_read_tokens":0,"cache_creation_tokens":0,)"
      R"("context_tokens":0,"duration_ms":-5,"items":[{"id":"t1","item_type":"Subagent",)"
      R"("text":"","tool_name":"","tool_summary":"","tool_category":"Task",)"
      R"("tool_input":"{\n  \"a\": 1\n}","tool_result":"","tool_error":false,"duration_ms":0,)"
      R"("token_count":0,"subagent_type":"","subagent_desc":"","team_member_name":"",)"
      R"("teammate_id":"","team_color":"","subagent_ongoing":true,"agent_id":"",)"
      R"("subagent_messages":[)" +
      kNestedUser +
      R"(],"hook_event":"","hook_name":"","hook_command":"","hook_metadata":"",)"
      R"("tool_result_json":"","is_orphan":false,"subagent_prompt":"","is_deferred":false,)"
      R"("hook_source_agent_name":"","hook_requesting_agent_uuid":""}],)"
      R"("last_output":{"output_type":"ToolCalls","text":"","tool_name":"","tool_result":"",)"
      R"("is_error":false,"tool_calls":[{"name":"Task","summary":"do \\ it"}]},)"
      R"("is_error":false,"teammate_spawns":0,"teammate_messages":0,"subagent_label":""})";
  EXPECT_EQ(out, expected);

  std::string list;
  // An empty list is written as "[]".
  write_display_messages_json(&list, {});
  EXPECT_EQ(list, "[]");
  list.clear();
  DisplayMessage user;
  user.role = MessageRole::User;
  user.content = "/";
  write_display_messages_json(&list, {user, user});
  EXPECT_EQ(list, std::string("[") + kNestedUser + "," + kNestedUser + "]");
}

// Writing a list must produce exactly the per-message outputs joined with commas inside brackets.
TEST(WriteDisplayMessagesJson, ListIsItsMessagesJoined) {
  const std::vector<DisplayMessage> messages = {sample_message(), DisplayMessage{}};
  std::string list;
  write_display_messages_json(&list, messages);
  std::string first;
  write_display_message_json(&first, messages[0]);
  std::string second;
  write_display_message_json(&second, messages[1]);
  EXPECT_EQ(list, "[" + first + "," + second + "]");
}


// A list whose messages hold many rows, some with nested messages that hold
// rows of their own.
std::vector<DisplayMessage> deep_list() {
  // sample_message already has one row, so the 40 added here make 41.
  std::vector<DisplayMessage> list = {sample_message(), DisplayMessage{}};
  AgentPart& a = list[0].edit_agent();
  for (int i = 0; i < 40; ++i) {
    DisplayItem row;
    row.type = ItemType::HookEvent;
    row.set(ItemText::kHookName, "hook " + std::to_string(i));
    row.set(ItemText::kToolResult, "result " + std::to_string(i));
    // i = 3, 13, 23 and 33 each get two copies of sample_message, which gives eight nested copies.
    if (i % 10 == 3) row.subagent_messages = {sample_message(), sample_message()};
    a.items.push_back(std::move(row));
  }
  return list;
}

// The list written in parts of at least `min_size` bytes.
std::vector<std::string> parts_of(const std::vector<DisplayMessage>& list, std::size_t min_size,
                                  JsonForm form) {
  // Each call appends one part and moves the cursor; the loop ends when the cursor reports done.
  // After 10000 parts it stops, so a cursor that never finishes cannot hang the test.
  std::vector<std::string> parts;
  MessagesJsonCursor cursor;
  while (!cursor.done) {
    std::string part;
    write_display_messages_json_part(&part, list, min_size, &cursor, form);
    parts.push_back(std::move(part));
    if (parts.size() > 10000) break;
  }
  return parts;
}

// What the light form leaves out, emptied by hand.
void strip(std::vector<DisplayMessage>* list) {
  // Messages without an agent part have no rows or last output to clear.
  for (DisplayMessage& m : *list) {
    if (!m.has_agent_part()) continue;
    m.edit_agent().last_output.reset();
    for (DisplayItem& row : m.edit_agent().items) {
      row.set(ItemText::kToolInput, "");
      row.set(ItemText::kToolResult, "");
      row.set(ItemText::kToolResultJson, "");
      strip(&row.subagent_messages);
    }
  }
}

// For every part size, the joined parts must equal the list written in one go. kLight must equal
// the JSON of the stripped copy, in which tool inputs, results, result JSON and last output are
// emptied.
TEST(WriteDisplayMessagesJsonPart, PartsAddUpToTheWholeListInEitherForm) {
  std::vector<DisplayMessage> list = deep_list();
  std::string whole;
  write_display_messages_json(&whole, list);
  std::vector<DisplayMessage> stripped = list;
  strip(&stripped);
  std::string light;
  write_display_messages_json(&light, stripped);
  ASSERT_NE(whole, light);
  // Sizes 0 and 1 force a part at every break, 700 gives a middle size, and 1 MiB is larger than
  // the whole list so it fits in one part.
  for (const std::size_t min_size : {std::size_t{0}, std::size_t{1}, std::size_t{700},
                                     std::size_t{1} << 20}) {
    SCOPED_TRACE(min_size);
    std::string joined;
    for (const std::string& part : parts_of(list, min_size, JsonForm::kWhole)) joined += part;
    EXPECT_EQ(joined, whole);
    joined.clear();
    for (const std::string& part : parts_of(list, min_size, JsonForm::kLight)) joined += part;
    EXPECT_EQ(joined, light);
  }
  const std::vector<DisplayMessage> none;
  // An empty list still gives exactly one part, "[]".
  EXPECT_EQ(parts_of(none, 0, JsonForm::kWhole), std::vector<std::string>{"[]"});
}

TEST(WriteDisplayMessagesJsonPart, AMessageOfManyRowsIsWrittenARowAtATime) {
  const std::vector<DisplayMessage> list = deep_list();
  std::string row;
  write_display_message_json(&row, DisplayMessage{});
  // Small parts end at every row or message, nested ones included: the 2
  // messages, the first one's 41 rows and the message nested in its own
  // row, and the 8 nested copies of it with their row and nested message
  // each; the closing "]" goes with the last message.
  const std::vector<std::string> small = parts_of(list, 1, JsonForm::kWhole);
  // 2 + 41 + 1 + 8 × 3 = 68 parts.
  EXPECT_EQ(small.size(), 2u + 41u + 1u + 8u * 3u);
  // The last message is an empty DisplayMessage: its part carries the comma that separates it from
  // the first message, and the closing bracket.
  EXPECT_EQ(small.back(), "," + row + "]");
  // Larger parts stop at the first row or message past their size.
  std::string whole;
  write_display_messages_json(&whole, list);
  // With a 700-byte minimum, no part may grow to half the list, so a message this large is split
  // by rows rather than written whole.
  for (const std::string& part : parts_of(list, 700, JsonForm::kWhole)) {
    EXPECT_LT(part.size(), whole.size() / 2);
  }
}

}  // namespace
}  // namespace skrivo::parser
