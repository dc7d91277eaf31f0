// src/parser/named_files.cpp
#include "parser/named_files.h"

#include <cstdlib>

#include "platform/folders.h"
#include "platform/real_path.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace fs = std::filesystem;

// The list is built in a fixed order: the home folder's .corvin, then CORVIN_PROJECTS_DIR, then
// the transcript's folder. A failed home lookup, or an unset or empty variable, just adds nothing,
// and platform::real_paths turns whatever remains into real paths.
std::vector<fs::path> named_file_folders(std::string_view transcript_path) {
  std::vector<fs::path> folders;
  if (Result<fs::path> home = platform::home_dir()) folders.push_back(*home / ".corvin");
  if (const char* env = std::getenv("CORVIN_PROJECTS_DIR"); env != nullptr && *env != '\0') {
    folders.emplace_back(env);
  }
  if (!transcript_path.empty()) {
    // A bare name such as "s.jsonl" has an empty parent_path, so "." stands for the current folder
    // rather than adding an empty path.
    const fs::path folder = fs::path(transcript_path).parent_path();
    folders.push_back(folder.empty() ? fs::path(".") : folder);
  }
  return platform::real_paths(folders);
}

std::optional<platform::File> open_named_file(const std::string& path,
                                              const std::vector<fs::path>& folders) {
  // The file is opened first and the folder check runs on its descriptor, so the file that passed
  // the check is the very one returned.
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return std::nullopt;
  if (!platform::is_open_file_below_any(file->fd(), folders)) return std::nullopt;
  return std::move(*file);
}

std::optional<std::string> beside_agent_file_name(std::string_view id,
                                                  std::string_view session_name) {
  if (id.empty() || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string name = "agent-";
  name += id;
  name += ".jsonl";
  // The full name is checked, not the id. An id of "acompact-x" gives "agent-acompact-x.jsonl" and
  // is refused, and an id whose name equals session_name would point back at the session file.
  if (name.starts_with("agent-acompact-") || name == session_name) return std::nullopt;
  return name;
}

std::optional<std::string> read_named_text_file(const std::string& path,
                                                const std::vector<fs::path>& folders) {
  const std::optional<platform::File> file = open_named_file(path, folders);
  if (!file) return std::nullopt;
  // A read failure, or content that is not valid UTF-8, gives nothing at all rather than partial
  // text.
  std::optional<std::string> content = platform::read_rest(*file, platform::kMaxNamedFileBytes);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return content;
}

}  // namespace skrivo::parser
