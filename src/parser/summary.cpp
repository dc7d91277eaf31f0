// src/parser/summary.cpp
#include "parser/summary.h"

#include <cmath>
#include <limits>
#include <vector>

#include "parser/taxonomy.h"
#include "util/ascii.h"
#include "util/saturating.h"
#include "util/utf8.h"
#include "platform/json.h"

namespace skrivo::parser {

namespace {

using platform::find_member;

using nlohmann::json;

constexpr std::string_view kEllipsis = "\u2026";


std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// Pieces when split at every line feed: a trailing line feed counts as the
// start of one more (empty) line.
std::int64_t line_count(std::string_view text) {
  // Every line feed starts one more line, so "a\nb" and "a\n" both give 2 and "" gives 1.
  // summarize_edit and summarize_write show this count.
  std::int64_t lines = 1;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// Both slash kinds count, so Windows and Unix paths split the same way in every helper below.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The name with separators, drive or network share stripped from the front:
// "C:", "\\server\share" (either separator) or nothing.
std::string_view strip_path_prefix(std::string_view path) {
  // For "\\srv\share\dir\f.txt" the walk passes "srv", skips one separator, passes "share" and
  // returns "\dir\f.txt". For "//" or "\\srv" a name is missing, so the path comes back whole.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t pos = 2;
    const std::size_t server_start = pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
    const bool has_server = pos > server_start;
    if (pos < path.size()) ++pos;
    const std::size_t share_start = pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
    const bool has_share = pos > share_start;
    // Without both a server and a share this is no network path, only a root.
    if (has_server && has_share) return path.substr(pos);
    return path;
  }
  // A drive letter is dropped with its colon only, so "C:\x\f" becomes "\x\f". path_file_name then
  // walks what is left.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return path.substr(2);
  return path;
}

// shorten_path gives "" for a path made only of separators, or for an empty one. The caller's
// fallback is shown instead.
std::string shortened_or(std::string_view path, std::string_view fallback) {
  std::string out = shorten_path(path);
  return out.empty() ? std::string(fallback) : out;
}

// ---- One rule per known tool. `input` is always a JSON object. ----

std::string summarize_read(std::string_view, const json& input) {
  const std::string file_path = input_str(input, "file_path");
  if (file_path.empty()) return "Read";
  std::string out = shorten_path(file_path);
  const std::int64_t limit = input_int(input, "limit");
  if (limit < 1) return out;
  std::int64_t start = input_int(input, "offset");
  if (start == 0) start = 1;
  // limit - 1 cannot overflow since limit >= 1; the sum saturates, so a huge
  // offset from a broken transcript shows the largest number, not a wrapped one.
  const std::int64_t end = sat_add(start, limit - 1);
  out += " - lines " + std::to_string(start) + "-" + std::to_string(end);
  return out;
}

std::string summarize_edit(std::string_view, const json& input) {
  const std::string file_path = input_str(input, "file_path");
  if (file_path.empty()) return "Edit";
  std::string out = shorten_path(file_path);
  const std::string old_string = input_str(input, "old_string");
  const std::string new_string = input_str(input, "new_string");
  if (old_string.empty() || new_string.empty()) return out;
  // Line counts are compared, not contents. Old "a\nb" and new "c" give " - 2 -> 1 lines", and one
  // line on each side gives " - 1 line".
  const std::int64_t a = line_count(old_string);
  const std::int64_t b = line_count(new_string);
  if (a != b) return out + " - " + std::to_string(a) + " -> " + std::to_string(b) + " lines";
  return out + " - " + std::to_string(a) + (a >= 2 ? " lines" : " line");
}

std::string summarize_write(std::string_view, const json& input) {
  const std::string file_path = input_str(input, "file_path");
  if (file_path.empty()) return "Write";
  std::string out = shorten_path(file_path);
  const std::string content = input_str(input, "content");
  if (content.empty()) return out;
  // The count follows line_count, so content ending in a line feed counts one line more than it
  // visibly has.
  return out + " - " + std::to_string(line_count(content)) + " lines";
}

std::string summarize_bash(std::string_view, const json& input) {
  const std::string description = input_str(input, "description");
  const std::string command = input_str(input, "command");
  if (description.empty() && command.empty()) return "Bash";
  // With both fields present they are joined before the 60-character cut, so a long description
  // can push the whole command past the ellipsis.
  if (command.empty()) return truncate_line(description, 60);
  if (description.empty()) return truncate_line(command, 60);
  return truncate_line(description + ": " + command, 60);
}

std::string summarize_grep(std::string_view, const json& input) {
  const std::string pattern = input_str(input, "pattern");
  if (pattern.empty()) return "Grep";
  // Only the first 30 characters of the pattern are quoted. A glob is preferred over a path, and
  // of a path only its last name is shown.
  const std::string q = in_quotes(truncate_line(pattern, 30));
  const std::string glob = input_str(input, "glob");
  if (!glob.empty()) return q + " in " + glob;
  const std::string path = input_str(input, "path");
  if (!path.empty()) return q + " in " + path_file_name(path);
  return q;
}

std::string summarize_glob(std::string_view, const json& input) {
  const std::string pattern = input_str(input, "pattern");
  if (pattern.empty()) return "Glob";
  const std::string q = in_quotes(truncate_line(pattern, 30));
  const std::string path = input_str(input, "path");
  if (!path.empty()) return q + " in " + path_file_name(path);
  return q;
}

std::string summarize_task(std::string_view, const json& input) {
  std::string description = input_str(input, "description");
  // The prompt stands in for a missing description. Both "Task" and "Agent" calls come here.
  if (description.empty()) description = input_str(input, "prompt");
  // Camel case here, unlike the "subagent_type" the turn builder reads.
  const std::string type = input_str(input, "subagentType");
  if (!type.empty()) {
    if (description.empty()) return type;
    // Type "Explore" with a long description gives "Explore - " followed by at most 40 characters
    // of it, the last being "…".
    return type + " - " + truncate_line(description, 40);
  }
  if (description.empty()) return "Task";
  return truncate_line(description, 40);
}

std::string summarize_skill(std::string_view, const json& input) {
  std::string skill = input_str(input, "skill");
  return skill.empty() ? "Skill" : skill;
}

std::string summarize_cd(std::string_view, const json& input) {
  // A path of separators alone shortens to nothing; the tool name reads better.
  return shortened_or(input_str(input, "path"), "Cd");
}

std::string summarize_lsp(std::string_view, const json& input) {
  std::string operation = input_str(input, "operation");
  if (operation.empty()) return "LSP";
  const std::string file_path = input_str(input, "filePath");
  if (file_path.empty()) return operation;
  return operation + " - " + path_file_name(file_path);
}

std::string with_task_id(const json& input, std::string_view prefix, std::string_view fallback) {
  // A task id of "7" with the prefix "Get task " gives "Get task #7". Without the id the fixed
  // fallback text is returned.
  const std::string id = input_str(input, "taskId");
  if (id.empty()) return std::string(fallback);
  return std::string(prefix) + "#" + id;
}

std::string summarize_task_get(std::string_view, const json& input) {
  return with_task_id(input, "Get task ", "Get task");
}

std::string summarize_task_stop(std::string_view, const json& input) {
  return with_task_id(input, "Stop task ", "Stop task");
}

std::string summarize_task_list(std::string_view, const json&) { return "List tasks"; }

std::string summarize_task_output(std::string_view, const json& input) {
  return with_task_id(input, "Output of ", "Task output");
}

std::string summarize_task_create(std::string_view, const json& input) {
  const std::string subject = input_str(input, "subject");
  return subject.empty() ? "Create task" : truncate_line(subject, 50);
}

std::string summarize_task_update(std::string_view, const json& input) {
  // Each present part is added with one space between them. Id "3", status "completed" and owner
  // "w" give "#3 completed -> w", and with no part at all the text is "Update task".
  std::string out;
  const auto add = [&out](std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  const std::string id = input_str(input, "taskId");
  const std::string status = input_str(input, "status");
  const std::string owner = input_str(input, "owner");
  if (!id.empty()) add("#" + id);
  if (!status.empty()) add(status);
  if (!owner.empty()) add("-> " + owner);
  return out.empty() ? "Update task" : out;
}

std::string summarize_monitor(std::string_view, const json& input) {
  std::string label = input_str(input, "label");
  if (!label.empty()) return label;
  const std::string command = input_str(input, "command");
  if (!command.empty()) return truncate_line(command, 60);
  return "Monitor";
}

std::string summarize_web_fetch(std::string_view, const json& input) {
  const std::string url = input_str(input, "url");
  if (url.empty()) return "WebFetch";
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string::npos) {
    // Scheme and port say little about which page was fetched; the query stays.
    const std::string_view rest = std::string_view(url).substr(scheme_end + 3);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    const std::string_view host_name = host.substr(0, host.find(':'));
    if (!host_name.empty()) return truncate_line(std::string(host_name) + std::string(path), 50);
  }
  return truncate_line(url, 50);
}

std::string summarize_web_search(std::string_view, const json& input) {
  const std::string query = input_str(input, "query");
  return query.empty() ? "WebSearch" : in_quotes(truncate_line(query, 40));
}

std::string summarize_todo_write(std::string_view, const json& input) {
  const json* todos = find_member(input, "todos");
  if (todos == nullptr || !todos->is_array()) return "TodoWrite";
  // Only the array's length is used, whatever its elements hold: 1 gives "1 item", 0 gives "0
  // items".
  const std::size_t n = todos->size();
  return std::to_string(n) + (n == 1 ? " item" : " items");
}

std::string summarize_tool_search(std::string_view, const json& input) {
  const std::string query = input_str(input, "query");
  return query.empty() ? "ToolSearch" : truncate_line(query, 50);
}

std::string summarize_cron_list(std::string_view, const json&) { return "List scheduled jobs"; }

std::string summarize_cron_create(std::string_view, const json& input) {
  const std::string prompt = input_str(input, "prompt");
  std::string cron = input_str(input, "cron");
  // The prompt is cut to 40 characters when the schedule follows it in parentheses, and to 50 when
  // shown alone.
  if (!prompt.empty() && !cron.empty()) return truncate_line(prompt, 40) + " (" + cron + ")";
  if (!prompt.empty()) return truncate_line(prompt, 50);
  if (!cron.empty()) return cron;
  return "Create cron job";
}

std::string summarize_cron_delete(std::string_view, const json& input) {
  const std::string id = input_str(input, "id");
  return id.empty() ? "Delete cron job" : "Delete job " + id;
}

std::string summarize_team_create(std::string_view, const json& input) {
  const std::string name = input_str(input, "name");
  return name.empty() ? "Create team" : truncate_line(name, 50);
}

std::string summarize_team_delete(std::string_view, const json& input) {
  return team_delete_summary(input);
}

std::string summarize_send_message(std::string_view, const json& input) {
  const std::string type = input_str(input, "type");
  const std::string recipient = input_str(input, "recipient");
  // A broadcast with no summary still reads "Broadcast: " with nothing after it. A shutdown
  // request without a recipient falls through to "Send message".
  if (type == "broadcast") return "Broadcast: " + truncate_line(input_str(input, "summary"), 30);
  if (type == "shutdown_response") return "Shutdown response";
  if (type == "shutdown_request" && !recipient.empty()) return "Shutdown " + recipient;
  if (!recipient.empty()) {
    return "To " + recipient + ": " + truncate_line(input_str(input, "summary"), 30);
  }
  return "Send message";
}

std::string summarize_notebook_edit(std::string_view, const json& input) {
  const std::string notebook_path = input_str(input, "notebook_path");
  if (notebook_path.empty()) return "NotebookEdit";
  std::string file_name = path_file_name(notebook_path);
  const std::string edit_mode = input_str(input, "edit_mode");
  if (edit_mode.empty()) return file_name;
  return edit_mode + " - " + file_name;
}

std::string summarize_ask_user_question(std::string_view, const json& input) {
  const json* questions = find_member(input, "questions");
  // Only the first question is looked at, its header before its text. A first element that is not
  // an object gives "Ask user".
  if (questions != nullptr && questions->is_array() && !questions->empty() &&
      questions->front().is_object()) {
    const json& first = questions->front();
    const std::string header = input_str(first, "header");
    if (!header.empty()) return truncate_line(header, 50);
    const std::string question = input_str(first, "question");
    if (!question.empty()) return truncate_line(question, 50);
  }
  return "Ask user";
}

std::string summarize_by_name(std::string_view name, const json&) { return std::string(name); }

struct ToolRule {
  std::string_view name;
  std::string (*summarize)(std::string_view name, const json& input);
};

// summarize_tool_call scans this table in order and stops at the first exact, case-sensitive name
// match. Names not listed go to the MCP rule or the generic rule.
constexpr ToolRule kToolRules[] = {
    {"Read", summarize_read},
    {"Edit", summarize_edit},
    {"Write", summarize_write},
    {"Bash", summarize_bash},
    {"Grep", summarize_grep},
    {"Glob", summarize_glob},
    {"Task", summarize_task},
    {"Agent", summarize_task},
    {"Skill", summarize_skill},
    {"Cd", summarize_cd},
    {"LSP", summarize_lsp},
    {"TaskGet", summarize_task_get},
    {"TaskStop", summarize_task_stop},
    {"TaskList", summarize_task_list},
    {"TaskOutput", summarize_task_output},
    {"TaskCreate", summarize_task_create},
    {"TaskUpdate", summarize_task_update},
    {"Monitor", summarize_monitor},
    {"WebFetch", summarize_web_fetch},
    {"WebSearch", summarize_web_search},
    {"TodoWrite", summarize_todo_write},
    {"ToolSearch", summarize_tool_search},
    {"CronList", summarize_cron_list},
    {"CronCreate", summarize_cron_create},
    {"CronDelete", summarize_cron_delete},
    {"TeamCreate", summarize_team_create},
    {"TeamDelete", summarize_team_delete},
    {"SendMessage", summarize_send_message},
    {"NotebookEdit", summarize_notebook_edit},
    {"AskUserQuestion", summarize_ask_user_question},
    {"ExitPlanMode", summarize_by_name},
    {"ExitWorktree", summarize_by_name},
    {"EnterPlanMode", summarize_by_name},
    {"EnterWorktree", summarize_by_name},
};

// The first non-empty string among `keys`, in that order.
const std::string* first_listed_string(const json& input,
                                       std::initializer_list<std::string_view> keys) {
  // The keys are tried in the order listed, so earlier keys take priority. The returned pointer
  // points into `input` and lives only as long as it does.
  for (const std::string_view key : keys) {
    const json* value = find_member(input, key);
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      return &value->get_ref<const std::string&>();
    }
  }
  return nullptr;
}

// The first non-empty string member in ascending byte order of the keys (the
// order the object keeps them in).
const std::string* first_string_member(const json& input) {
  // Values that are not strings, and empty strings, are skipped, so an object holding only numbers
  // or arrays yields nullptr.
  for (const auto& [key, value] : input.items()) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      return &value.get_ref<const std::string&>();
    }
  }
  return nullptr;
}

