// tests/parser/summary_test.cpp
#include "parser/summary.h"

#include <gtest/gtest.h>

#include <limits>

namespace skrivo::parser {
namespace {

using nlohmann::json;

// Concatenates `piece` n times, so a count of zero or less gives an empty string; a multi-byte
// piece is always copied whole, which the truncation cases below rely on.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A JSON string literal holding `text` (which has no quotes or backslashes).
std::string js(const std::string& text) { return "\"" + text + "\""; }

// Each constant is longer than the caps it is paired with: 100 is over the 60-character cap, 40
// over 30, and 60 over both 40 and 50. Each uses a different letter, so an expected string shows
// which fixture was cut.
const std::string k100 = repeat("x", 100);
const std::string k40 = repeat("p", 40);
const std::string k60 = repeat("v", 60);

// One row of the summary table; `name` only labels failures through SCOPED_TRACE and does not
// reach the code under test.
struct SummaryCase {
  const char* name;
  std::string tool;
  std::optional<std::string> input;  // JSON text; nullopt: no input at all
  std::string expected;
};

// Expected strings follow from the caps, counting the ellipsis as one character. For example, a
// 100-character command becomes 59 characters plus "…" (60 in all), and "Run: " takes 5 of those
// 60, leaving 54. Read shows lines offset to offset+limit-1, so 100 and 20 give 100-119. An offset
// of -1e300 clamps to the int64 minimum, and the end is that minimum plus 5 minus 1. Write counts
// line feeds plus one, so "a\nb\n" is 3 lines.
const SummaryCase kSummaryCases[] = {
    // Inputs that are not objects give the tool name, whatever the tool.
    {"absent input", "Read", std::nullopt, "Read"},
    {"null input", "TaskList", "null", "TaskList"},
    {"string input", "Bash", R"("ls")", "Bash"},
    {"array input", "mcp__fs__read", R"(["a"])", "mcp__fs__read"},
    {"unknown tool, array input", "Frobnicate", "[1]", "Frobnicate"},

    // Read
    {"read windows path, limit", "Read",
     R"({"file_path":"C:\\Users\\me\\proj\\src\\guide.txt","limit":50})",
     "src/guide.txt - lines 1-50"},
    {"read offset and limit", "Read",
     R"({"file_path":"C:\\Users\\me\\proj\\src\\guide.txt","offset":100,"limit":20})",
     "src/guide.txt - lines 100-119"},
    {"read limit 0", "Read", R"({"file_path":"C:\\Users\\me\\proj\\src\\guide.txt","limit":0})",
     "src/guide.txt"},
    {"read no limit", "Read", R"({"file_path":"C:\\Users\\me\\proj\\src\\guide.txt","offset":5})",
     "src/guide.txt"},
    {"read limit as string", "Read",
     R"({"file_path":"C:\\Users\\me\\proj\\src\\guide.txt","limit":"50"})", "src/guide.txt"},
    {"read negative limit", "Read", R"({"file_path":"/etc/hosts","limit":-3})", "etc/hosts"},
    {"read fractional limit cut", "Read", R"({"file_path":"/etc/hosts","limit":2.9})",
     "etc/hosts - lines 1-2"},
    {"read negative offset", "Read", R"({"file_path":"a.txt","offset":-5,"limit":3})",
     "a.txt - lines -5--3"},
    {"read end saturates", "Read",
     R"({"file_path":"a.txt","offset":9223372036854775807,"limit":10})",
     "a.txt - lines 9223372036854775807-9223372036854775807"},
    {"read huge doubles clamp", "Read", R"({"file_path":"a.txt","offset":1e300,"limit":1e300})",
     "a.txt - lines 9223372036854775807-9223372036854775807"},
    {"read hugely negative offset", "Read", R"({"file_path":"a.txt","offset":-1e300,"limit":5})",
     "a.txt - lines -9223372036854775808--9223372036854775804"},
    {"read no path", "Read", R"({"limit":5})", "Read"},
    {"read path not a string", "Read", R"({"file_path":7})", "Read"},

    // Edit
    {"edit 1 -> 3", "Edit",
     R"({"file_path":"/w/src/x.rs","old_string":"a","new_string":"a\nb\nc"})",
     "src/x.rs - 1 -> 3 lines"},
    {"edit one line each", "Edit",
     R"({"file_path":"/w/src/x.rs","old_string":"a","new_string":"b"})", "src/x.rs - 1 line"},
    {"edit two lines each", "Edit",
     R"({"file_path":"/w/src/x.rs","old_string":"a\nb","new_string":"c\nd"})",
     "src/x.rs - 2 lines"},
    {"edit trailing line feed counts", "Edit",
     R"({"file_path":"x.rs","old_string":"a\n","new_string":"b"})", "x.rs - 2 -> 1 lines"},
    {"edit deletion", "Edit", R"({"file_path":"/w/src/x.rs","old_string":"a","new_string":""})",
     "src/x.rs"},
    {"edit no path", "Edit", R"({"old_string":"a","new_string":"b"})", "Edit"},

    // Write
    {"write one line, plural", "Write", R"({"file_path":"/w/a/b.txt","content":"hello"})",
     "a/b.txt - 1 lines"},
    {"write trailing line feed", "Write", R"({"file_path":"b.txt","content":"a\nb\n"})",
     "b.txt - 3 lines"},
    {"write empty content", "Write", R"({"file_path":"/w/a/b.txt","content":""})", "a/b.txt"},
    {"write no path", "Write", R"({"content":"x"})", "Write"},

    // Bash
    {"bash long command", "Bash", ("{\"command\":" + js(k100) + "}"), repeat("x", 59) + "…"},
    {"bash line feeds", "Bash", R"({"command":"cd /w\nmake"})", "cd /w make"},
    {"bash description only", "Bash", R"({"description":"Build it"})", "Build it"},
    {"bash both", "Bash", R"({"description":"List","command":"ls -la"})", "List: ls -la"},
    {"bash both cut together", "Bash", ("{\"description\":\"Run\",\"command\":" + js(k100) + "}"),
     "Run: " + repeat("x", 54) + "…"},
    {"bash neither", "Bash", R"({"timeout":5})", "Bash"},

    // Grep and Glob
    {"grep glob unchanged", "Grep", (R"({"pattern":"fn main","glob":")" + k60 + "\"}"),
     "\"fn main\" in " + k60},
    {"grep long pattern", "Grep", ("{\"pattern\":" + js(k40) + "}"),
     "\"" + repeat("p", 29) + "…\""},
    {"grep path gives name", "Grep", R"({"pattern":"x","path":"C:\\work\\lib\\"})", "\"x\" in lib"},
    {"grep glob wins over path", "Grep", R"({"pattern":"x","glob":"*.rs","path":"/a/b"})",
     "\"x\" in *.rs"},
    {"grep pattern only", "Grep", R"({"pattern":"x"})", "\"x\""},
    {"grep no pattern", "Grep", R"({"glob":"*.rs"})", "Grep"},
    {"glob with path", "Glob", R"({"pattern":"**/*.ts","path":"/home/me/web"})",
     "\"**/*.ts\" in web"},
    {"glob ignores glob key", "Glob", R"({"pattern":"*.ts","glob":"x"})", "\"*.ts\""},
    {"glob no pattern", "Glob", R"({"path":"/a"})", "Glob"},

