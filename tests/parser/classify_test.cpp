/*
 * Tests how transcript entries are classified and how their content blocks are read. The table
 * test adds one timestamp to each transcript line, runs it through parse_entry_line and
 * classify_entry, and turns the result into a one-line string with the describe helpers, which is
 * then compared with the row's expected text. Separate tests cover read_assistant_blocks turning
 * JSON text in tool inputs into JSON, and collect_text_parts. The fixture tests cover
 * read_tool_result_block, including persisted-output notes. Such a note is replaced by a file's
 * contents only when that file is a readable UTF-8 file inside the agent's folders and fits a
 * SavedOutputs byte budget shared across entries.
 */
#include "parser/classify.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/classify_helpers.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

using nlohmann::json;

// Gives "1" or "0", so the expected strings stay short, as in "error=1" or "recap=0".
std::string flag(bool b) { return b ? "1" : "0"; }

// Writes the block type and then name=value pairs in parentheses, separated by ';'. For example, a
// tool_use block with id t1, name Read and an input gives tool_use(id=t1;name=Read;input={...}). A
// block with no set fields gives "thinking()", and one with an empty type gives "()".
std::string describe(const ContentBlock& block) {
  std::string out = std::string(block.block_type) + "(";
  // Empty values are skipped, so an absent field and an empty one print the same. A ';' goes in
  // only when out no longer ends with '(', which means some field has already been written.
  const auto field = [&](const char* name, std::string_view value) {
    if (value.empty()) return;
    if (out.back() != '(') out += ';';
    out += name;
    out += '=';
    out += value;
  };
  // Every field except the text comes from details(). The order below is the order the fields
  // appear in the expected strings.
  const BlockDetails& b = block.details();
  field("text", block.text);
  field("id", b.id);
  field("name", b.name);
  field("result", b.result);
  field("teammate", b.teammate_id);
  field("color", b.color);
  // Hook origin fields show only when the block has a hook. Its metadata is written as compact
  // JSON.
  if (b.hook) {
    field("source", b.hook->source_agent_name);
    field("requester", b.hook->requesting_agent_uuid);
    // nlohmann's default json keeps object keys sorted, so dump() prints {"a":1,"b":2} whatever
    // the input order was. The table rows depend on this.
    if (b.hook->metadata) field("metadata", b.hook->metadata->dump());
  }
  if (b.input) field("input", b.input->dump());
  if (b.result_json) field("json", b.result_json->dump());
  // An error flag shows only when it is true, so a block that is not an error adds nothing for it.
  if (b.is_error) field("error", "1");
  return out + ")";
}

// One line per item with every field but the time, so a table row shows the
// whole expected item.
std::string describe(const std::optional<ClassifiedItem>& item) {
  // An empty optional prints as "nothing", which is the expected text for every entry the
  // classifier drops.
  if (!item) return "nothing";
  // Has one overload for each alternative of the item variant. std::visit does not compile if any
  // alternative the variant can hold has no matching overload here.
  struct Describe {
    std::string operator()(const UserPrompt& p) const {
      return "Prompt mode=" + p.permission_mode + " text=" + p.text;
    }
    // The agent message is stored boxed and is dereferenced before reading. Tokens print as
    // input/output/cache read/cache creation. Every tool use and block is followed by a comma, so
    // an empty list prints "[]" and a single entry prints "[x,]".
    std::string operator()(const Boxed<AgentMessage>& boxed) const {
      const AgentMessage& m = *boxed;
      std::string out = "Agent result=" + flag(m.is_tool_result) + " model=" + m.model +
                        " stop=" + m.stop_reason + " thinking=" + std::to_string(m.thinking_count) +
                        " tokens=" + std::to_string(m.input_tokens) + "/" +
                        std::to_string(m.output_tokens) + "/" + std::to_string(m.cache_read_tokens) +
                        "/" + std::to_string(m.cache_creation_tokens) + " uses=[";
      for (const ToolUseRef& use : m.tool_uses) out += use.id + ":" + use.name + ",";
      out += "] blocks=[";
      for (const ContentBlock& block : m.blocks) out += describe(block) + ",";
      return out + "] text=" + m.text;
    }
    std::string operator()(const Notice& n) const {
      return "Notice error=" + flag(n.is_error) + " text=" + n.text;
    }
    std::string operator()(const TeammateMessage& t) const {
      return "Teammate id=" + std::string(t.teammate_id) + " color=" + std::string(t.color) +
             " text=" + t.text;
    }
    std::string operator()(const Summary& s) const {
      return "Summary recap=" + flag(s.is_recap) + " text=" + s.text;
    }
    // With no origin, the source and requester print empty and the metadata prints "-". This is
    // the same output as an origin with empty names and no metadata, so these rows cannot tell the
    // two apart.
    std::string operator()(const HookEvent& h) const {
      return "Hook event=" + std::string(h.hook_event) + " name=" + std::string(h.hook_name) +
             " command=" + h.hook_command +
             (h.origin ? " source=" + h.origin->source_agent_name +
                             " requester=" + h.origin->requesting_agent_uuid + " metadata=" +
                             (h.origin->metadata ? h.origin->metadata->dump() : "-")
                       : " source= requester= metadata=-");
    }
  };
  // Passes the held alternative to the matching Describe overload.
  return std::visit(Describe{}, *item);
}

