// src/state/scan.h
//
// The session list's view of one transcript: a single pass from the first
// line to the last that condenses the file into its list row (first prompt,
// turns, model, working directory, branch, permission mode, times, tokens and
// cost with the subagents' included) and whether the agent still looked busy
// at the end of the file.
//
// The scan never fails: a file that cannot be opened gives an empty scan,
// and lines that are not UTF-8, not JSON or not objects are skipped. It takes
// no locks and keeps no state; the agent may append to the file meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "state/usage.h"

namespace skrivo::parser {
struct SessionTail;
struct TailMark;
}  // namespace skrivo::parser

namespace skrivo::state {

struct SessionScan {
  std::string first_message;    // at most 500 characters, line feeds as blanks
  std::string model;            // of the first counted agent line; "" when none
  std::string cwd;              // the last non-empty one
  std::string git_branch;       // the last non-empty one
  std::string permission_mode;  // the last non-empty one; "default" when none
  // Tokens and cost with the subagents' included. Its model stays empty:
  // the session's model is `model`, which needs no usage on its line.
  SessionTotals totals;
  std::int64_t duration_ms = 0;  // last time minus first time; 0 when either is missing
  std::int32_t turn_count = 0;   // prompts, plus the agent lines that answer them
  bool ongoing = false;          // the agent was still busy at the end of the file
  // The subagent transcripts of the older layout beside the session file
  // that were counted, which the session's ongoing estimate looks at too.
  std::vector<std::string> beside_agents;
};

// Scans the session file at `path` and its subagent transcripts. A file that
// cannot be opened gives every text empty (permission_mode too), every count
// 0 and ongoing false.
SessionScan scan_session_info(const std::string& path);

// scan_session_info for a session file that the agent appends to: each scan
// reads only the complete lines added since the last one (the scan of the
// lines before is kept), and the subagent transcripts that changed. The file
// is scanned whole again when it shrank, was replaced or rewritten before
// the old end. Gives exactly what scan_session_info gives. One thread at a
// time.
class SessionScanFollower {
 public:
  SessionScanFollower();
  ~SessionScanFollower();
  SessionScanFollower(SessionScanFollower&&) noexcept;
  SessionScanFollower& operator=(SessionScanFollower&&) noexcept;

  SessionScan scan(const std::string& path);
  // The same from `tail`, the file at `path` read from mark() (by another
  // follower of the file too); a tail read from another mark is not used:
  // the file is read again from mark().
  SessionScan scan(const std::string& path, const parser::SessionTail& tail);

  // Where the scan of the complete lines stands.
  const parser::TailMark& mark() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace skrivo::state
