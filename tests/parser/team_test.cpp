// tests/parser/team_test.cpp
#include "parser/team.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/team_helpers.h"

namespace skrivo::parser {
namespace {

using nlohmann::json;

// One row of the lead's agent turn: a tool call or a spawn (Subagent row).
struct Call {
  // ToolCall marks a plain tool call, while Subagent marks a spawn row.
  ItemType type;
  const char* tool;
  // The text goes through json::parse, so it must be valid JSON or building the item throws.
  const char* input;  // JSON text; nullptr: no input
};

Call tool(const char* name, const char* input) { return {ItemType::ToolCall, name, input}; }
// Every spawn row carries the tool name "Agent".
Call spawn(const char* input) { return {ItemType::Subagent, "Agent", input}; }

ChunkItem item_of(const Call& call) {
  ChunkItem item;
  item.item_type = call.type;
  item.set(ItemText::kToolName, call.tool);
  if (call.input != nullptr) item.set_payload(ItemPayload::kToolInput, json::parse(call.input));
  // A call with its result, so that it leaves nothing open.
  item.set(ItemText::kToolResult, "ok");
  return item;
}

// One agent turn: the calls in order, then a closing Output item with the text "done".
Chunk ai_chunk(const std::vector<Call>& calls) {
  Chunk chunk = new_chunk();
  chunk.kind = ChunkKind::Ai;
  for (const Call& call : calls) chunk.items.push_back(item_of(call));
  ChunkItem done;
  done.item_type = ItemType::Output;
  done.set(ItemText::kText, "done");
  chunk.items.push_back(done);
  return chunk;
}

// id takes the form "name@team". The updates are replayed as that teammate's own TaskUpdate calls.
struct Teammate {
  const char* id;
  const char* color;
  // at_work adds an unanswered prompt. In the cases below, a teammate with at_work set shows up as
  // true under member_ongoing.
  std::vector<const char*> updates;  // "TaskUpdate" inputs
  bool at_work;
};

// Builds one agent chunk from the teammate's updates, then adds the waiting prompt if at_work is
// set.
SubagentProcess process_of(const Teammate& t) {
  SubagentProcess p;
  p.id = t.id;
  p.team_color = t.color;
  std::vector<Call> calls;
  for (const char* update : t.updates) calls.push_back(tool("TaskUpdate", update));
  p.chunks.push_back(ai_chunk(calls));
  if (t.at_work) {
    // A prompt the teammate has not answered yet.
    Chunk prompt = new_chunk();
    prompt.text = "next";
    p.chunks.push_back(prompt);
  }
  return p;
}

struct TeamCase {
  const char* name;
  std::vector<Call> lead;
  std::vector<Teammate> teammates;
  // want is compared as exact text, so key order and the lack of spaces matter.
  const char* want;  // teams_json of the result
};

// Rules the cases pin down. Only calls after a TeamCreate count, and a TeamDelete closes the team
// for all later calls. Task ids restart at "1" in each team. Lead updates go to the newest open
// team. A teammate "m@t" reaches the first team named t for membership and its own updates, while
// colour and at-work reach every team of that name. Only spawns with a non-empty string name for a
// known team add members, once each and in spawn order. Fields that are missing or are not strings
// are ignored. A teammate's update with no owner claims a task that is still unowned.
const TeamCase kTeamCases[] = {
    {"no team calls, whatever the teammates",
     {spawn(R"({"name":"a","team_name":"t"})"), tool("Read", "{}")},
     {{"a@t", "blue", {R"({"taskId":"1","status":"done"})"}, true}},
     "[]"},
    {"task calls before the first team are ignored and do not count",
     {tool("TaskCreate", R"({"subject":"early"})"), tool("TaskUpdate", R"({"taskId":"1"})"),
      tool("TeamDelete", "{}"), tool("TeamCreate", R"({"team_name":"t","description":"d"})"),
      tool("TaskCreate", R"({"subject":"s"})")},
     {},
     R"([{"name":"t","description":"d","tasks":[{"id":"1","subject":"s","status":"pending",)"
     R"("owner":""}],"members":[],"member_colors":{},"member_ongoing":{},"deleted":false}])"},
    {"calls after a delete belong to no team",
     {tool("TeamCreate", R"({"team_name":"t"})"), tool("TaskCreate", R"({"subject":"x"})"),
      tool("TeamDelete", "{}"), tool("TaskCreate", R"({"subject":"y"})"),
      tool("TaskUpdate", R"({"taskId":"1","status":"done"})"), tool("TeamDelete", "{}")},
     {},
     R"([{"name":"t","description":"","tasks":[{"id":"1","subject":"x","status":"pending",)"
     R"("owner":""}],"members":[],"member_colors":{},"member_ongoing":{},"deleted":true}])"},
    {"a second team restarts ids and takes the updates",
     {tool("TeamCreate", R"({"team_name":"a"})"), tool("TaskCreate", R"({"subject":"a1"})"),
      tool("TeamCreate", R"({"team_name":"b"})"), tool("TaskCreate", R"({"subject":"b1"})"),
      tool("TaskUpdate", R"({"taskId":"1","status":"done","owner":"o","subject":"s"})")},
     {},
     R"([{"name":"a","description":"","tasks":[{"id":"1","subject":"a1","status":"pending",)"
     R"("owner":""}],"members":[],"member_colors":{},"member_ongoing":{},"deleted":false},)"
     R"({"name":"b","description":"","tasks":[{"id":"1","subject":"s","status":"done",)"
     R"("owner":"o"}],"members":[],"member_colors":{},"member_ongoing":{},"deleted":false}])"},
    {"two teams of one name: members and teammate updates to the first, colours to both",
     {tool("TeamCreate", R"({"team_name":"t","description":"one"})"),
      tool("TaskCreate", R"({"subject":"s1"})"),
      tool("TeamCreate", R"({"team_name":"t","description":"two"})"),
      tool("TaskCreate", R"({"subject":"s2"})"), spawn(R"({"name":"m","team_name":"t"})")},
     {{"m@t", "blue", {R"({"taskId":"1","status":"in_progress"})"}, true}},
     R"([{"name":"t","description":"one","tasks":[{"id":"1","subject":"s1",)"
     R"("status":"in_progress","owner":"m"}],"members":["m"],"member_colors":{"m":"blue"},)"
     R"("member_ongoing":{"m":true},"deleted":false},)"
     R"({"name":"t","description":"two","tasks":[{"id":"1","subject":"s2","status":"pending",)"
     R"("owner":""}],"members":[],"member_colors":{"m":"blue"},"member_ongoing":{"m":true},)"
     R"("deleted":false}])"},
    {"spawns: unknown team, repeats, empty names and non-spawn rows add nobody",
     {tool("TeamCreate", R"({"team_name":"t"})"), spawn(R"({"name":"x","team_name":"nope"})"),
      spawn(R"({"name":"b","team_name":"t"})"), spawn(R"({"name":"b","team_name":"t"})"),
      spawn(R"({"name":"","team_name":"t"})"), spawn(R"({"name":7,"team_name":"t"})"),
      spawn(R"({"team_name":"t"})"), tool("SendMessage", R"({"name":"c","team_name":"t"})"),
      spawn(R"({"name":"a","team_name":"t"})")},
     {},
     R"([{"name":"t","description":"","tasks":[],"members":["b","a"],"member_colors":{},)"
     R"("member_ongoing":{},"deleted":false}])"},
    {"updates without usable fields change nothing; a teammate claims an unowned task",
     {tool("TeamCreate", R"({"team_name":"t"})"), tool("TaskCreate", R"({"subject":"s"})"),
      tool("TaskCreate", R"({"subject":"s2"})"), tool("TaskCreate", R"({"subject":"s3"})"),
      tool("TaskUpdate", R"({"taskId":"1","status":"","owner":5,"subject":null})"),
      tool("TaskUpdate", R"({"taskId":1,"status":"done"})"),
      tool("TaskUpdate", R"({"taskId":"3","owner":"lead"})")},
     {{"w@t", "", {R"({"taskId":"1"})", R"({"taskId":"2","owner":"","status":7})"}, false},
      {"v@t", "", {R"({"taskId":"1","status":"done"})", R"({"taskId":"3"})"}, false}},
     R"([{"name":"t","description":"","tasks":[)"
     R"({"id":"1","subject":"s","status":"done","owner":"w"},)"
     R"({"id":"2","subject":"s2","status":"pending","owner":"w"},)"
     R"({"id":"3","subject":"s3","status":"pending","owner":"lead"}],)"
     R"("members":[],"member_colors":{},"member_ongoing":{},"deleted":false}])"},
    {"inputs that are no object read as empty texts",
     {tool("TeamCreate", R"("t")"), tool("TaskCreate", "[1]"), tool("TaskCreate", nullptr)},
     {},
     R"([{"name":"","description":"","tasks":[{"id":"1","subject":"","status":"pending",)"
     R"("owner":""},{"id":"2","subject":"","status":"pending","owner":""}],"members":[],)"
     R"("member_colors":{},"member_ongoing":{},"deleted":false}])"},
    {"a deleted team still takes teammate updates; plain subagents take part in nothing",
     {tool("TeamCreate", R"({"team_name":"t"})"), tool("TaskCreate", R"({"subject":"s"})"),
      tool("TeamDelete", "{}")},
     {{"plain", "red", {R"({"taskId":"1","status":"x"})"}, true},
      {"u@t", "green", {R"({"taskId":"1","subject":"new","owner":"o"})"}, false},
      {"u@t", "", {}, true},
      {"z@other", "pink", {}, true}},
     R"([{"name":"t","description":"","tasks":[{"id":"1","subject":"new","status":"pending",)"
     R"("owner":"o"}],"members":[],"member_colors":{"u":"green"},"member_ongoing":{"u":true},)"
     R"("deleted":true}])"},
    {"a later colour of the same teammate wins; a second @ stays in the team",
     {tool("TeamCreate", R"({"team_name":"t@x"})")},
     {{"m@t@x", "blue", {}, false}, {"m@t@x", "red", {}, false}},
     R"([{"name":"t@x","description":"","tasks":[],"members":[],"member_colors":{"m":"red"},)"
     R"("member_ongoing":{},"deleted":false}])"},
};

TEST(BuildTeams, ReplaysLeadAndTeammateCalls) {
  for (const TeamCase& c : kTeamCases) {
    SCOPED_TRACE(c.name);
    std::vector<SubagentProcess> processes;
    for (const Teammate& t : c.teammates) processes.push_back(process_of(t));
    // All lead calls go in one agent chunk; the teammates follow as separate processes.
    const std::vector<TeamInfo> teams = build_teams({ai_chunk(c.lead)}, processes);
    EXPECT_EQ(teams_json(teams), c.want);
  }
}

TEST(BuildTeams, LooksOnlyAtAgentChunks) {
  // The kind is changed after building, so this chunk differs from the others in nothing but being
  // a User chunk.
  Chunk prompt = ai_chunk({tool("TeamCreate", R"({"team_name":"hidden"})")});
  prompt.kind = ChunkKind::User;
  // The team opened in one agent turn stays open in the next, so "later turn" lands in t.
  const std::vector<TeamInfo> teams =
      build_teams({prompt, ai_chunk({tool("TeamCreate", R"({"team_name":"t"})")}),
                   ai_chunk({tool("TaskCreate", R"({"subject":"later turn"})")})},
                  {});
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0].name, "t");
  ASSERT_EQ(teams[0].tasks.size(), 1u);
  EXPECT_EQ(teams[0].tasks[0].subject, "later turn");
}