    // Task and Agent
    {"task type and description", "Task",
     R"({"subagentType":"Explore","description":"Find the bug"})", "Explore - Find the bug"},
    {"task snake-case type not read", "Task",
     R"({"subagent_type":"Explore","description":"Find the bug"})", "Find the bug"},
    {"task prompt when no description", "Task", R"({"prompt":"Look around"})", "Look around"},
    {"task type only", "Agent", R"({"subagentType":"Plan"})", "Plan"},
    {"task long description", "Task", ("{\"description\":" + js(k60) + "}"), repeat("v", 39) + "…"},
    {"agent with nothing", "Agent", R"({"other":1})", "Task"},

    // Small rules
    {"skill", "Skill", R"({"skill":"pdf"})", "pdf"},
    {"skill empty", "Skill", R"({"skill":""})", "Skill"},
    {"cd", "Cd", R"({"path":"C:\\a\\b\\c"})", "b/c"},
    {"cd empty", "Cd", R"({})", "Cd"},
    {"cd separators only", "Cd", R"({"path":"\\\\"})", "Cd"},
    {"lsp", "LSP", R"({"operation":"hover","filePath":"/w/src/main.rs"})", "hover - main.rs"},
    {"lsp no file", "LSP", R"({"operation":"hover"})", "hover"},
    {"lsp no operation", "LSP", R"({"filePath":"/a"})", "LSP"},
    {"task get", "TaskGet", R"({"taskId":"5"})", "Get task #5"},
    {"task get numeric id", "TaskGet", R"({"taskId":5})", "Get task"},
    {"task stop", "TaskStop", R"({"taskId":"b2"})", "Stop task #b2"},
    {"task stop empty", "TaskStop", R"({})", "Stop task"},
    {"task list", "TaskList", R"({"x":"y"})", "List tasks"},
    {"task output", "TaskOutput", R"({"taskId":"7"})", "Output of #7"},
    {"task output empty", "TaskOutput", R"({})", "Task output"},
    {"task create", "TaskCreate", ("{\"subject\":" + js(k60) + "}"), repeat("v", 49) + "…"},
    {"task create empty", "TaskCreate", R"({})", "Create task"},
    {"task update all", "TaskUpdate", R"({"taskId":"3","status":"completed","owner":"alice"})",
     "#3 completed -> alice"},
    {"task update status only", "TaskUpdate", R"({"status":"in_progress"})", "in_progress"},
    {"task update id and owner", "TaskUpdate", R"({"taskId":"3","owner":"bo"})", "#3 -> bo"},
    {"task update nothing", "TaskUpdate", R"({"taskId":3})", "Update task"},
    {"monitor label not cut", "Monitor", ("{\"label\":" + js(k100) + ",\"command\":\"x\"}"), k100},
    {"monitor command", "Monitor", ("{\"command\":" + js(k100) + "}"), repeat("x", 59) + "…"},
    {"monitor nothing", "Monitor", R"({})", "Monitor"},

