// src/parser/session.h
//
// The session parser: one session transcript, with its subagents, teammates
// and debug-log hooks, parsed into the display messages of the conversation,
// the session's teams, its last permission mode and whether the agent is
// still at work.
//
// Only opening and positioning the session file fail; every later difficulty
// (an unreadable line, a missing debug log, unreadable subagent files) makes
// the result smaller. Re-entrant and lock-free: the agent may be appending to
// the files while they are read, and several threads may parse the same
// session at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/display.h"
#include "parser/team.h"
#include "platform/file.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

// The optional time window of a session view, applied to chunk timestamps.
struct TimeFilter {
  std::optional<UtcTime> since;   // keep chunks at or after it
  std::optional<UtcTime> before;  // keep chunks strictly before it
};

struct ParsedSession {
  std::vector<DisplayMessage> messages;  // one per chunk in the window
  std::vector<TeamInfo> teams;
  std::string permission_mode;  // of the last user prompt that has one, else ""
  bool ongoing = false;
  // What the parse read besides the session file, its subagents' folder and
  // the debug log, each with its stamp right before it was read (nothing:
  // absent or not to be looked at): the older layout's subagent transcripts
  // and metadata files beside the session, and the saved tool outputs that
  // results name. And whether the session's named spawns made it look for
  // teammate transcripts among the files beside the session file.
  std::vector<std::pair<std::string, std::optional<platform::FileStamp>>> read_files;
  bool read_beside = false;
};

// Errors: "opening <path>: <system text>" ("opening <path>: not a regular
// file" for a pipe, device or folder, answered without waiting) and
// "seeking: <system text>".
// The ongoing decisions are taken at the current time.
Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter);
// Where a parse's time went, per step in the order the steps run: the
// wall-clock seconds, and the processor seconds of the whole process (all
// threads) meanwhile. For measuring only; the result does not depend on it.
struct StepTime {
  double seconds = 0;
  double cpu_seconds = 0;
};
struct ParseTimes {
  StepTime splitting;  // opening the session file, finding where to cut it
  // Its stretches read and classified on the threads, each put after the
  // others in file order on the calling thread as soon as it is read.
  StepTime reading;
  StepTime branch;     // the active branch walked, the conversation's items chosen
  StepTime chunks;     // the debug log's hook runs merged, the items cut into chunks
  StepTime subagents;  // subagent and teammate transcripts read and linked
  StepTime turns;      // activity, ongoing flags and teams from the chunks
  StepTime display;    // the display messages built
};
// How a parse may share out its reading.
struct ParseOptions {
  unsigned threads = 1;  // at most this many threads read at once
  // A session file is read in stretches of about this size, one per task,
  // each joining the session as soon as those before it have; one reader
  // is started for every 8 MiB of the file or 32 stretches, whichever
  // gives more (up to `threads`).
  std::uint64_t slice_bytes = std::uint64_t{256} << 10;
  ParseTimes* times = nullptr;  // when given, the steps' times are added to it
};
// The same on several threads: a large session file is read in stretches,
// the subagent and teammate transcripts side by side. The result is the same
// as one thread's. The other forms use platform::default_worker_threads().
Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter, UtcTime now,
                                    const ParseOptions& options);

}  // namespace skrivo::parser
