// src/parser/subagent.h
//
// Subagent and teammate transcripts of a session: the records that hold them
// (SubagentProcess, SubagentIndex), finding and reading them
// (load_subagents), tying each to the tool call that started it
// (scan_subagent_links), and the helpers the session parser and the display
// builder use. Nothing is kept between calls; files are read per call and
// anything that cannot be read yields fewer processes, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/chunk.h"
#include "platform/file.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

struct SubagentProcess {
  std::string id;                  // "agent-<id>.jsonl" gives <id>; teammates "<name>@<team>"
  std::string path;                // the transcript file
  std::vector<Chunk> chunks;       // never empty in a stored record
  std::string description;         // from the starting call, once linked
  std::string agent_type;
  std::string parent_tool_use_id;  // empty while not linked
  std::string summary;             // summary attribute of the opening teammate message
  std::string team_color;
  std::string prompt;              // first non-empty user prompt
  std::int64_t duration_ms = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  UtcTime last_activity;           // modification time of the file
  UtcTime start;                   // earliest chunk timestamp
  UtcTime end;                     // latest chunk timestamp
  bool done = false;               // an assistant entry with the model "<synthetic>"
  bool clock_times = false;        // an entry took the parse's clock reading for its time
};

using StringSet = std::unordered_set<std::string>;
using ToolUseColors = std::unordered_map<std::string, std::string>;  // tool-use id -> colour

struct SubagentIndex {
  std::vector<SubagentProcess> processes;
  std::unordered_map<std::string, std::size_t> by_tool_use_id;  // positions in processes
};

// An index over `processes`: each one with a parent_tool_use_id entered under
// it, later ones replacing earlier ones.
SubagentIndex build_subagent_index(std::vector<SubagentProcess> processes);

// The process started by the call `tool_use_id`, or nullptr. The pointer is
// valid as long as the index is.
const SubagentProcess* find_subagent_by_tool_use_id(const SubagentIndex& index,
                                                    std::string_view tool_use_id);

bool string_set_contains(const StringSet& set, std::string_view text);

// --- transcripts ---

struct SubagentTranscript {
  std::vector<Chunk> chunks;
  std::string summary;
  std::string team_color;
  bool synthetic = false;
  bool clock_times = false;  // an entry had no readable time
};

// A file beside the session that the loading looked at, and its state just
// before it was read (nothing: it was absent or could not be looked at).
struct BesideFile {
  std::string path;
  std::optional<platform::FileStamp> stamp;
};

struct LoadedSubagents {
  std::vector<SubagentProcess> processes;
  ToolUseColors tool_use_colors;
  // The older layout's transcripts and their metadata files looked for.
  std::vector<BesideFile> beside_files;
  bool read_beside = false;  // teammate transcripts were looked for beside the session file
};

// What one tool result of a session file says about a subagent.
struct ToolResultLink {
  std::string agent_id;     // the agent the result names
  std::string tool_use_id;  // the call the result answers, which started the agent
  std::string color;        // "" when the result reports none
};

// The session's subagents sorted by start, then the teammates beside the
// session file sorted by start, linked to their calls. The subagents are the
// transcripts "agent-<id>.jsonl" of the "subagents" folder inside the folder
// named after the session file, and (as older versions of the agent wrote
// them) those beside the session file whose id one of the session's tool
// results names, unless the folder holds one of that id.
LoadedSubagents load_subagents(const std::string& session_path, const std::vector<Chunk>& chunks);
// The same, with the tool-result links of the session file already gathered
// by a reader of that file (see scan_subagent_links), which is then not read
// again.
// Saved tool outputs are read through `outputs` when it is given (the
// session parser's, so that one budget covers the whole parse). With
// `outputs` given, the transcripts are read on up to `threads` threads; the
// result is the same for any number. An entry whose time cannot be read
// takes `now`.
LoadedSubagents load_subagents(const std::string& session_path, const std::vector<Chunk>& chunks,
                               const std::vector<ToolResultLink>& session_links, UtcTime now,
                               SavedOutputs* outputs = nullptr, unsigned threads = 1);

// Error: "opening <path>: <system text>"; "not a regular file" for anything
// but a regular file (a pipe or device link is never read).
Result<SubagentTranscript> read_subagent_transcript(const std::string& path);

SubagentProcess build_subagent_process(std::string id, std::string path,
                                       std::optional<UtcTime> modified, std::vector<Chunk> chunks,
                                       std::string agent_type, std::string summary,
                                       std::string team_color);

// True when the process, or any process its items lead to, is ongoing.
// `visited` is shared by the walk, so cycles end.
bool subagent_tree_ongoing(const SubagentProcess& process, const SubagentIndex& index,
                           StringSet* visited);
// The same with an explicit current time, for tests.
bool subagent_tree_ongoing(const SubagentProcess& process, const SubagentIndex& index,
                           StringSet* visited, UtcTime now);

// One line describing a subagent prompt, at most 80 bytes and "…".
std::string short_prompt_description(std::string_view text);

// Unlinked processes with chunks become "orphan-<id>" Subagent rows of the
// last agent chunk (a new agent chunk at the end when there is none); their
// parent_tool_use_id is set to that row's id.
void add_orphan_rows(std::vector<Chunk>* chunks, std::vector<SubagentProcess>* processes);

// --- links ---

// Fills parent_tool_use_id, description, agent_type, team_color and teammate
// ids of `processes` (order unchanged) and returns the colours the session's
// tool results report.
ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::string& session_path);
// The same with the session file's links gathered by the caller: the
// tool_result_link of the entry of every line of the file, in file order,
// read as the file-reading scan reads them: each line whole but for a
// trailing '\r' (not trimmed), a last line without '\n' included.
ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::vector<ToolResultLink>& session_links);

// What the skill-progress lines of one transcript say: agent id -> the call
// that started the agent, the first line naming an agent winning.
using SkillProgressLinks = std::unordered_map<std::string, std::string>;

// Adds the link a transcript line (without its line ending) states, when it
// is a skill-progress line: "/data/type" is "skill_progress" and both
// "/data/agentId" and "parentToolUseID" are non-empty strings. Lines without
// the text "skill_progress" are passed over at the cost of one search.
void add_skill_progress_link(std::string_view line, SkillProgressLinks* links);

// The same scan with the transcripts' progress links also gathered by the
// caller, one entry per process in list order, as add_skill_progress_link
// gives them from every line of the process's file (a last line without
// '\n' included): then no file is read.
ToolUseColors scan_subagent_links(std::vector<SubagentProcess>* processes,
                                  const std::vector<Chunk>& chunks,
                                  const std::vector<ToolResultLink>& session_links,
                                  const std::vector<SkillProgressLinks>& progress_links);

// The links of the tool results of every line of the session file, complete
// or not, in file order; none when it cannot be opened.
std::vector<ToolResultLink> read_tool_result_links(const std::string& session_path);

// The link an entry's "toolUseResult" states: the agent it names ("agentId",
// else "agent_id") and the call it answers ("sourceToolUseID", else the first
// "tool_result" block of the content that names one). Nothing when the result
// is not a non-empty object or either id is missing or empty.
std::optional<ToolResultLink> tool_result_link(const Entry& entry);

}  // namespace skrivo::parser