    // Web
    {"fetch drops scheme and port", "WebFetch", R"({"url":"https://example.com:8080/docs/p?x=1"})",
     "example.com/docs/p?x=1"},
    {"fetch host only", "WebFetch", R"({"url":"https://example.com"})", "example.com"},
    {"fetch no scheme", "WebFetch", R"({"url":"example.com/docs"})", "example.com/docs"},
    {"fetch empty host", "WebFetch", R"({"url":"https://:8080/x"})", "https://:8080/x"},
    {"fetch file url", "WebFetch", R"({"url":"file:///etc/passwd"})", "file:///etc/passwd"},
    {"fetch long", "WebFetch", ("{\"url\":\"https://a.io/" + k60 + "\"}"),
     "a.io/" + repeat("v", 44) + "…"},
    {"fetch empty", "WebFetch", R"({"url":""})", "WebFetch"},
    {"search", "WebSearch", ("{\"query\":" + js(k60) + "}"), "\"" + repeat("v", 39) + "…\""},
    {"search empty", "WebSearch", R"({})", "WebSearch"},

    // Lists
    {"todos none", "TodoWrite", R"({"todos":[]})", "0 items"},
    {"todos one", "TodoWrite", R"({"todos":[{}]})", "1 item"},
    {"todos two", "TodoWrite", R"({"todos":[1,2]})", "2 items"},
    {"todos object", "TodoWrite", R"({"todos":{"a":1}})", "TodoWrite"},
    {"tool search", "ToolSearch", R"({"query":"select:Read"})", "select:Read"},
    {"tool search empty", "ToolSearch", R"({})", "ToolSearch"},

    // Cron
    {"cron list", "CronList", R"({})", "List scheduled jobs"},
    {"cron both", "CronCreate", ("{\"prompt\":" + js(k60) + ",\"cron\":\"*/5 * * * *\"}"),
     repeat("v", 39) + "… (*/5 * * * *)"},
    {"cron prompt only", "CronCreate", ("{\"prompt\":" + js(k60) + "}"), repeat("v", 49) + "…"},
    {"cron text only", "CronCreate", R"({"cron":"0 9 * * 1"})", "0 9 * * 1"},
    {"cron neither", "CronCreate", R"({})", "Create cron job"},
    {"cron delete", "CronDelete", R"({"id":"j1"})", "Delete job j1"},
    {"cron delete empty", "CronDelete", R"({})", "Delete cron job"},

    // Teams and messages
    {"team create", "TeamCreate", R"({"name":"alpha"})", "alpha"},
    {"team create empty", "TeamCreate", R"({})", "Create team"},
    {"team delete", "TeamDelete", R"({"name":"alpha"})", "Delete alpha"},
    {"team delete empty", "TeamDelete", R"({"name":null})", "Delete team"},
    {"broadcast", "SendMessage", ("{\"type\":\"broadcast\",\"summary\":" + js(k40) + "}"),
     "Broadcast: " + repeat("p", 29) + "…"},
    {"shutdown response", "SendMessage", R"({"type":"shutdown_response","recipient":"a"})",
     "Shutdown response"},
    {"shutdown request", "SendMessage", R"({"type":"shutdown_request","recipient":"bob"})",
     "Shutdown bob"},
    {"shutdown request, nobody", "SendMessage", R"({"type":"shutdown_request"})", "Send message"},
    {"message", "SendMessage", R"({"type":"message","recipient":"bob","summary":"hi"})",
     "To bob: hi"},
    {"message no summary", "SendMessage", R"({"recipient":"bob"})", "To bob: "},
    {"message nobody", "SendMessage", R"({"summary":"hi"})", "Send message"},

    // Notebook and questions
    {"notebook", "NotebookEdit", R"({"notebook_path":"/w/nb/a.ipynb","edit_mode":"insert"})",
     "insert - a.ipynb"},
    {"notebook no mode", "NotebookEdit", R"({"notebook_path":"C:\\nb\\a.ipynb"})", "a.ipynb"},
    {"notebook no path", "NotebookEdit", R"({"edit_mode":"insert"})", "NotebookEdit"},
    {"ask header", "AskUserQuestion", R"({"questions":[{"header":"Pick","question":"Which?"}]})",
     "Pick"},
    {"ask question", "AskUserQuestion", R"({"questions":[{"header":"","question":"Which?"}]})",
     "Which?"},
    {"ask long header", "AskUserQuestion", ("{\"questions\":[{\"header\":" + js(k60) + "}]}"),
     repeat("v", 49) + "…"},
    {"ask first not an object", "AskUserQuestion", R"({"questions":["Which?",{"header":"h"}]})",
     "Ask user"},
    {"ask empty list", "AskUserQuestion", R"({"questions":[]})", "Ask user"},
    {"ask no texts", "AskUserQuestion", R"({"questions":[{"header":5}]})", "Ask user"},
    {"exit plan mode", "ExitPlanMode", R"({"plan":"do it"})", "ExitPlanMode"},
    {"enter worktree", "EnterWorktree", R"({"name":"x"})", "EnterWorktree"},

    // MCP rule
    {"mcp listed key", "mcp__fs__read_file", R"({"path":"/a/b","zzz":"other"})",
     "read file - /a/b"},
    {"mcp listed order", "mcp__web__go", R"({"query":"q","url":"https://u"})", "go - https://u"},
    {"mcp listed empty skipped", "mcp__web__go", R"({"url":"","query":"q"})", "go - q"},
    {"mcp any string by key order", "mcp__db__run_sql",
     R"({"zeta":"z","beta":"","alpha":3,"gamma":"g"})", "run sql - g"},
    {"mcp byte order of keys", "mcp__a__t", R"({"alpha":"lower","Zeta":"upper"})", "t - upper"},
    {"mcp long value", "mcp__a__t", ("{\"selector\":" + js(k60) + "}"),
     "t - " + repeat("v", 39) + "…"},
    {"mcp empty object", "mcp__fs__list_dir", R"({})", "list dir"},
    {"mcp no strings", "mcp__fs__list_dir", R"({"depth":2})", "list dir"},
    {"mcp does not split", "mcp__srv", R"({"path":"/a"})", "mcp__srv"},
    {"mcp tool keeps double underscore", "mcp__a__b__c", R"({})", "b  c"},

    // Generic rule
    {"generic listed key", "PowerShell", R"({"command":"Get-ChildItem"})", "Get-ChildItem"},
    {"generic listed order", "Frobnicate", R"({"command":"c","name":"n"})", "n"},
    {"generic listed long", "Frobnicate", ("{\"query\":" + js(k60) + "}"), repeat("v", 49) + "…"},
    {"generic any string", "Frobnicate", R"({"zeta":"z","beta":"","alpha":3,"gamma":"g"})", "g"},
    {"generic any string long", "Frobnicate", ("{\"other\":" + js(k60) + "}"),
     repeat("v", 39) + "…"},
    {"generic no strings", "Frobnicate", R"({"a":1,"b":[]})", "Frobnicate"},
    {"generic empty object", "ReadMcpResourceTool", R"({})", "ReadMcpResourceTool"},
    {"known name in other case is generic", "read", R"({"file_path":"/a/b/c"})", "/a/b/c"},
};

// One test covers every row: EXPECT_EQ does not stop the loop, and the trace names the failing
// row.
TEST(SummarizeToolCall, FollowsTheRuleOfEachTool) {
  for (const SummaryCase& c : kSummaryCases) {
    SCOPED_TRACE(c.name);
    // An empty optional and a parsed JSON null are separate inputs, and the first table rows check
    // that both give the tool name.
    std::optional<json> input;
    // json::parse throws on malformed text, so each non-absent `input` must be valid JSON or the
    // loop ends at that row.
    if (c.input) input = json::parse(*c.input);
    EXPECT_EQ(summarize_tool_call(c.tool, input), c.expected);
  }
}

// `max` counts characters, not bytes, and the trailing ellipsis is one of them.
struct TruncateCase {
  const char* name;
  std::string text;
  std::size_t max;
  std::string expected;
};

// "é" is two bytes in UTF-8, yet 30 of them fit a cap of 30. Five emoji with a cap of 4 keep 3
// whole emoji and add the ellipsis, so no multi-byte sequence is split. Only line feeds become
// spaces; in "a\r\nb" the carriage return stays.
const TruncateCase kTruncateCases[] = {
    {"exactly max", repeat("a", 30), 30, repeat("a", 30)},
    {"one over", repeat("a", 31), 30, repeat("a", 29) + "…"},
    {"multi-byte counts once", repeat("é", 30), 30, repeat("é", 30)},
    {"multi-byte cut whole", repeat("漢", 31), 30, repeat("漢", 29) + "…"},
    {"emoji never split", repeat("😀", 5), 4, repeat("😀", 3) + "…"},
    {"line feeds become spaces", "a\nb\n", 30, "a b "},
    {"carriage return stays", "a\r\nb", 30, "a\r b"},
    {"empty", "", 30, ""},
};

// The same table-driven pattern as above, with each row named in the trace.
TEST(TruncateLine, CountsCharactersAndNeverSplitsOne) {
  for (const TruncateCase& c : kTruncateCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncate_line(c.text, c.max), c.expected);
  }
}

// Plain C strings let the case arrays below be constexpr.
struct PathCase {
  const char* path;
  const char* expected;
};

// The expectations treat both slash kinds as separators and skip empty components: "a//b/" gives
// "a/b", a leading root is dropped, and text made only of separators gives an empty result. The
// kept components are joined with a forward slash whatever the input used.
TEST(ShortenPath, KeepsTheLastTwoComponents) {
  constexpr PathCase kCases[] = {
      {R"(C:\work\app\src\notes.txt)", "src/notes.txt"},
      {"/etc/hosts", "etc/hosts"},
      {"notes.txt", "notes.txt"},
      {"a//b/", "a/b"},
      {R"(\\/)", ""},
      {"", ""},
      {R"(/mixed\sep/dir\f.txt)", "dir/f.txt"},
  };
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shorten_path(c.path), c.expected);
  }
}

// The last name is returned, skipping trailing separators and "." components. When no name of its
// own is left (a drive, a root, a share root, or a path ending in ".."), the whole input comes
// back unchanged. A lone "\\server" has no share, so it is read as a root followed by the name
// "server".
TEST(PathFileName, FollowsWindowsPathRules) {
  constexpr PathCase kCases[] = {
      {R"(C:\work\app\src\notes.txt)", "notes.txt"},
      {"/usr/lib/", "lib"},
      {R"(C:\dir\)", "dir"},
      {R"(C:\dir\.)", "dir"},
      {R"(C:\dir\.\)", "dir"},
      {"dir/sub\\file.txt", "file.txt"},
      {"C:foo", "foo"},
      {R"(\\server\share\dir\f.txt)", "f.txt"},
      {"//server/share/f.txt", "f.txt"},
      {R"(\\wsl.localhost\Ubuntu\home\me\a.rs)", "a.rs"},
      {"notes.txt", "notes.txt"},
      // No name of its own: the whole text.
      {"C:", "C:"},
      {R"(C:\)", R"(C:\)"},
      {"/", "/"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(C:\dir\..)", R"(C:\dir\..)"},
      {"a/../", "a/../"},
      {".", "."},
      {"", ""},
      // Without a share it is no network path, only a root.
      {R"(\\server)", "server"},
  };
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_file_name(c.path), c.expected);
  }
}

// Every value goes through a double before it is cut toward zero and clamped to the int64 range.
// Anything that is not a number, and any key that is missing, gives 0.
TEST(InputInt, ConvertsThroughADoubleAndClamps) {
  // Clamp bounds: values past either end come back as these limits rather than wrapping.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* input;
    std::int64_t expected;
  };
  // 9007199254740993 is 2^53+1, which a double cannot hold, so it rounds to 2^53. -2.7 is cut
  // toward zero to -2. The unsigned maximum and 1e19 are over the int64 range and clamp to kMax.
  // -9223372036854775808 is exactly representable and comes back as kMin. The string "5" and true
  // are not read as numbers.
  constexpr Case kCases[] = {
      {R"({"n":42})", 42},
      {R"({"n":-2.7})", -2},
      {R"({"n":2.7})", 2},
      {R"({"n":-0.0})", 0},
      {R"({"n":9007199254740993})", 9007199254740992},  // the double's precision
      {R"({"n":18446744073709551615})", kMax},
      {R"({"n":9223372036854775807})", kMax},
      {R"({"n":-9223372036854775808})", kMin},
      {R"({"n":1e19})", kMax},
      {R"({"n":-1e19})", kMin},
      {R"({"n":"5"})", 0},
      {R"({"n":true})", 0},
      {R"({"n":null})", 0},
      {R"({"m":5})", 0},
      {R"([5])", 0},
  };
  // The "[5]" row is an array, not an object, so there is no member to read and the result is 0.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(input_int(json::parse(c.input), "n"), c.expected);
  }
  // JSON text cannot spell NaN or infinity, so these values are built directly: NaN gives 0, and
  // infinity clamps to kMax.
  EXPECT_EQ(input_int(json{{"n", std::numeric_limits<double>::quiet_NaN()}}, "n"), 0);
  EXPECT_EQ(input_int(json{{"n", std::numeric_limits<double>::infinity()}}, "n"), kMax);
}

// One object holds a member of each JSON type, so a single parse covers every kind that must be
// rejected.
TEST(InputStr, ReadsOnlyStringMembers) {
  // Only "s" is a string; every other member, and the missing key, must give an empty string
  // rather than a conversion.
  const json input = json::parse(R"({"s":"text","n":5,"b":true,"z":null,"a":["x"],"o":{}})");
  EXPECT_EQ(input_str(input, "s"), "text");
  for (const char* key : {"n", "b", "z", "a", "o", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(input_str(input, key), "");
  }
  // json("s") is a string value, not an object, so even the matching key yields nothing.
  EXPECT_EQ(input_str(json("s"), "s"), "");
}

}  // namespace
}  // namespace skrivo::parser