// One row of the table: a name used for SCOPED_TRACE, a transcript line, and the full describe
// output expected for it.
struct ClassifyCase {
  const char* name;
  const char* line;  // a transcript line without its timestamp
  const char* expected;
};

// Rows marked "order:" would come out differently if the rules ran in
// another order.
const ClassifyCase kClassifyCases[] = {
    // Sidechain entries.
    {"sidechain prompt",
     R"({"type":"user","uuid":"u","isSidechain":true,"message":{"role":"user","content":"hello"}})",
     "nothing"},
    {"order: sidechain summary", R"({"type":"summary","leafUuid":"l","summary":"s","isSidechain":true})",
     "nothing"},

    // Progress.
    {"progress denial",
     R"({"type":"progress","uuid":"u","data":{"type":"permission-denial","toolName":"Bash"}})",
     R"(Notice error=0 text=Auto-mode denial: tool "Bash" not allowed)"},
    {"order: progress denial with a hookEvent",
     R"({"type":"progress","uuid":"u","data":{"type":"automode_denial","reason":" r ","hookEvent":"X"}})",
     "Notice error=0 text=Auto-mode denial: r"},
    {"progress hook_progress without hookEvent",
     R"({"type":"progress","uuid":"u","data":{"type":"hook_progress","hookName":"n"},"sourceAgentName":"agent","requestingAgentUuid":"req"})",
     "Hook event= name=n command= source=agent requester=req metadata=-"},
    {"progress with a hookEvent of another type",
     R"({"type":"progress","uuid":"u","data":{"hookEvent":5,"command":"ls -la","hookSpecificOutput":{"b":2,"a":1}}})",
     R"(Hook event= name= command=ls -la source= requester= metadata={"a":1,"b":2})"},
    {"progress hook command object with a preview",
     R"({"type":"progress","uuid":"u","data":{"type":"hook_progress","hookEvent":"PostToolUse","command":{"path":"/nonexistent/skrivo/x","preview":"pv"}}})",
     "Hook event=PostToolUse name= command=pv source= requester= metadata=-"},
    {"other progress", R"({"type":"progress","uuid":"u","data":{"type":"bash_progress"}})", "nothing"},
    {"progress without data",
     R"({"type":"progress","uuid":"u","message":{"role":"user","content":"x"}})", "nothing"},

    // System entries.
    {"order: stop hook summary before the entry's hookEvent",
     R"({"type":"system","uuid":"u","subtype":"stop_hook_summary","hookCount":2,"hookInfos":[{"command":"lint.sh"}],"hookEvent":"PreToolUse","hookName":"x","sourceAgentName":"a","hookSpecificOutput":{"k":"v"}})",
     R"(Hook event=Stop name=lint.sh command= source= requester= metadata={"k":"v"})"},
    {"stop hook summary whose first info is no object",
     R"({"type":"system","uuid":"u","subtype":"stop_hook_summary","hookCount":1,"hookInfos":["lint.sh",{"command":"b"}]})",
     "Hook event=Stop name= command= source= requester= metadata=-"},
    {"stop hook summary without hooks",
     R"({"type":"system","uuid":"u","subtype":"stop_hook_summary","hookCount":0,"hookInfos":[{"command":"lint.sh"}]})",
     "nothing"},
    {"stop hook summary without hooks but with an event",
     R"({"type":"system","uuid":"u","subtype":"stop_hook_summary","hookCount":0,"hookEvent":"SubagentStop","hookName":"h","requestingAgentUuid":"r"})",
     "Hook event=SubagentStop name=h command= source= requester=r metadata=-"},
    {"system hook_progress",
     R"({"type":"system","uuid":"u","subtype":"hook_progress","hookName":"h","hookSpecificOutput":[1]})",
     "Hook event= name=h command= source= requester= metadata=[1]"},
    {"order: recap before the entry's hookEvent",
     R"({"type":"system","uuid":"u","subtype":"away_summary","content":"while you were away","hookEvent":"X"})",
     "Summary recap=1 text=while you were away"},
    {"informational with a hookEvent",
     R"({"type":"system","uuid":"u","subtype":"informational","hookEvent":"PreCompact"})",
     "Hook event=PreCompact name= command= source= requester= metadata=-"},
    {"informational without a hookEvent",
     R"({"type":"system","uuid":"u","subtype":"informational","message":{"role":"user","content":"x"}})",
     "nothing"},

    // Attachments.
    {"attachment with a blank blocking error",
     R"({"type":"attachment","uuid":"u","attachment":{"hookEvent":"PreToolUse","hookName":"guard","blockingError":{"blockingError":"  "},"stderr":"denied\n","sourceAgentName":"a","requestingAgentUuid":"r"}})",
     R"(Hook event=PreToolUse name=guard command=denied source=a requester=r metadata={"blockingError":{"blockingError":"  "},"hookEvent":"PreToolUse","hookName":"guard","requestingAgentUuid":"r","sourceAgentName":"a","stderr":"denied\n"})"},
    {"attachment blocking error wins over stderr",
     R"({"type":"attachment","uuid":"u","attachment":{"hookEvent":"Stop","blockingError":{"blockingError":" stop it \n"},"stderr":"x"}})",
     R"(Hook event=Stop name= command=stop it source= requester= metadata={"blockingError":{"blockingError":" stop it \n"},"hookEvent":"Stop","stderr":"x"})"},
    {"attachment blocking error that is no object",
     R"({"type":"attachment","uuid":"u","attachment":{"hookEvent":"Stop","blockingError":"nope"}})",
     R"(Hook event=Stop name= command= source= requester= metadata={"blockingError":"nope","hookEvent":"Stop"})"},
    {"attachment with an empty hookEvent and no role",
     R"({"type":"attachment","uuid":"u","attachment":{"hookEvent":""}})", "nothing"},
    {"order: attachment that is no hook goes on to the message rules",
     R"({"type":"attachment","uuid":"u","attachment":{"hookEvent":""},"message":{"role":"user","content":"hi"}})",
     "Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[text(text=hi),] text=hi"},

    // Bookkeeping and summaries.
    {"order: bookkeeping with a message role",
     R"({"type":"file-history-snapshot","uuid":"u","message":{"role":"user","content":"x"}})",
     "nothing"},
    {"summary entry", R"({"type":"summary","leafUuid":"l","summary":" The sum "})",
     "Summary recap=0 text= The sum "},
    {"synthetic agent message",
     R"({"type":"assistant","uuid":"u","message":{"role":"assistant","model":"<synthetic>","content":[{"type":"text","text":"x"}]}})",
     "nothing"},

    // Dropped user text.
    {"order: caveat wrapper",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<local-command-caveat>Caveat</local-command-caveat>"}})",
     "nothing"},
    {"two reminders around text",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<system-reminder>a</system-reminder> hi <system-reminder>b</system-reminder>"}})",
     "nothing"},
    {"reminder after text",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"hi <system-reminder>b</system-reminder>"}})",
     "Prompt mode= text=hi"},
    {"order: empty local command output",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"  <local-command-stdout></local-command-stdout>\n"}})",
     "nothing"},
    {"interruption text",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"[Request interrupted by user for tool use]"}})",
     "nothing"},
    {"interruption block",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":[{"type":"text","text":"[Request interrupted by user]"}]}})",
     "nothing"},

    // Meta user entries.
    {"meta stop hook feedback",
     R"({"type":"user","uuid":"u","isMeta":true,"message":{"role":"user","content":"Stop hook feedback:\n[~/check.sh]: tests failed"}})",
     "Hook event=Stop name=~/check.sh command=tests failed source= requester= metadata=-"},
    {"order: meta prompt-like text",
     R"({"type":"user","uuid":"u","isMeta":true,"message":{"role":"user","content":"hello"}})",
     "nothing"},
    {"order: meta teammate message",
     R"({"type":"user","uuid":"u","isMeta":true,"message":{"role":"user","content":"<teammate-message teammate_id=\"w1\">hi</teammate-message>"}})",
     "nothing"},

    // Other user entries.
    {"teammate protocol message",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<teammate-message teammate_id=\"w1\">\n{\"type\": \"idle_notification\"}\n</teammate-message>"}})",
     "nothing"},
    {"teammate message",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<teammate-message teammate_id=\"w1\" color=\"blue\" summary=\"s\">\nPlease <b>review</b>\n</teammate-message>"}})",
     "Teammate id=w1 color=blue text=Please <b>review</b>"},
    {"teammate message without a colour",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":" <teammate-message teammate_id=\"w 2\">ok</teammate-message>"}})",
     "Teammate id=w 2 color= text=ok"},
    {"local command stderr",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<local-command-stderr>boom</local-command-stderr>"}})",
     "Notice error=0 text=boom"},
    {"shell stdout wins over stderr",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<bash-stdout></bash-stdout><bash-stderr>err</bash-stderr>"}})",
     "Notice error=1 text="},
    {"shell stderr of blanks",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<bash-stdout>out</bash-stdout><bash-stderr> \n</bash-stderr>"}})",
     "Notice error=0 text=out"},
    {"task status in capitals",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<task-notification><status>FAILED</status><summary>Build</summary></task-notification>"}})",
     "Notice error=0 text=Build"},
    {"task failed with blanks around the status",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<task-notification>\n<status>\n failed \n</status>\n</task-notification>"}})",
     "Notice error=1 text=failed"},
    {"tool loaded",
     R"({"type":"user","uuid":"u","toolUseResult":{"matches":["Read",1,"Edit"]},"message":{"role":"user","content":"Tool loaded."}})",
     "Notice error=0 text=Loaded: Read, Edit"},
    {"tool loaded without matches",
     R"({"type":"user","uuid":"u","toolUseResult":{"x":1},"message":{"role":"user","content":"Tool loaded."}})",
     "Prompt mode= text=Tool loaded."},
    {"order: tool loaded before compact summary",
     R"({"type":"user","uuid":"u","isCompactSummary":true,"toolUseResult":{"matches":["Read"]},"message":{"role":"user","content":"Tool loaded."}})",
     "Notice error=0 text=Loaded: Read"},
    {"order: task notification before compact summary",
     R"({"type":"user","uuid":"u","isCompactSummary":true,"message":{"role":"user","content":"<task-notification><summary>S</summary></task-notification>"}})",
     "Notice error=0 text=S"},
    {"order: compact summary before prompt",
     R"({"type":"user","uuid":"u","isCompactSummary":true,"permissionMode":"plan","message":{"role":"user","content":"Continued <command-name>/x</command-name>"}})",
     "Summary recap=0 text=Continued"},
    {"slash command prompt",
     R"({"type":"user","uuid":"u","permissionMode":"plan","message":{"role":"user","content":"<command-message>init</command-message>\n<command-name>/init</command-name>\n<command-args> src </command-args>"}})",
     "Prompt mode=plan text=/init src"},
    {"shell input prompt",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<bash-input>ls</bash-input>"}})",
     "Prompt mode= text=ls"},
    {"order: text beside a tool result is a prompt",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":[{"type":"text","text":"look"},{"type":"tool_result","tool_use_id":"t","content":"x"}]}})",
     "Prompt mode= text=look"},
    {"image prompt",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t"},{"type":"image"}]}})",
     "Prompt mode= text=[Image attached]"},
    {"tool results only",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"},{"type":"tool_result","tool_use_id":"t2","is_error":true,"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}]}})",
     R"(Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[tool_result(id=t1;result=ok),tool_result(id=t2;result=a)"
     "\n"
     R"(b;json=[{"text":"a","type":"text"},{"type":"image"},{"text":"b","type":"text"}];error=1),] text=)"},
    {"blank string content",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":" \n "}})",
     "Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[text(text= \n ),] text= \n "},
    {"order: wrapped text that no prompt rule takes",
     R"({"type":"user","uuid":"u","message":{"role":"user","content":"<system-reminder>a</system-reminder> hi"}})",
     "Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[text(text=<system-reminder>a</system-reminder> hi),] text=<system-reminder>a</system-reminder> hi"},
    {"user entry without a role",
     R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","tool_use_id":"t"}]}})",
     "nothing"},

    // Agent messages.
    {"agent string content",
     R"({"type":"assistant","uuid":"u","message":{"role":"assistant","model":"m1","content":"Done."}})",
     "Agent result=0 model=m1 stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[] text=Done."},
    {"agent empty content",
     R"({"type":"assistant","uuid":"u","message":{"role":"assistant","model":"m1","content":[]}})",
     "nothing"},
    {"agent without content",
     R"({"type":"assistant","uuid":"u","message":{"role":"assistant","model":"m1"}})", "nothing"},
    {"agent without a role",
     R"({"type":"assistant","uuid":"u","message":{"content":"hi<command-name>/x</command-name>"}})",
     "Agent result=0 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[] text=hi"},
    {"agent blocks",
     R"({"type":"assistant","uuid":"u","message":{"role":"assistant","model":"m2","stop_reason":"tool_use",)"
     R"("usage":{"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,"cache_creation_input_tokens":5,"cache_creation":{"input_tokens":7}},)"
     R"("content":[{"type":"thinking","thinking":"hmm"},{"type":"thinking"},{"type":"text","text":"Let me look."},)"
     R"({"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a"}},{"type":"tool_use","id":"","name":"Bash","input":{}},)"
     R"({"type":"tool_use","id":"t3","name":"Glob"},{"type":"server_tool_use","text":"st"},"str",{"type":5,"text":"n"}]}})",
     "Agent result=0 model=m2 stop=tool_use thinking=2 tokens=10/20/30/7 uses=[t1:Read,t3:Glob,] "
     "blocks=[thinking(text=hmm),thinking(),text(text=Let me look.),"
     R"(tool_use(id=t1;name=Read;input={"file_path":"/a"}),tool_use(name=Bash;input={}),tool_use(id=t3;name=Glob),)"
     "server_tool_use(text=st),(),(text=n),] text=Let me look."},
    {"agent cache creation without its detail",
     R"({"type":"assistant","uuid":"u","message":{"role":"assistant","content":"x","usage":{"cache_creation_input_tokens":9}}})",
     "Agent result=0 model= stop= thinking=0 tokens=0/0/0/9 uses=[] blocks=[] text=x"},

    // Denials and the rest.
    {"denial entry",
     R"({"type":"permission_denial","uuid":"u","reason":"too risky","toolName":"Bash"})",
     "Notice error=0 text=Auto-mode denial: tool \"Bash\" \u2014 too risky"},
    {"order: denial entry with a role",
     R"({"type":"auto-mode-denial","uuid":"u","message":{"role":"user","content":"c"}})",
     "Notice error=0 text=Auto-mode denial (no details)"},
    {"automode_denial is no denial entry",
     R"({"type":"automode_denial","uuid":"u","reason":"r","message":{"role":"user","content":"c"}})",
     "Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[text(text=c),] text=c"},
    {"automode_denial without a role", R"({"type":"automode_denial","uuid":"u","reason":"r"})",
     "nothing"},
    {"unknown type with a role",
     R"({"type":"mystery","uuid":"u","message":{"role":"user","content":[{"type":"text","text":"a"}]}})",
     "Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] blocks=[text(text=a),] text=a"},
    {"tool results from the first one on",
     R"({"type":"mystery","uuid":"u","message":{"role":"user","model":"m","content":[{"type":"text","text":"before"},)"
     R"({"type":"tool_result","tool_use_id":"t1","content":"ok"},{"type":"text","text":"mid"},{"type":"tool_result","tool_use_id":"t2"}]}})",
     "Agent result=1 model= stop= thinking=0 tokens=0/0/0/0 uses=[] "
     "blocks=[tool_result(id=t1;result=ok),tool_result(id=t2),] text=before\nmid"},
};