std::string summarize_mcp(std::string_view name, const json& input) {
  // A name that split_mcp_tool_name does not accept is shown as it stands.
  const std::optional<McpToolName> parts = split_mcp_tool_name(name);
  if (!parts) return std::string(name);
  std::string words(parts->tool);
  for (char& c : words) {
    // Underscores become spaces, so a tool part "get_issue" reads "get issue".
    if (c == '_') c = ' ';
  }
  const std::string* value = first_listed_string(
      input, {"url", "query", "selector", "expression", "fileKey", "nodeId", "issue_key",
              "page_url", "description", "prompt", "name", "path", "file", "command"});
  // If none of the preferred keys holds text, any string member is used, taken in key order.
  if (value == nullptr) value = first_string_member(input);
  if (value == nullptr) return words;
  return words + " - " + truncate_line(*value, 40);
}

std::string summarize_generic(std::string_view name, const json& input) {
  // An empty object shows just the name. Otherwise a preferred key is cut to 50 characters, and
  // any other string member to 40.
  if (input.empty()) return std::string(name);
  if (const std::string* value =
          first_listed_string(input, {"name", "path", "file", "query", "command"})) {
    return truncate_line(*value, 50);
  }
  if (const std::string* value = first_string_member(input)) return truncate_line(*value, 40);
  return std::string(name);
}

}  // namespace

