// tests/parser/entry_test.cpp
#include "parser/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace skrivo::parser {
namespace {

using Json = nlohmann::json;

// A line that passes the acceptance rule, with `members` added after "type"
// and "uuid".
std::string line_with(std::string_view members) {
  // The fixed prefix supplies a nonempty "type" and "uuid", which the acceptance cases show every
  // keyed line needs; added members follow them, so passing "uuid" again in `members` produces a
  // repeated key.
  std::string line = R"({"type":"user","uuid":"u1")";
  // With no members the result is exactly {"type":"user","uuid":"u1"}; without this check a
  // trailing comma would make the line invalid JSON.
  if (!members.empty()) {
    line += ',';
    line += members;
  }
  line += '}';
  return line;
}

// Turns an optional JSON value into compact text so tests can compare strings; a missing value
// becomes the bare word absent, which cannot clash with JSON null ("null") or with a JSON string,
// whose compact form keeps its quotes.
std::string compact(const std::optional<Json>& value) {
  return value ? platform::to_compact_json(*value) : "absent";
}

// Opens `levels` arrays and then closes them all, so 3 gives "[[[]]]", an array nested three
// levels deep around an empty innermost array.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// One row: the members of a line, whether the line is read, and what the
// entry must then hold.
struct FieldCase {
  // Label printed through SCOPED_TRACE when the row fails.
  const char* name;
  // Member text spliced after "uuid" by line_with; empty means the bare accepted line.
  std::string members;
  // Whether parse_entry_line must return an entry for the line.
  bool read;
  // A plain function pointer, so only captureless lambdas fit; nullptr when the row only checks
  // acceptance.
  void (*check)(const Entry&);
};

// ASSERT_EQ inside this void helper returns from run_cases at the first acceptance mismatch, so
// later rows of the same call do not run after a failure.
void run_cases(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    // Both the row name and the exact line built from it end up in any failure message.
    SCOPED_TRACE(c.name);
    const std::string line = line_with(c.members);
    SCOPED_TRACE(line);
    const std::optional<Entry> entry = parse_entry_line(line);
    ASSERT_EQ(entry.has_value(), c.read);
    // The check runs only on a read entry; rows that expect refusal carry nullptr, so nothing runs
    // for them.
    if (entry && c.check != nullptr) c.check(*entry);
  }
}

// The trimmed tool result keeps what links an agent and what a tool load
// names, and refuses exactly the lines the whole value refuses.
TEST(ParseEntryLine, ToolResultOfUsedMembersOnly) {
  // Each row gives the expected compact form of the trimmed tool result, absent when the field is
  // missing, or nullptr when both forms must refuse the line.
  const struct {
    const char* name;
    std::string members;
    const char* kept;  // compact, or nullptr when the line is refused
  } cases[] = {
      {"links and matches kept, the rest dropped",
       R"("toolUseResult":{"stdout":"x\ny","agentId":"a1","color":"red","matches":["T"],"n":1})",
       R"({"agentId":"a1","color":"red","matches":["T"]})"},
      {"the other spelling, repeated: the last wins",
       R"("toolUseResult":{"agent_id":"a1","agent_id":{"k":2}})", R"({"agent_id":{"k":2}})"},
      {"no member used", R"("toolUseResult":{"stdout":"x"})", "{}"},
      {"a string reads as null", R"("toolUseResult":"User rejected tool use")", "null"},
      {"null is absent", R"("toolUseResult":null)", "absent"},
      {"dropped member nested too deep",
       R"("toolUseResult":{"x":)" + nested_arrays(126) + "}", nullptr},
      {"dropped member nested to the limit",
       R"("toolUseResult":{"x":)" + nested_arrays(125) + "}", "{}"},
      {"dropped number beyond the double range", R"("toolUseResult":{"x":[1e999]})", nullptr},
      {"dropped lone surrogate is repaired", R"("toolUseResult":{"x":"\ud800"})", "{}"},
      {"dropped bad escape", R"("toolUseResult":{"x":"\q"})", nullptr},
      {"non-object value too deep", R"("toolUseResult":)" + nested_arrays(127), nullptr},
  };
  // Depth example: the line is level 1 and the toolUseResult object level 2, so 125 arrays under
  // "x" reach level 127 and pass while 126 reach 128 and fail; 127 arrays placed directly as the
  // value likewise reach 128.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = line_with(c.members);
    const std::optional<Entry> whole = parse_entry_line(line);
    // The same line is parsed in the default form and with ToolResultForm::kUsedMembers, which
    // keeps only the members the cases list as used.
    const std::optional<Entry> used = parse_entry_line(line, ToolResultForm::kUsedMembers);
    ASSERT_EQ(used.has_value(), c.kept != nullptr);
    // Trimming must not change acceptance: a dropped member that is too deep, out of double range
    // or badly escaped still refuses the line, exactly as the whole value does.
    ASSERT_EQ(whole.has_value(), used.has_value());
    // Only the trimmed value is compared; the whole form's content is checked by other tests.
    if (used) EXPECT_EQ(compact(used->tool_use_result), c.kept);
  }
}

