// src/parser/subagent.h
//
// Subagent and teammate transcripts of a session: the records that hold them
// (SubagentProcess, SubagentIndex: subagent_records.h), finding and reading
// them (load_subagents), tying each to the tool call that started it
// (scan_subagent_links: subagent_links.h), and the helpers the session
// parser and the display builder use. Nothing is kept between calls; files are read per call and
// anything that cannot be read yields fewer processes, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/chunk.h"
#include "parser/subagent_links.h"
#include "parser/subagent_records.h"
#include "platform/file.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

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
                           StringSet* visited, UtcTime now);

// One line describing a subagent prompt, at most 80 bytes and "…".
std::string short_prompt_description(std::string_view text);

// Unlinked processes with chunks become "orphan-<id>" Subagent rows of the
// last agent chunk (a new agent chunk at the end when there is none); their
// parent_tool_use_id is set to that row's id.
void add_orphan_rows(std::vector<Chunk>* chunks, std::vector<SubagentProcess>* processes);

}  // namespace skrivo::parser