std::string summarize_tool_call(std::string_view name, const std::optional<nlohmann::json>& input) {
  // Input that is missing or not an object, for example an array or a string, shows only the tool
  // name, before any rule is consulted.
  if (!input || !input->is_object()) return std::string(name);
  for (const ToolRule& rule : kToolRules) {
    if (rule.name == name) return rule.summarize(name, *input);
  }
  // MCP tools are only tried after the table, so a table name never reaches summarize_mcp.
  if (name.starts_with("mcp__")) return summarize_mcp(name, *input);
  return summarize_generic(name, *input);
}

std::string input_str(const nlohmann::json& input, std::string_view key) {
  const json* value = find_member(input, key);
  if (value == nullptr || !value->is_string()) return "";
  return value->get<std::string>();
}

std::int64_t input_int(const nlohmann::json& input, std::string_view key) {
  const json* value = find_member(input, key);
  if (value == nullptr || !value->is_number()) return 0;
  // Every number goes through a double, as the agent's own numbers do; a
  // value outside the int64 range clamps instead of hitting an undefined cast.
  const double d = value->get<double>();
  // NaN gives 0 and fractions truncate toward zero, so 2.9 gives 2. A string such as "5" is no
  // number and also gives 0.
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double. Values from 2^63 up clamp to the maximum, while -2^63 itself still
  // converts exactly.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (d >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (d < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::string truncate_line(std::string_view text, std::size_t max) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  // Length is counted in characters through count_chars, not bytes. Only line feeds are replaced,
  // so a carriage return stays in the text.
  if (count_chars(out) <= max) return out;
  // One character is kept back for the ellipsis, so the result never exceeds `max` characters.
  // "abcdefg" with max 5 gives "abcd…", and with max 0 any non-empty text becomes "…" alone.
  std::string cut(first_chars(out, max > 0 ? max - 1 : 0));
  cut += kEllipsis;
  return cut;
}