// Three text kinds are covered: plain text, where missing gives "" and null or any non-string
// refuses; text or null, where null gives ""; and optional text, where null or missing give
// nullopt but "" stays present.
TEST(ParseEntryLine, TextKinds) {
  run_cases({
      {"text", R"("cwd":"/home/d\u00e9v \"x\"")", true,
       [](const Entry& e) { EXPECT_EQ(e.cwd, "/home/d\xc3\xa9v \"x\""); }},
      {"text missing", "", true, [](const Entry& e) { EXPECT_EQ(e.cwd, ""); }},
      {"text null", R"("cwd":null)", false, nullptr},
      {"text number", R"("cwd":5)", false, nullptr},
      {"text array", R"("cwd":["a"])", false, nullptr},
      {"text or null: null",
       R"("parentUuid":null,"logicalParentUuid":null,"rewindToUuid":null,"checkpointUuid":null)",
       true,
       [](const Entry& e) {
         // In text-or-null fields null and a missing member both end as "", so these fields cannot
         // tell the two apart.
         EXPECT_EQ(e.parent_uuid, "");
         EXPECT_EQ(e.logical_parent_uuid, "");
         EXPECT_EQ(e.rewind_to_uuid, "");
         EXPECT_EQ(e.checkpoint_uuid, "");
       }},
      {"text or null: string", R"("parentUuid":"p0")", true,
       [](const Entry& e) { EXPECT_EQ(e.parent_uuid, "p0"); }},
      {"text or null: number", R"("parentUuid":5)", false, nullptr},
      {"optional text: null", R"("terminalSequence":null)", true,
       [](const Entry& e) { EXPECT_FALSE(e.terminal_sequence.has_value()); }},
      {"optional text: empty", R"("terminalSequence":"")", true,
       [](const Entry& e) { EXPECT_EQ(e.terminal_sequence, std::optional<std::string>("")); }},
      {"optional text: missing", "", true,
       [](const Entry& e) { EXPECT_FALSE(e.attribution_skill.has_value()); }},
      {"optional text: boolean", R"("attributionSkill":true)", false, nullptr},
  });
}

// Flags take only JSON true or false, and null refuses. Counts take unsigned 32-bit integer
// literals from 0 to 4294967295, and the shape of the literal matters: -0, 2.0 and 2e0 are refused
// even though each is numerically whole.
TEST(ParseEntryLine, FlagsAndCounts) {
  run_cases({
      {"flag true", R"("isMeta":true,"rewindable":true)", true,
       [](const Entry& e) {
         // Two flags are set in one line to show that each member name lands in its own field.
         EXPECT_TRUE(e.is_meta);
         EXPECT_TRUE(e.rewindable);
       }},
      {"flag missing", "", true, [](const Entry& e) { EXPECT_FALSE(e.is_meta); }},
      {"flag null", R"("isMeta":null)", false, nullptr},
      {"flag as string", R"("isMeta":"true")", false, nullptr},
      {"flag as number", R"("rewindable":1)", false, nullptr},
      {"count largest", R"("hookCount":4294967295)", true,
       [](const Entry& e) { EXPECT_EQ(e.hook_count, 4294967295u); }},
      {"count zero", R"("hookCount":0)", true, [](const Entry& e) { EXPECT_EQ(e.hook_count, 0u); }},
      {"count one too many", R"("hookCount":4294967296)", false, nullptr},
      {"count negative", R"("hookCount":-1)", false, nullptr},
      {"count minus zero", R"("hookCount":-0)", false, nullptr},
      {"count with fraction", R"("hookCount":2.0)", false, nullptr},
      {"count with exponent", R"("hookCount":2e0)", false, nullptr},
      {"count null", R"("hookCount":null)", false, nullptr},
      {"count as string", R"("hookCount":"3")", false, nullptr},
      {"count beyond 64 bits", R"("hookCount":18446744073709551616)", false, nullptr},
      {"optional count null", R"("agentDepth":null)", true,
       [](const Entry& e) { EXPECT_FALSE(e.agent_depth.has_value()); }},
      {"optional count zero", R"("agentDepth":0)", true,
       [](const Entry& e) { EXPECT_EQ(e.agent_depth, std::optional<std::uint32_t>(0)); }},
      {"optional count negative", R"("agentDepth":-1)", false, nullptr},
      {"optional count object", R"("agentDepth":{})", false, nullptr},
  });
}

