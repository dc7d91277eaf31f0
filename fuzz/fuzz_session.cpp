// fuzz/fuzz_session.cpp
//
// Any bytes as a whole session: the input, cut at its first and second 0x1E
// bytes, becomes the session file, one subagent transcript beside it and the
// session's debug log; a subagent part or debug-log part that begins with
// 0x1F stands for a FIFO there, with 0x1D for a folder. A subagent part that
// begins with 0x1C is the rest written as older versions of the agent wrote
// it: beside the session file, as agent-f.jsonl. Parsing must neither
// crash nor hang, the two JSON writers must agree on the result, and so must
// a parse on one thread and one on four, and a follower that read the
// session up to some byte and then takes up the rest.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "parser/display.h"
#include "parser/session.h"
#include "parser/session_follow.h"
#include "parser/team.h"
#include "support/team_helpers.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Paths {
  fs::path session;
  fs::path subagent;
  fs::path debug_log;
  fs::path beside;
};

const Paths& paths() {
  static const Paths kPaths = [] {
    std::string tmpl = (fs::temp_directory_path() / "skrivo-fuzz-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr);
    const fs::path root = tmpl;
    // The debug log is looked up under the home folder.
    setenv("HOME", (root / "home").c_str(), 1);
    Paths p{root / "project" / "s.jsonl", root / "project" / "s" / "subagents" / "agent-f.jsonl",
            root / "home" / ".corvin" / "debug" / "s.txt", root / "project" / "agent-f.jsonl"};
    fs::create_directories(p.subagent.parent_path());
    fs::create_directories(p.debug_log.parent_path());
    return p;
  }();
  return kPaths;
}

// What stands at `path`: nothing, the content as a file, or (with `special`,
// for content that begins with 0x1F or 0x1D) a FIFO or a folder, as real
// disks hold.
void write_or_remove(const fs::path& path, std::string_view content, bool present,
                     bool special = true) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!present) return;
  if (special && !content.empty() && content.front() == '\x1f') {
    check(mkfifo(path.c_str(), 0600) == 0);
    return;
  }
  if (special && !content.empty() && content.front() == '\x1d') {
    check(fs::create_directory(path, ec));
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\x1e');
  const std::size_t second = first == std::string_view::npos ? first : input.find('\x1e', first + 1);
  const std::string_view session = input.substr(0, first);
  const std::string_view subagent =
      first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
  const std::string_view debug_log =
      second == std::string_view::npos ? std::string_view() : input.substr(second + 1);

  const Paths& p = paths();
  write_or_remove(p.session, session, true, /*special=*/false);
  const bool beside = !subagent.empty() && subagent.front() == '\x1c';
  write_or_remove(p.subagent, subagent, first != std::string_view::npos && !beside);
  write_or_remove(p.beside, beside ? subagent.substr(1) : subagent, beside);
  write_or_remove(p.debug_log, debug_log, second != std::string_view::npos);

  // One thread, and four threads reading the session in stretches of a few
  // dozen bytes, must agree. A time the transcript leaves unreadable reads as
  // the clock's, so the four-thread parse is held against one-thread parses
  // before and after it, and only when those two agree.
  const skrivo::UtcTime now = skrivo::utc_now();
  const auto text_of = [](const std::vector<skrivo::parser::DisplayMessage>& messages,
                          const std::string& permission_mode, bool ongoing,
                          const std::vector<skrivo::parser::TeamInfo>& teams) {
    std::string text;
    skrivo::parser::write_display_messages_json(&text, messages);
    text += permission_mode;
    text += ongoing ? "\x01" : "\x02";
    text += skrivo::parser::teams_json(teams);
    return text;
  };
  const auto written = [&](const skrivo::parser::ParseOptions& options) {
    const skrivo::Result<skrivo::parser::ParsedSession> parsed =
        skrivo::parser::parse_session(p.session.string(), {}, now, options);
    check(parsed.ok());
    return text_of(parsed->messages, parsed->permission_mode, parsed->ongoing, parsed->teams);
  };
  skrivo::parser::ParseOptions four{4};
  four.slice_bytes = 1 + (size % 61);
  const std::string before = written(skrivo::parser::ParseOptions{1});
  const std::string shared = written(four);
  const std::string after = written(skrivo::parser::ParseOptions{1});
  if (before != after) return 0;
  check(shared == before);

  // A follower that read the session up to some byte and then takes up the
  // rest must give what the fresh parse gave.
  const std::size_t cut = size % (session.size() + 1);
  write_or_remove(p.session, session.substr(0, cut), true, /*special=*/false);
  skrivo::parser::SessionFollower follower;
  skrivo::Result<skrivo::parser::ParsedSession> opened =
      follower.parse(p.session.string(), now, skrivo::parser::ParseOptions{1});
  check(opened.ok());
  {
    std::ofstream out(p.session, std::ios::binary | std::ios::app);
    out.write(session.data() + cut, static_cast<std::streamsize>(session.size() - cut));
  }
  std::optional<skrivo::parser::SessionGrowth> growth = follower.update(p.session.string(), now);
  if (!growth) return 0;
  check(growth->kept <= opened->messages.size());
  std::vector<skrivo::parser::DisplayMessage> messages = std::move(opened->messages);
  messages.resize(growth->kept);
  for (skrivo::parser::DisplayMessage& m : growth->added) messages.push_back(std::move(m));
  check(text_of(messages, growth->permission_mode, growth->ongoing, growth->teams) == before);
  return 0;
}