// Runs every table row twice: once classifying a const entry, then classifying the same entry
// moved in. Both must give the same description. Whenever an item comes out, its time must also be
// the entry's time converted to UTC.
TEST(ClassifyEntry, AppliesTheRulesInOrder) {
  // 10:00 at +02:00: every item carries the entry's time in UTC.
  const UtcTime expected_time = *utc_from_civil(2025, 3, 1, 8, 0, 0, 0);
  // The rows run in table order under one test, and each failure is labelled by the row's name.
  for (const ClassifyCase& c : kClassifyCases) {
    SCOPED_TRACE(c.name);
    std::string line = c.line;
    // Inserting at index 1 puts the timestamp right after the opening '{'. Every row must
    // therefore begin with '{' and have at least one member after it, or the trailing comma would
    // make the JSON invalid.
    line.insert(1, R"("timestamp":"2025-03-01T10:00:00+02:00",)");
    // The ASSERT below ends the whole test at the first row that does not parse, not just that
    // row.
    std::optional<Entry> entry = parse_entry_line(line);
    ASSERT_TRUE(entry.has_value()) << line;
    const std::optional<ClassifiedItem> item = classify_entry(*entry);
    EXPECT_EQ(describe(item), c.expected);
    // Only a non-empty result has a timestamp to check. 10:00 at +02:00 must come out as 08:00
    // UTC.
    if (item) {
      EXPECT_EQ(item_timestamp(*item), expected_time);
    }
    // Taking the entry apart gives the same item.
    EXPECT_EQ(describe(classify_entry(std::move(*entry))), c.expected);
  }
}