// Token counts differ from counts: they are signed 64-bit, allow negatives and read null as 0, yet
// still refuse -0, fractions and strings. usage may be an object, null, or a positional array of
// at most five elements.
TEST(ParseEntryLine, TokenCountsAndCacheCreation) {
  run_cases({
      {"negative", R"("message":{"usage":{"input_tokens":-5}})", true,
       [](const Entry& e) { EXPECT_EQ(e.message.usage.input_tokens, -5); }},
      {"null reads as zero", R"("message":{"usage":{"input_tokens":null,"output_tokens":7}})", true,
       [](const Entry& e) {
         // null becomes 0 for token counts, while the same null on hookCount refuses the line.
         EXPECT_EQ(e.message.usage.input_tokens, 0);
         EXPECT_EQ(e.message.usage.output_tokens, 7);
       }},
      {"largest signed", R"("message":{"usage":{"cache_read_input_tokens":9223372036854775807}})",
       true, [](const Entry& e) { EXPECT_EQ(e.message.usage.cache_read_input_tokens, INT64_MAX); }},
      {"smallest signed",
       R"("message":{"usage":{"cache_creation_input_tokens":-9223372036854775808}})", true,
       [](const Entry& e) { EXPECT_EQ(e.message.usage.cache_creation_input_tokens, INT64_MIN); }},
      {"one beyond largest", R"("message":{"usage":{"input_tokens":9223372036854775808}})", false,
       nullptr},
      {"one below smallest", R"("message":{"usage":{"input_tokens":-9223372036854775809}})", false,
       nullptr},
      {"minus zero", R"("message":{"usage":{"input_tokens":-0}})", false, nullptr},
      {"fraction", R"("message":{"usage":{"input_tokens":1.5}})", false, nullptr},
      {"digits in a string", R"("message":{"usage":{"input_tokens":"5"}})", false, nullptr},
      {"usage null", R"("message":{"usage":null})", true,
       [](const Entry& e) {
         // A null usage leaves every token count at 0 and cache_creation absent, the same as an
         // empty message.
         EXPECT_EQ(e.message.usage.input_tokens, 0);
         EXPECT_FALSE(e.message.usage.cache_creation.has_value());
       }},
      {"usage as two numbers", R"("message":{"usage":[3,4]})", true,
       [](const Entry& e) {
         // The positional usage [3,4] fills input_tokens and then output_tokens; the fields after
         // them keep their zero defaults.
         EXPECT_EQ(e.message.usage.input_tokens, 3);
         EXPECT_EQ(e.message.usage.output_tokens, 4);
         EXPECT_EQ(e.message.usage.cache_read_input_tokens, 0);
       }},
      {"usage with six elements", R"("message":{"usage":[1,2,3,4,null,5]})", false, nullptr},
      {"usage as string", R"("message":{"usage":"none"})", false, nullptr},
      {"cache creation empty", R"("message":{"usage":{"cache_creation":{}}})", true,
       [](const Entry& e) {
         // An empty cache_creation object still makes the optional present, with input_tokens at
         // 0.
         ASSERT_TRUE(e.message.usage.cache_creation.has_value());
         EXPECT_EQ(e.message.usage.cache_creation->input_tokens, 0);
       }},
      {"cache creation with other members",
       R"("message":{"usage":{"cache_creation":{"ephemeral_5m_input_tokens":9,"input_tokens":-2}}})",
       true,
       [](const Entry& e) {
         // Only the member named input_tokens fills the field, so ephemeral_5m_input_tokens is
         // ignored and the value is -2; unlike usage counts, null here refuses, as the next row
         // shows.
         ASSERT_TRUE(e.message.usage.cache_creation.has_value());
         EXPECT_EQ(e.message.usage.cache_creation->input_tokens, -2);
       }},
      {"cache creation input null",
       R"("message":{"usage":{"cache_creation":{"input_tokens":null}}})", false, nullptr},
      {"cache creation null", R"("message":{"usage":{"cache_creation":null}})", true,
       [](const Entry& e) { EXPECT_FALSE(e.message.usage.cache_creation.has_value()); }},
      {"cache creation positional", R"("message":{"usage":[0,0,0,0,[12]]})", true,
       [](const Entry& e) { EXPECT_EQ(e.message.usage.cache_creation->input_tokens, 12); }},
  });
}