std::string shorten_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Empty pieces from doubled or trailing separators are dropped. The last two pieces are joined
  // with '/', so "\a\b\c.txt" gives "b/c.txt" and "C:\x" gives "C:/x".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (i > start) pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::size_t first = pieces.size() > 2 ? pieces.size() - 2 : 0;
  std::string out;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (!out.empty()) out += '/';
    out += pieces[i];
  }
  return out;
}

std::string path_file_name(std::string_view path) {
  // Trailing separators and "." names are stepped over, so "a/b/./" gives "b". A final ".." stops
  // the walk, and then, like a path with no name left such as "C:" or "/", the input comes back
  // whole.
  const std::string_view rest = strip_path_prefix(path);
  // Walk back over trailing separators and "." components to the last name.
  std::size_t end = rest.size();
  while (end > 0) {
    if (is_separator(rest[end - 1])) {
      --end;
      continue;
    }
    std::size_t start = end;
    while (start > 0 && !is_separator(rest[start - 1])) --start;
    const std::string_view component = rest.substr(start, end - start);
    if (component == ".") {
      end = start;
      continue;
    }
    if (component == "..") break;
    return std::string(component);
  }
  return std::string(path);
}

std::string team_delete_summary(const nlohmann::json& input) {
  // summarize_team_delete passes its input through unchanged, so both give "Delete <name>" or
  // "Delete team".
  const std::string name = input_str(input, "name");
  return name.empty() ? "Delete team" : "Delete " + name;
}

}  // namespace skrivo::parser