// "yesterday" cannot be parsed as a time, but the line is still accepted. The item must then get
// the current time, which is checked as lying between two utc_now readings taken before and after
// classify_entry. The inclusive bounds allow for equal clock readings.
TEST(ClassifyEntry, MissingTimeIsTheTimeOfClassifying) {
  const std::optional<Entry> entry =
      parse_entry_line(R"({"type":"summary","leafUuid":"l","summary":"s","timestamp":"yesterday"})");
  ASSERT_TRUE(entry.has_value());
  const UtcTime before = utc_now();
  const std::optional<ClassifiedItem> item = classify_entry(*entry);
  const UtcTime after = utc_now();
  ASSERT_TRUE(item.has_value());
  EXPECT_GE(item_timestamp(*item), before);
  EXPECT_LE(item_timestamp(*item), after);
}

// Only string values of the input's top-level members are changed. They are replaced by parsed
// JSON when the string, after trimming surrounding white space, is a complete object or array with
// nothing after it. Nested members, scalars, broken text and inputs that are not objects stay as
// they are.
TEST(ReadAssistantBlocks, ReadsJsonTextInTopLevelToolInputs) {
  // 127 '[' followed by 127 ']' is nesting of depth 127, the deepest that is still parsed. One
  // more level, in too_deep, leaves the string unchanged.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  struct Case {
    const char* name;
    json input;
    json expected;
  };
  const Case cases[] = {
      {"object text and bracketed label",
       {{"items", "[{\"id\": 1}]"}, {"label", "[x]"}},
       {{"items", json::array({{{"id", 1}}})}, {"label", "[x]"}}},
      {"white space around", {{"a", " \n{\"b\": true} \t"}}, {{"a", {{"b", true}}}}},
      {"not an object or array", {{"a", "  1"}, {"b", "\"{\""}, {"c", "{"}}, {{"a", "  1"}, {"b", "\"{\""}, {"c", "{"}}},
      {"trailing text", {{"a", "[1] x"}}, {{"a", "[1] x"}}},
      {"only top-level members", {{"a", {{"b", "[1]"}}}}, {{"a", {{"b", "[1]"}}}}},
      {"nesting at the limit", {{"a", deep_ok}}, {{"a", json::parse(deep_ok)}}},
      {"nesting past the limit", {{"a", too_deep}}, {{"a", too_deep}}},
      {"input that is no object", "[1]", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each input goes in a one-element content array as a tool_use block. The size check below
    // shows that the block is kept even when the input does not change.
    const json content = json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", "Edit"},
                                       {"input", c.input}}});
    const AssistantBlocks blocks = read_assistant_blocks(content);
    ASSERT_EQ(blocks.blocks.size(), 1u);
    ASSERT_TRUE(blocks.blocks[0].details().input.has_value());
    EXPECT_EQ(*blocks.blocks[0].details().input, c.expected);
  }
  // Content that is not an array, whether an object or absent, gives no blocks at all.
  EXPECT_TRUE(read_assistant_blocks(json::object()).blocks.empty());
  EXPECT_TRUE(read_assistant_blocks(std::nullopt).blocks.empty());
}