// Generic JSON fields keep any value except top-level null, which reads as absent; objects come
// back with keys sorted and the last duplicate kept, and message may be an object or a positional
// array of at most five elements.
TEST(ParseEntryLine, JsonValuesAndMessages) {
  run_cases({
      {"value null", R"("toolUseResult":null)", true,
       [](const Entry& e) { EXPECT_FALSE(e.tool_use_result.has_value()); }},
      {"value array of null", R"("toolUseResult":[null])", true,
       [](const Entry& e) { EXPECT_EQ(compact(e.tool_use_result), "[null]"); }},
      {"value object sorted, inner duplicate keeps the last",
       R"("toolUseResult":{"b":1,"a":{"y":2,"x":3},"b":-0})", true,
       [](const Entry& e) {
         // Keys are sorted a before b and x before y, the second "b" overrides the first, and -0
         // survives as a floating minus zero rendered as -0.0.
         EXPECT_EQ(compact(e.tool_use_result), R"({"a":{"x":3,"y":2},"b":-0.0})");
       }},
      {"value scalar", R"("effort":"high","data":2.5,"attachment":false)", true,
       [](const Entry& e) {
         // The compact form of a string keeps its quotes, so "high" compares as "\"high\"".
         EXPECT_EQ(compact(e.effort), "\"high\"");
         EXPECT_EQ(compact(e.data), "2.5");
         EXPECT_EQ(compact(e.attachment), "false");
       }},
      {"value number beyond the double range", R"("data":[1e999])", false, nullptr},
      {"message full",
       R"("message":{"role":"assistant","model":"m1","content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn","id":"x"})",
       true,
       [](const Entry& e) {
         // content keeps its JSON array, while role, model and stop_reason are read as text.
         EXPECT_EQ(e.message.role, "assistant");
         EXPECT_EQ(e.message.model, "m1");
         EXPECT_EQ(compact(e.message.content), R"([{"text":"hi","type":"text"}])");
         EXPECT_EQ(e.message.stop_reason, std::optional<std::string>("end_turn"));
       }},
      {"message null", R"("message":null)", false, nullptr},
      {"message string", R"("message":"hello")", false, nullptr},
      {"message empty object", R"("message":{})", true,
       [](const Entry& e) {
         // An empty message object leaves role "", content and stop_reason absent and every usage
         // count at 0.
         EXPECT_EQ(e.message.role, "");
         EXPECT_FALSE(e.message.content.has_value());
         EXPECT_FALSE(e.message.stop_reason.has_value());
         EXPECT_EQ(e.message.usage.output_tokens, 0);
       }},
      {"message empty array", R"("message":[])", true,
       [](const Entry& e) { EXPECT_FALSE(e.message.content.has_value()); }},
      {"message as two strings", R"("message":["user","hello"])", true,
       [](const Entry& e) {
         // A positional message fills role first and content second; here content is the JSON
         // string "hello".
         EXPECT_EQ(e.message.role, "user");
         EXPECT_EQ(compact(e.message.content), "\"hello\"");
       }},
      {"message with six elements", R"("message":["user",null,"m",null,null,1])", false, nullptr},
      {"message role of wrong type fails the entry", R"("message":{"role":1})", false, nullptr},
      {"stop reason null", R"("message":{"stop_reason":null})", true,
       [](const Entry& e) { EXPECT_FALSE(e.message.stop_reason.has_value()); }},
  });
}

TEST(ParseEntryLine, RepeatedKnownKeysFailUnknownOnesDoNot) {
  run_cases({
      {"null then object", R"("toolUseResult":null,"toolUseResult":{})", false, nullptr},
      {"null then number", R"("agentDepth":null,"agentDepth":3)", false, nullptr},
      {"same text twice", R"("cwd":"a","cwd":"a")", false, nullptr},
      {"uuid twice", R"("uuid":"u2")", false, nullptr},
      {"key spelled with an escape", R"("typ\u0065":"user")", false, nullptr},
      {"inside message", R"("message":{"role":"a","role":"b"})", false, nullptr},
      {"inside usage", R"("message":{"usage":{"output_tokens":1,"output_tokens":1}})", false,
       nullptr},
      {"inside cache creation",
       R"("message":{"usage":{"cache_creation":{"input_tokens":1,"input_tokens":2}}})", false,
       nullptr},
      {"unknown key twice", R"("slug":1,"slug":{"a":[]},"slug":"x")", true, nullptr},
      {"other letter case is unknown", R"("Type":"system","UUID":5,"is_meta":"x")", true,
       [](const Entry& e) {
         // "Type", "UUID" and "is_meta" differ only in case or spelling, so they count as unknown
         // and the known fields keep the values from the fixed prefix.
         EXPECT_EQ(e.type, "user");
         EXPECT_FALSE(e.is_meta);
       }},
      {"unknown member of message", R"("message":{"id":"x","id":null})", true, nullptr},
  });
}

