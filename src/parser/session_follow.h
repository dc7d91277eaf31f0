// src/parser/session_follow.h
//
// Following a session file that the agent appends to. A follower parses the
// session once (as parse_session does, unfiltered) and keeps what it needs
// to take the parse up again: where its reading of the file ended (a
// TailMark), the branch table, which entries the conversation kept, the items
// of the last agent run not yet closed by a prompt, and what the subagents'
// links and ongoing flags depend on. When the file has only grown, update()
// takes just the new lines (read by itself, or handed a SessionTail that
// other followers of the file read too) and rebuilds only the messages from
// that last open run on.
//
// An update gives exactly what a fresh parse of the file would give; where it
// cannot be sure of that it gives nothing, and the caller parses afresh. It
// gives nothing when the file shrank, was replaced or rewritten before the
// old end; when a subagent transcript, the subagents' folder, a transcript
// of the older layout beside the session or the debug log's hook runs
// changed; when the new lines rewind the conversation, name a saved output,
// add a summary or a subagent link, queue a prompt, take a shown queued
// prompt off the queue, answer a call that a shown queued prompt follows,
// repeat a queued prompt shown, come before a queued prompt shown last in
// time, or change whether the file reads as a subagent's transcript; or when
// the rebuilt messages start, name or link subagents or teams. A follower
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "parser/display.h"
#include "parser/session.h"
#include "parser/session_tail.h"
#include "parser/team.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

struct KeptParse;

// The messages of a grown session: the first `kept` of the previous parse's
// messages stay as they were, and `added` follow them.
struct SessionGrowth {
  std::size_t kept = 0;
  std::vector<DisplayMessage> added;
  std::vector<TeamInfo> teams;
  std::string permission_mode;
  bool ongoing = false;
};

class SessionFollower {
 public:
  SessionFollower();
  ~SessionFollower();
  SessionFollower(SessionFollower&&) noexcept;
  SessionFollower& operator=(SessionFollower&&) noexcept;

  // A fresh unfiltered parse of `path`, as parse_session gives it, noting
  // what a later update needs. Errors are parse_session's.
  Result<ParsedSession> parse(const std::string& path, UtcTime now, const ParseOptions& options);

  // The session at `path` (the path of the last parse) brought up to date
  // from the last parse or update, or nothing when only a fresh parse can
  // tell. After nothing, the next update gives nothing too, until parse().
  std::optional<SessionGrowth> update(const std::string& path, UtcTime now);
  // The same from `tail`, the file at `path` read from mark(); a tail read
  // from another mark is not used: the file is read again from mark().
  std::optional<SessionGrowth> update(const std::string& path, const SessionTail& tail,
                                      UtcTime now);

  // Where the last parse or update ended its reading of the file; nothing
  // when the next update gives nothing.
  const TailMark* mark() const;

 private:
  struct Snapshot;
  std::unique_ptr<KeptParse> kept_;
  std::unique_ptr<Snapshot> snapshot_;
};

}  // namespace skrivo::parser