// Keeps only elements that are objects whose "text" is a non-empty string, whatever their "type"
// is. So {"type":"x","text":"b"} is kept, while the bare string "c", the number text and the empty
// text are dropped. Input that is not an array gives nothing.
TEST(CollectTextParts, KeepsNonEmptyStringTexts) {
  const json elements = json::parse(
      R"([1, {"text": ""}, {"text": "a"}, {"text": 2}, {"type": "x", "text": "b"}, "c", {"type": "text"}])");
  // The parts are string_views, so they borrow their characters. Here elements stays alive for as
  // long as the views are compared.
  const std::vector<std::string_view> parts = collect_text_parts(elements);
  EXPECT_EQ(parts, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(collect_text_parts(json::object({{"text", "a"}})).empty());
}

// The fixture sets CORVIN_PROJECTS_DIR to a fresh temporary folder and HOME to a folder below it.
// A second temporary folder is not under either one. Members are built in declaration order and
// destroyed in reverse, so dir_ exists before the variables point at it, and the variables are
// restored before it is removed.
class ReadToolResultBlockTest : public ::testing::Test {
 protected:
  // The note names the path on a line that ends in "\r\n". The "present" case still being read
  // shows that the path is taken without the trailing carriage return.
  static json persisted(const std::string& path) {
    return {{"type", "tool_result"},
            {"tool_use_id", "t"},
            {"content", "<persisted-output>\nOutput too large.\nFull output saved to: " + path +
                            "\r\n</persisted-output>"}};
  }

  // The result a user entry whose one block names `path` gets through `outputs`.
  static std::string result_of(SavedOutputs& outputs, const std::filesystem::path& path) {
    // The entry is built by hand rather than parsed, and it is classified with this parse's
    // SavedOutputs and the current time. The result is dereferenced unchecked, so the entry must
    // classify to an agent message that has at least one block.
    Entry entry;
    entry.type = "user";
    entry.message.role = "user";
    entry.message.content = json::array({persisted(path.string())});
    std::optional<ClassifiedItem> item = classify_entry(std::move(entry), &outputs, utc_now());
    return agent_message_of(*item)->blocks.at(0).details().result;
  }

  // Stands in as the projects folder through the variable set just below. Files written here can
  // be replaced into results.
  test::TempDir dir_;
  // The agent's folders: saved output outside them is never read.
  test::ScopedEnv projects_{"CORVIN_PROJECTS_DIR", dir_.path().c_str()};
  // HOME points below dir_, which keeps its folder inside the temporary tree as well.
  test::ScopedEnv home_{"HOME", (dir_.path() / "home").c_str()};
  // Lies outside both folders the agent uses. Files here must never replace a note, unless a
  // transcript path puts them inside.
  test::TempDir outside_;
};

// The cases show how content becomes the result. A string is used as it is. A missing content
// gives an empty result. Any other value is dumped as compact JSON. result_json is filled only for
// arrays and objects, not for null or numbers. Only a boolean true marks an error, so "yes" does
// not. A note without a saved-output path stays word for word.
TEST_F(ReadToolResultBlockTest, ReadsContentForms) {
  struct Case {
    const char* name;
    const char* block;
    std::optional<std::string> result;  // nothing: no block
    const char* result_json;            // "" when absent
    bool is_error;
  };
  const Case cases[] = {
      {"no tool result", R"({"type":"text","text":"x"})", std::nullopt, "", false},
      {"no object", R"("tool_result")", std::nullopt, "", false},
      {"missing content", R"({"type":"tool_result","tool_use_id":"t"})", "", "", false},
      {"string", R"({"type":"tool_result","tool_use_id":"t","content":"out","is_error":"yes"})", "out",
       "", false},
      {"image only", R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"image"}],"is_error":true})",
       R"([{"type":"image"}])", R"([{"type":"image"}])", true},
      {"null", R"({"type":"tool_result","tool_use_id":"t","content":null})", "null", "", false},
      {"object", R"({"type":"tool_result","tool_use_id":"t","content":{"z":1,"a":[2]}})",
       R"({"a":[2],"z":1})", R"({"a":[2],"z":1})", false},
      {"number", R"({"type":"tool_result","tool_use_id":"t","content":1.5})", "1.5", "", false},
      {"persisted note without a path",
       R"({"type":"tool_result","tool_use_id":"t","content":"<persisted-output>gone</persisted-output>"})",
       "<persisted-output>gone</persisted-output>", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A block that is not an object, or not a tool_result, gives no block at all. Any block that
    // is read has the type "tool_result" and the id from tool_use_id.
    const std::optional<ContentBlock> block = read_tool_result_block(json::parse(c.block));
    ASSERT_EQ(block.has_value(), c.result.has_value());
    if (!block) continue;
    EXPECT_EQ(block->block_type, "tool_result");
    const BlockDetails& result = block->details();
    EXPECT_EQ(result.id, "t");
    EXPECT_EQ(result.result, *c.result);
    EXPECT_EQ(result.result_json ? result.result_json->dump() : "", c.result_json);
    EXPECT_EQ(result.is_error, c.is_error);
  }
}