// The quote is escaped and é passes through as raw UTF-8. members keep their stored order, but
// member_colors come out sorted by key ("a" before "b") even though "b" was given first. An empty
// list gives "[]".
TEST(TeamsJson, EscapesTextsAndKeepsKeyOrder) {
  TeamInfo team;
  team.name = "q\"t\u00e9";
  team.members = {"a", "b"};
  team.member_colors = {{"b", "red"}, {"a", "blue"}};
  team.member_ongoing = {{"a", true}};
  EXPECT_EQ(teams_json({team}),
            "[{\"name\":\"q\\\"t\u00e9\",\"description\":\"\",\"tasks\":[],"
            "\"members\":[\"a\",\"b\"],\"member_colors\":{\"a\":\"blue\",\"b\":\"red\"},"
            "\"member_ongoing\":{\"a\":true},\"deleted\":false}]");
  EXPECT_EQ(teams_json({}), "[]");
}

// A text comes back only when the value is an object and the key holds a string. Every other case,
// including an absent optional, gives "", so an empty result cannot tell a missing key from an
// empty value.
TEST(JsonStringField, ReadsOnlyStringMembersOfObjects) {
  const json object = json::parse(R"({"k":"v","n":1,"z":null,"e":""})");
  EXPECT_EQ(json_string_field(object, "k"), "v");
  EXPECT_EQ(json_string_field(object, "n"), "");
  EXPECT_EQ(json_string_field(object, "z"), "");
  EXPECT_EQ(json_string_field(object, "e"), "");
  EXPECT_EQ(json_string_field(object, "missing"), "");
  EXPECT_EQ(json_string_field(json::parse(R"(["k","v"])"), "k"), "");
  EXPECT_EQ(json_string_field(json("k"), "k"), "");
  EXPECT_EQ(json_string_field(std::optional<json>(), "k"), "");

  // Gives "team_name" together with the requested field, read by the same rules, and two empty
  // texts when there is no input.
  EXPECT_EQ(team_name_and_field(json::parse(R"({"team_name":"t","name":"n"})"), "name"),
            std::make_pair(std::string("t"), std::string("n")));
  EXPECT_EQ(team_name_and_field(std::nullopt, "name"),
            std::make_pair(std::string(), std::string()));
}

// Splits at the first '@', so later '@' signs stay in the team. Without an '@' both parts are
// empty: "plain" does not become a name.
TEST(SplitAgentTeam, SplitsAtTheFirstAt) {
  struct Case {
    const char* text;
    const char* name;
    const char* team;
  };
  const Case cases[] = {
      {"alice@red", "alice", "red"},
      {"a@b@c", "a", "b@c"},
      {"plain", "", ""},
      {"@t", "", "t"},
      {"n@", "n", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [name, team] = split_agent_team(c.text);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(team, c.team);
  }
}

}  // namespace
}  // namespace skrivo::parser