// Only known fields have a depth limit, with no level allowed past 127. Unknown keys may nest to
// any depth, even 100000 arrays, but their syntax is still checked, as the trailing-comma case at
// 5000 levels shows.
TEST(ParseEntryLine, NestingLimitAppliesOnlyUnderKnownKeys) {
  // The line's object is level 1, so "data" may hold 126 levels of arrays.
  run_cases({
      {"126 arrays under data", "\"data\":" + nested_arrays(126), true,
       [](const Entry& e) { EXPECT_TRUE(e.data.has_value()); }},
      {"127 arrays under data", "\"data\":" + nested_arrays(127), false, nullptr},
      {"200 arrays under data", "\"data\":" + nested_arrays(200), false, nullptr},
      // message is level 2, its content starts at level 3.
      {"125 arrays as message content", "\"message\":{\"content\":" + nested_arrays(125) + "}",
       true, nullptr},
      {"126 arrays as message content", "\"message\":{\"content\":" + nested_arrays(126) + "}",
       false, nullptr},
      {"200 arrays under an unknown key", "\"extra\":" + nested_arrays(200), true, nullptr},
      {"100000 arrays under an unknown key", "\"extra\":" + nested_arrays(100000), true, nullptr},
      {"100000 arrays under an unknown key of message",
       "\"message\":{\"extra\":" + nested_arrays(100000) + "}", true, nullptr},
      {"syntax error deep under an unknown key",
       "\"extra\":" + std::string(5000, '[') + "1,]" + std::string(4999, ']'), false, nullptr},
  });
}

// Element k of a positional line, by the kind of field k: a value that tells
// which element it came from.
std::string positional_element(char kind, int k) {
  // The index k is built into each value, so a failed expectation shows which element landed in a
  // field.
  const std::string n = std::to_string(k);
  // All three text kinds give "f<k>", counts and JSON values give the bare number k, a flag gives
  // true, and a message gives ["r<k>"], a positional message whose role is "r<k>".
  switch (kind) {
    case 'T':
      return "\"f" + n + "\"";  // text
    case 'N':
      return "\"f" + n + "\"";  // text or null
    case 'O':
      return "\"f" + n + "\"";  // optional text
    case 'F':
      return "true";  // flag
    case 'C':
    case 'Q':
    case 'V':
      return n;  // counts, JSON value
    case 'M':
      return "[\"r" + n + "\"]";  // message
  }
  // Reached only for a kind letter with no case above; "?" is not valid JSON, so such a line fails
  // instead of passing unnoticed.
  return "?";
}

// The kinds of the 56 fields of a line in declared order.
constexpr std::string_view kEntryKinds = "TTNTFFMTTTVTTTTTTVTTTCVFVTNFVTTVOVVVTTTTQTNFNTTTTTOTTTTT";

// Builds an array of `elements` values whose kinds follow kEntryKinds; positional_line(2) is
// ["f1","f2"]. Positions past 56 use text so that a 57th element is well-formed and only the count
// can refuse it.
std::string positional_line(int elements) {
  std::string line = "[";
  for (int k = 1; k <= elements; ++k) {
    if (k > 1) line += ',';
    // k counts from 1, so the kind is read from kEntryKinds at k - 1.
    line += positional_element(k <= 56 ? kEntryKinds[k - 1] : 'T', k);
  }
  return line + "]";
}

// A full 56-element line is spot-checked at every kind: element k fills the k-th declared field,
// e.g. element 22 (a count) fills hook_count with 22 and element 41 fills agent_depth.
TEST(ParseEntryLine, PositionalFormFillsFieldsInDeclaredOrder) {
  const std::optional<Entry> entry = parse_entry_line(positional_line(56));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->type, "f1");
  EXPECT_EQ(entry->parent_uuid, "f3");
  EXPECT_TRUE(entry->is_meta);
  // Element 7 is ["r7"], read as a positional message whose first element is the role.
  EXPECT_EQ(entry->message.role, "r7");
  // Element 11 is a JSON value, so the tool result holds the number 11.
  EXPECT_EQ(compact(entry->tool_use_result), "11");
  EXPECT_EQ(entry->leaf_uuid, "f13");
  EXPECT_EQ(compact(entry->data), "18");
  EXPECT_EQ(entry->hook_count, 22u);
  EXPECT_EQ(entry->content, "f26");
  EXPECT_EQ(entry->terminal_sequence, std::optional<std::string>("f33"));
  EXPECT_EQ(compact(entry->hook_specific_output), "36");
  EXPECT_EQ(entry->agent_depth, std::optional<std::uint32_t>(41));
  EXPECT_EQ(entry->checkpoint_uuid, "f45");
  EXPECT_EQ(entry->attribution_skill, std::optional<std::string>("f51"));
  EXPECT_EQ(entry->requesting_agent_uuid, "f56");
}