// Of all the paths below, only the plain UTF-8 file inside the agent's folders replaces the note.
// Each of the others must leave the result equal to the original note text exactly.
TEST_F(ReadToolResultBlockTest, ReadsPersistedOutputOnlyFromReadableTextFiles) {
  const std::filesystem::path saved = dir_.path() / "saved.txt";
  // The file holds non-ASCII UTF-8 text, so a successful read must keep these bytes unchanged.
  test::write_file(saved, "the whole output\n\u00e9t\u00e9\n");
  const std::filesystem::path binary = dir_.path() / "binary.txt";
  // A lone 0xff byte can never appear in UTF-8, which makes this file unreadable as text.
  test::write_file(binary, "bad \xff byte");
  const std::filesystem::path fifo = dir_.path() / "fifo";
  // Opening a named pipe that has no writer blocks. This case also checks that the reader turns
  // the pipe away without waiting on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path secret = outside_.path() / "secret.txt";
  test::write_file(secret, "secret");
  const std::filesystem::path link_out = dir_.path() / "link.txt";
  // The link sits inside dir_ but leads to the file outside. The check therefore has to apply to
  // where the link resolves, not to the name of the link.
  std::filesystem::create_symlink(secret, link_out);

  struct Case {
    const char* name;
    std::string path;
    bool replaced;
  };
  // "climbing out" has a name that starts inside dir_, but its ".." leads into outside_. "cut at a
  // NUL byte" has a path whose leading part names saved.txt. Reading it as a C string would stop
  // there and wrongly read that file, so the note must stay.
  const Case cases[] = {
      {"present", saved.string(), true},
      {"outside the agent's folders", secret.string(), false},
      {"a link leading out", link_out.string(), false},
      {"climbing out", (dir_.path() / ".." / outside_.path().filename() / "secret.txt").string(),
       false},
      {"missing", (dir_.path() / "missing.txt").string(), false},
      {"not UTF-8", binary.string(), false},
      {"a pipe", fifo.string(), false},
      {"a folder", dir_.path().string(), false},
      {"cut at a NUL byte", saved.string() + std::string(1, '\0') + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same note format, with only the path changed.
    const json block = persisted(c.path);
    const std::optional<ContentBlock> read = read_tool_result_block(block);
    ASSERT_TRUE(read.has_value());
    if (c.replaced) {
      EXPECT_EQ(read->details().result, "the whole output\n\u00e9t\u00e9\n");
    } else {
      // A refused path leaves the content string as it was, with no error text added.
      EXPECT_EQ(read->details().result, block["content"].get<std::string>());
    }
  }
}

// Worked example of the budget. The first file's 6 bytes are read, leaving 4 of the 10. Reading
// the same file again, by its name or through the link, keeps the note, because each file is read
// at most once per SavedOutputs. The second file's 6 bytes are more than the 4 left, so its note
// stays. The third file's 4 bytes fill the budget exactly and are read. This shows the limit
// includes equality, and that refused reads used none of the budget.
TEST_F(ReadToolResultBlockTest, OneParseReadsEachSavedOutputOnceAndWithinItsBudget) {
  const std::filesystem::path first = dir_.path() / "first.txt";
  const std::filesystem::path second = dir_.path() / "second.txt";
  const std::filesystem::path third = dir_.path() / "third.txt";
  test::write_file(first, "123456");
  test::write_file(second, "abcdef");
  test::write_file(third, "wxyz");
  const std::filesystem::path link = dir_.path() / "link.txt";
  std::filesystem::create_symlink(first, link);

  // Each result in its own entry, as a session writes them, through one
  // budget of 10 bytes.
  SavedOutputs outputs(10);
  // One SavedOutputs is passed to every call, so what was read and how many bytes are left carry
  // over from entry to entry.
  EXPECT_EQ(result_of(outputs, first), "123456");
  // The same file again, by its name or another: the note stays.
  EXPECT_EQ(result_of(outputs, first), persisted(first.string())["content"]);
  EXPECT_EQ(result_of(outputs, link), persisted(link.string())["content"]);
  // Past the budget, the note stays; a file that still fits is read.
  EXPECT_EQ(result_of(outputs, second), persisted(second.string())["content"]);
  EXPECT_EQ(result_of(outputs, third), "wxyz");
}

// When SavedOutputs is given a transcript path, files below the folder that holds the transcript
// become readable, even though no environment variable names that root. A file next to that
// folder, in the root above, stays unread either way.
TEST_F(ReadToolResultBlockTest, AParseAlsoReadsBelowItsTranscriptsFolder) {
  // A projects root the environment does not name (one chosen in the
  // settings): the session's own project folder holds its saved output.
  const std::filesystem::path project = outside_.path() / "root" / "project";
  const std::filesystem::path saved = project / "s1" / "tool-results" / "t.txt";
  const std::filesystem::path beside = outside_.path() / "root" / "beside.txt";
  test::write_file(saved, "saved");
  test::write_file(beside, "beside");
  // Each case runs with and without a transcript path, and SCOPED_TRACE shows which one failed.
  for (const bool with_transcript : {true, false}) {
    SCOPED_TRACE(with_transcript);
    // The largest budget keeps the byte limit out of this test. An empty transcript path means
    // there is no transcript folder.
    SavedOutputs outputs(SavedOutputs::kMaxSavedOutputBytes,
                         with_transcript ? (project / "s1.jsonl").string() : "");
    // Without the transcript path, the file under the project folder is no longer inside any
    // allowed folder, so its note stays.
    EXPECT_EQ(result_of(outputs, saved), with_transcript ? "saved" : persisted(saved.string())["content"]);
    EXPECT_EQ(result_of(outputs, beside), persisted(beside.string())["content"]);
  }
}

}  // namespace
}  // namespace skrivo::parser
