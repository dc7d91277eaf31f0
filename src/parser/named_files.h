// src/parser/named_files.h
//
// Files that transcripts name: tool output the agent saved to a file ("Full
// output saved to: ..."), and the file a hook's output was written to. A
// transcript holds text that other programs and web pages put into it, so a
// name in it is followed only into the agent's own folders: a file is read
// only when its real path (links followed) lies below ~/.corvin, below
// CORVIN_PROJECTS_DIR, or below the folder that holds the transcript being
// read (its project folder; callers read only transcripts that lie below a
// projects root, and the agent saves a session's output below its project:
// <project>/<session>/tool-results/<id>.txt).
//
// Folders come from the environment on every call. Re-entrant; the check is
// made on the open file, so a link swapped meanwhile changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace skrivo::parser {

// The real paths of the folders that exist among ~/.corvin,
// CORVIN_PROJECTS_DIR and, when `transcript_path` is not empty, its folder.
std::vector<std::filesystem::path> named_file_folders(std::string_view transcript_path = {});

// The regular file at `path` opened for reading, when its real path lies
// below one of `folders` (real paths); nothing otherwise, and for a name
// holding a NUL byte.
std::optional<platform::File> open_named_file(const std::string& path,
                                              const std::vector<std::filesystem::path>& folders);

// The whole UTF-8 content of the file open_named_file opens, at most
// platform::kMaxNamedFileBytes; nothing when it cannot be read or is not
// UTF-8.
std::optional<std::string> read_named_text_file(const std::string& path,
                                                const std::vector<std::filesystem::path>& folders);

// Older versions of the agent keep a session's subagent transcripts beside
// the session file, named by the agent's id: the name of agent `id`'s,
// "agent-<id>.jsonl", in the folder of the session file named
// `session_name`. Nothing for an id that could name a file elsewhere (empty,
// or holding a separator or a NUL), for the agent's compaction helpers
// ("agent-acompact-..."), and for the session file itself.
std::optional<std::string> beside_agent_file_name(std::string_view id,
                                                  std::string_view session_name);

}  // namespace skrivo::parser