// Positional lines may stop early but need type and uuid; each element is type-checked like the
// keyed field at that position. The third position is text-or-null and accepts null, but the
// fourth is plain text and refuses null or 5.
TEST(ParseEntryLine, PositionalFormEdges) {
  const struct {
    const char* name;
    std::string line;
    bool read;
  } cases[] = {
      {"type and uuid", R"(["user","u1","p1","2025-01-01T00:00:00Z",true])", true},
      {"empty array", "[]", false},
      {"type only", R"(["user"])", false},
      {"null where a text belongs", R"(["user","u1",null,null])", false},
      {"wrong type for a field", R"(["user","u1",null,5])", false},
      {"56 elements", positional_line(56), true},
      {"57 elements", positional_line(57), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only acceptance is checked; the field contents are covered by the previous test.
    EXPECT_EQ(parse_entry_line(c.line).has_value(), c.read);
  }
}

// The line must be a single JSON object, with only spaces, tabs or carriage returns around it: no
// byte-order mark, second value, comment or vertical tab. It also needs a nonempty type and a
// nonempty uuid or leafUuid, and a null uuid refuses even when a leafUuid is present.
TEST(ParseEntryLine, FramingAndAcceptance) {
  const struct {
    const char* name;
    std::string line;
    bool read;
  } cases[] = {
      {"plain object", R"({"type":"user","uuid":"u1"})", true},
      {"white space around", " \t{\"type\":\"user\",\"uuid\":\"u1\"} \t\r\r", true},
      {"byte-order mark", "\xef\xbb\xbf{\"type\":\"user\",\"uuid\":\"u1\"}", false},
      {"second value", R"({"type":"user","uuid":"u1"} {})", false},
      {"stray character", R"({"type":"user","uuid":"u1"}x)", false},
      {"vertical tab after", "{\"type\":\"user\",\"uuid\":\"u1\"}\v", false},
      {"string", R"("user")", false},
      {"number", "5", false},
      {"true", "true", false},
      {"false", "false", false},
      {"null", "null", false},
      {"empty line", "", false},
      {"white space only", "  \t", false},
      {"no type", R"({"uuid":"u1"})", false},
      {"uuid null beside a leafUuid", R"({"type":"summary","leafUuid":"l1","uuid":null})", false},
      {"empty type", R"({"type":"","uuid":"u1"})", false},
      {"no uuid nor leafUuid", R"({"type":"summary","summary":"s"})", false},
      {"both empty", R"({"type":"summary","uuid":"","leafUuid":""})", false},
      {"leafUuid without uuid", R"({"type":"summary","leafUuid":"l1"})", true},
      {"comment after", R"({"type":"user","uuid":"u1"} // note)", false},
      {"invalid UTF-8 in an unknown string", "{\"type\":\"user\",\"uuid\":\"u1\",\"x\":\"\xc3\"}",
       false},
      {"invalid UTF-8 in a known string", "{\"type\":\"user\",\"uuid\":\"u1\xff\"}", false},
      {"encoded surrogate", "{\"type\":\"user\",\"uuid\":\"\xed\xa0\x80\"}", false},
      {"non-ASCII text", "{\"type\":\"user\",\"uuid\":\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The invalid UTF-8 rows show that raw bytes are checked in unknown strings too, and that a
    // surrogate written as raw bytes refuses, unlike an escaped one.
    EXPECT_EQ(parse_entry_line(c.line).has_value(), c.read);
  }
}

// Escaped lone surrogates become the three-byte replacement character in the stored text, while a
// high-low pair in either case decodes to one four-byte character. A high followed by anything
// other than a low escape is lone; an escaped backslash before "uD800" makes it plain text.
TEST(ParseEntryLine, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const struct {
    const char* name;
    const char* escaped;  // JSON text inside the quotes of "content"
    const char* held;     // what the entry holds
  } cases[] = {
      {"pair", R"(a\uD83D\uDE00b)",
       "a\xf0\x9f\x98\x80"
       "b"},
      {"pair in lower case", R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {"high then letter", R"(\uD800x)", "\xef\xbf\xbdx"},
      {"high at the end", R"(\uD800)", "\xef\xbf\xbd"},
      {"high then other escape", R"(\uD800\u0041)",
       "\xef\xbf\xbd"
       "A"},
      {"high then newline escape", R"(\uDBFF\n)", "\xef\xbf\xbd\n"},
      {"two highs then low", R"(\uD800\uD83D\uDE00)", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"low alone", R"(x\uDC00)", "x\xef\xbf\xbd"},
      {"two lows", R"(\uDC00\udfff)", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"escaped backslash then text uD800", R"(\\uD800)", "\\uD800"},
      {"escaped backslash then lone escape", R"(\\\uD800)", "\\\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // content is a plain text field, so `held` is compared against the decoded bytes.
    const std::optional<Entry> entry =
        parse_entry_line(line_with(std::string("\"content\":\"") + c.escaped + "\""));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->content, c.held);
  }
  // In keys and generic values too.
  const std::optional<Entry> entry =
      parse_entry_line(line_with(R"("data":{"k\uD800":["\uDC00"]},"x\udc00":1)"));
  ASSERT_TRUE(entry.has_value());
  // Both the inner key and the array element come back with the replacement character in place of
  // the lone escape.
  EXPECT_EQ(compact(entry->data), "{\"k\xef\xbf\xbd\":[\"\xef\xbf\xbd\"]}");
}

TEST(RepairLoneSurrogates, ReplacesOnlyLoneHalves) {
  const struct {
    const char* name;
    std::string_view line;
    std::optional<std::string> repaired;
  } cases[] = {
      {"nothing to repair", R"({"a":"plain \n text"})", std::nullopt},
      {"pair", R"("\uD83D\uDE00")", std::nullopt},
      {"non-surrogate escape", R"("\u00e9\uFFFD")", std::nullopt},
      {"escaped backslash then text", R"("\\uD800")", std::nullopt},
      {"backslash at the end", "\\", std::nullopt},
      {"lone high", R"("a\uD800b")", R"("a\uFFFDb")"},
      {"lower-case hex", R"("\udbff")", R"("\uFFFD")"},
      {"lone low", R"("\uDC00")", R"("\uFFFD")"},
      {"two lows", R"(\uDC00\uDC00)", R"(\uFFFD\uFFFD)"},
      {"two highs then low", R"(\uD800\uD800\uDC00)", R"(\uFFFD\uD800\uDC00)"},
      {"high then cut escape", R"(\uD800\uDC0)", R"(\uFFFD\uDC0)"},
      {"high then escaped backslash", R"(\uD800\\uDC00)", R"(\uFFFD\\uDC00)"},
      {"escaped backslash then lone", R"(\\\uDC00)", R"(\\\uFFFD)"},
      {"several", R"({"a":"\uD800","b":"ok","c":"\uDFFF!"})",
       R"({"a":"\uFFFD","b":"ok","c":"\uFFFD!"})"},
      {"text after the last repair is kept", "\\uD800 \xc3\xa9 tail", "\\uFFFD \xc3\xa9 tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair_lone_surrogates(c.line), c.repaired);
  }
}

// Sidecar metadata is an object or an array of at most four elements, where a model in the third
// position gives has_model. Unlike entry lines, a lone surrogate escape in a known field refuses
// the document, while one in an unknown value is accepted.
TEST(DeserializeSidecarMeta, KeyedAndPositionalForms) {
  const struct {
    const char* name;
    std::string_view document;
    bool ok;
    const char* agent_type;
    bool has_model;
  } cases[] = {
      {"type and null model", R"({"agentType":"x","model":null})", true, "x", false},
      {"all fields",
       R"({"agentType":"x","sessionTitle":"t","model":"m","gitBranch":"b","other":[1]})", true, "x",
       true},
      {"empty object", "{}", true, "", false},
      {"white space around", " \n{}\r\n\t", true, "", false},
      {"one string", R"(["x"])", true, "x", false},
      {"four elements", R"(["x",null,"m",null])", true, "x", true},
      {"five elements", R"(["x",null,null,null,null])", false, "", false},
      {"agent type null", R"({"agentType":null})", false, "", false},
      {"agent type twice", R"({"agentType":"a","agentType":"b"})", false, "", false},
      {"second value", R"({} {})", false, "", false},
      {"trailing text", R"({}x)", false, "", false},
      {"empty", "", false, "", false},
      {"white space only", " ", false, "", false},
      {"byte-order mark", "\xef\xbb\xbf{}", false, "", false},
      {"string", R"("x")", false, "", false},
      {"lone surrogate in a field", R"({"agentType":"\ud800"})", false, "", false},
      {"lone surrogate in an unknown value", R"({"agentType":"a","note":"\ud800"})", true, "a",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SidecarMeta> meta = deserialize_sidecar_meta(c.document);
    // The error text is streamed only for a failed result, and only shows up if acceptance differs
    // from the row.
    ASSERT_EQ(meta.ok(), c.ok) << (meta.ok() ? "" : meta.error());
    // Refused rows have no fields to compare, so their agent_type and has_model values are
    // placeholders.
    if (!meta.ok()) continue;
    EXPECT_EQ(meta->agent_type, c.agent_type);
    EXPECT_EQ(meta->model.has_value(), c.has_model);
  }
  Result<SidecarMeta> meta =
      deserialize_sidecar_meta(R"({"agentType":"x","sessionTitle":"","gitBranch":"main"})");
  ASSERT_TRUE(meta.ok());
  // An empty sessionTitle stays a present empty string, not nullopt.
  EXPECT_EQ(meta->session_title, std::optional<std::string>(""));
  EXPECT_EQ(meta->git_branch, std::optional<std::string>("main"));
  // agentType must be a string; a number refuses the whole document.
  EXPECT_FALSE(deserialize_sidecar_meta("{\"agentType\":1}").ok());
}

// A full assistant line mixing checked fields with many others, such as service_tier or the
// thinking block, that the test does not read; none of them prevents acceptance.
TEST(ParseEntryLine, RealisticAssistantLine) {
  const char* line =
      R"({"parentUuid":"p1","isSidechain":false,"userType":"external","cwd":"/home/dev","sessionId":"s1",)"
      R"("version":"1.0.42","gitBranch":"main","message":{"id":"msg_1","type":"message","role":"assistant",)"
      R"("model":"corvin-large-3","content":[{"type":"thinking","thinking":"hm","signature":"ab"},)"
      R"({"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls -la","description":"List"}}],)"
      R"("stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":12,)"
      R"("cache_read_input_tokens":20000,"cache_creation":{"ephemeral_5m_input_tokens":12,"ephemeral_1h_input_tokens":0},)"
      R"("output_tokens":300,"service_tier":"standard"}},"requestId":"req_1","type":"assistant","uuid":"a1",)"
      R"("timestamp":"2025-01-01T00:00:17.263Z"})";
  const std::optional<Entry> entry = parse_entry_line(line);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->type, "assistant");
  EXPECT_EQ(entry->parent_uuid, "p1");
  EXPECT_EQ(entry->request_id, "req_1");
  EXPECT_EQ(entry->message.usage.cache_read_input_tokens, 20000);
  ASSERT_TRUE(entry->message.usage.cache_creation.has_value());
  // cache_creation holds only ephemeral_* members, so its input_tokens stays 0 even though usage
  // reports cache_creation_input_tokens of 12.
  EXPECT_EQ(entry->message.usage.cache_creation->input_tokens, 0);
  ASSERT_TRUE(entry->message.content.has_value());
  // content stays raw JSON, so element 1, the tool_use block, can be indexed down to its input
  // command.
  EXPECT_EQ((*entry->message.content)[1]["input"]["command"], "ls -la");
}

// Inputs that once crashed or misled a fuzzer stay here and run in every build.
TEST(FuzzRegressions, NoInputCrashesTheReaders) {
  // SKRIVO_SOURCE_DIR has to be defined at compile time as the source tree root; the inputs are
  // read from there, not from the build folder.
  const std::filesystem::path folder =
      std::filesystem::path(SKRIVO_SOURCE_DIR) / "fuzz" / "regressions" / "fuzz_entry_line";
  // A missing folder skips the test instead of failing it.
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no regression inputs";
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    SCOPED_TRACE(item.path().string());
    // Binary mode keeps every byte, including carriage returns, exactly as stored.
    std::ifstream in(item.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<Entry> entry = parse_entry_line(data);
    // Repairing lone surrogates must not change whether a line is read, since parse_entry_line
    // already treats escaped lone halves as replacement characters; with nothing to repair, only
    // the crash-free runs matter.
    const std::optional<std::string> repaired = repair_lone_surrogates(data);
    if (repaired) {
      EXPECT_EQ(parse_entry_line(*repaired).has_value(), entry.has_value());
    }
    (void)platform::parse_json(data);
    (void)deserialize_sidecar_meta(data);
  }
}

}  // namespace
}  // namespace skrivo::parser
