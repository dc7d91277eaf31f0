// src/parser/session_steps.h
//
// The steps of the session parser that the session follower (session_follow)
// takes up again on new lines: reading and classifying the lines appended to
// the file, choosing the entries the conversation keeps, and cutting items
// into chunks a piece at a time. Internal to the parser; session_parse_kept
// is the full parse that also notes what a later update needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parser/chunk.h"
#include "parser/classify.h"
#include "parser/ongoing.h"
#include "parser/queued_prompts.h"
#include "parser/session.h"
#include "parser/session_file.h"
#include "parser/session_tail.h"
#include "parser/subagent.h"
#include "platform/file.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

// The items of a session, in a list that grows and shrinks at its ends
// without moving what it holds: an item is over 200 bytes before its texts,
// and a file of many small lines has hundreds of thousands of them.
using ItemList = std::deque<ClassifiedItem>;

// What the reading keeps of one entry once it is classified. Holding every
// Entry until the branch is known would keep each tool output twice (content
// and toolUseResult) for the whole parse; so the branch fields go into the
// branch table, the item into the item list, and only what the filters need
// stays here.
struct ReadEntry {
  std::uint32_t item = 0;  // position in the item list plus one; 0: no item
  bool is_summary = false;
};

// The key of a summary entry, which the repeated-summary filter compares.
struct SummaryText {
  std::string agent_name;
  std::string team_name;
  std::string summary;
};

// The lines of one stretch of the file, read and classified on a thread of
// their own. Everything is in file order; `items` positions are the
// stretch's own.
struct SliceRead {
  std::vector<BranchFields> branch;
  std::vector<ReadEntry> entries;
  std::vector<SummaryText> summaries;
  std::vector<ClassifiedItem> items;
  std::vector<ToolResultLink> links;
  // The lines of the agent's prompt queue; entries_before counts the
  // stretch's own entries.
  std::vector<QueueLine> queue;
  // The keys of what the entries show as user prompts: (position in
  // `entries`, key).
  std::vector<std::pair<std::size_t, PromptKey>> user_keys;
  bool main_uuid = false;       // an entry with a uuid that is no sidechain entry
  bool sidechain_uuid = false;  // a sidechain entry with a uuid
  // Entries whose classification asked for a saved output: their lines,
  // classified again in file order with the parse's budget.
  struct Redo {
    std::size_t entry;
    std::string line;
  };
  std::vector<Redo> redo;
  // A read error, or a last line without its line feed: nothing after this
  // stretch counts.
  bool ended = false;
  bool failed = false;        // a read error ended it
  bool partial_link = false;  // the line without its line feed gave a link
  std::uint64_t end = 0;      // the offset right after its last complete line
};

// The new lines of a grown tail (see session_tail.h), classified with
// `outputs` (a deferring one notes the entries that asked in `redo`) as the
// parse classifies the lines of a stretch of the file; an entry without a
// readable time takes `now`. With `keep_sidechains`, sidechain entries are
// classified as the conversation's own.
SliceRead read_tail(const SessionTail& tail, SavedOutputs* outputs, bool deferring, UtcTime now,
                    bool keep_sidechains);

// A file whose entries with a uuid are all sidechain entries is a subagent's
// transcript opened on its own: its sidechain entries are its conversation.
inline bool sidechains_kept(bool main_uuid, bool sidechain_uuid) {
  return sidechain_uuid && !main_uuid;
}

// Which entries the conversation keeps, asked in file order: those of the
// active branch (with sidechains, entries without a uuid and what hangs off
// the branch without a new prompt), and each of the session's own summaries
// once. The branch must have been walked.
class ConversationFilter {
 public:
  ConversationFilter(const BranchTable& branch, const std::vector<SummaryText>& summaries)
      : branch_(branch), summaries_(summaries) {}
  // Whether entry `position` (the next one) stays; for a kept summary,
  // *borrowed is the time it takes from the entry it names, if any.
  bool stays(std::size_t position, const ReadEntry& entry, std::optional<UtcTime>* borrowed);

 private:
  const BranchTable& branch_;
  const std::vector<SummaryText>& summaries_;
  std::size_t summary_ = 0;
  SeenSummaries seen_;
};

// A user prompt, notice or summary closes the run of agent activity before it.
bool closes_run(const ClassifiedItem& item);

// build_chunks over the whole list, a piece at a time (a piece ends right
// after an item that closes a run). With `closed_chunks`, it is set to the
// number of chunks that come from pieces so closed: a list that grows only at
// its end keeps those chunks as they are.
std::vector<Chunk> chunks_of(ItemList items, std::size_t* closed_chunks = nullptr);

// Whether the agent is still at work: a subagent is, or the chunks (held by
// `activity` and `commands`) have unfinished activity and the file was
// written within the minute, or a background command runs.
bool session_ongoing(const std::string& path, bool subagent_ongoing,
                     const PendingActivity& activity, const BackgroundCommands& commands,
                     UtcTime now);

// The permission mode of the last user prompt that has one, else "".
std::string last_permission_mode(const ItemList& items);

// What a full parse notes so that the session follower can take it up again.
struct KeptParse {
  bool followable = false;  // false: the next update parses afresh
  TailMark mark;  // where the reading of the file ended

  BranchTable branch;
  std::vector<ReadEntry> entries;       // item positions are not kept
  std::vector<SummaryText> summaries;
  std::vector<bool> kept;               // per entry: whether the conversation kept it
  std::vector<std::optional<UtcTime>> borrowed;  // per kept summary entry
  std::string permission_mode;
  bool keep_sidechains = false;  // the file was read as a subagent's transcript
  bool main_uuid = false;
  bool sidechain_uuid = false;
  // The keys of the queued prompts shown: a later user entry repeating one
  // hides it. A shown prompt that ended up at the end of the list within its
  // reach may still move past later items earlier than it: `queued_open` is
  // the latest time of such prompts. The queue's slots left at the end of
  // the reading, front first (true: a shown prompt's, which a "remove" line
  // would move), and the calls before a shown prompt that nothing answers
  // yet (a result would move it past that result).
  std::unordered_set<PromptKey> shown_queued;
  std::optional<UtcTime> queued_open;
  std::deque<bool> queue_slots;
  std::unordered_set<std::string> queued_waits_on;

  // The items after the last one that closes a run (their chunks are rebuilt
  // when the file grows), and the number of chunks before theirs.
  std::vector<ClassifiedItem> open_items;
  std::size_t closed_chunks = 0;
  PendingActivity closed_activity;        // of the closed chunks
  BackgroundCommands closed_commands;

  // The subagents: the processes' links and what their ongoing flags depend on.
  struct Process {
    std::string parent_tool_use_id;
    UtcTime last_activity;
    bool done = false;
    bool pending = false;  // pending activity or a running background command
  };
  std::vector<Process> processes;
  ToolUseColors tool_use_colors;
  std::vector<BesideFile> beside_files;  // the older layout's files looked for
  UtcTime now;  // when the flags were worked out
};

// What a full parse reports of itself as it goes, so that a later update can
// take it up. Every report does nothing here: a parse that nobody takes up
// (a filtered one) reports to this.
class ParseRecorder {
 public:
  virtual ~ParseRecorder() = default;
  // The file was opened; its facts are nothing when they could not be read.
  virtual void opened(const std::optional<platform::FileFacts>& /*facts*/) {}
  // The reading of `file` ended right after `end`; `whole`: no read error,
  // and no link given by a last line without its line feed.
  virtual void read_ended(const platform::File& /*file*/, std::uint64_t /*end*/,
                          bool /*whole*/) {}
  // The file was read again as a subagent's transcript; `still`: it still
  // reads as one.
  virtual void read_as_subagent(bool /*still*/) {}
  virtual void uuids_seen(bool /*main_uuid*/, bool /*sidechain_uuid*/) {}
  // The conversation filter starts on `entries` entries in file order.
  virtual void filtering(std::size_t /*entries*/) {}
  // Entry `position` stays, with the time ConversationFilter::stays gave it.
  virtual void entry_kept(const BranchTable& /*branch*/, std::size_t /*position*/,
                          bool /*is_summary*/, const std::optional<UtcTime>& /*borrowed*/) {}
  // A queued prompt is shown; `open`: at the end of the list within its reach.
  virtual void queued_shown(const QueuedPrompt& /*queued*/, bool /*open*/) {}
  // The queue's slots left at the end of the reading, front first (true: a
  // shown prompt's), and the calls before a shown prompt that nothing
  // answers yet.
  virtual void queue_left(std::deque<bool> /*slots*/, std::vector<std::string> /*waits_on*/) {}
  // What the filter read, handed over once it is done.
  virtual void conversation_read(BranchTable&& /*branch*/, std::vector<ReadEntry>&& /*entries*/,
                                 std::vector<SummaryText>&& /*summaries*/) {}
  // The conversation's items, from the whole file, before they become chunks.
  virtual void items_ready(const ItemList& /*items*/, const std::string& /*permission_mode*/) {}
  // The chunks (the first `closed_chunks` from closed pieces) and the
  // subagents loaded for them at `now`.
  virtual void subagents_loaded(const std::vector<Chunk>& /*chunks*/,
                                const LoadedSubagents& /*loaded*/, std::size_t /*closed_chunks*/,
                                UtcTime /*now*/) {}
  // The activity of the chunks from closed pieces.
  virtual void closed_activity(const PendingActivity& /*activity*/,
                               const BackgroundCommands& /*commands*/) {}
  // Something a later update cannot take up (the debug log's hook runs, teams).
  virtual void not_followable() {}
  virtual void finished() {}
};

// The recorder that fills a KeptParse, left empty when the parse cannot be
// taken up.
class KeptParseRecorder final : public ParseRecorder {
 public:
  explicit KeptParseRecorder(KeptParse* keep) : keep_(keep) {}
  void opened(const std::optional<platform::FileFacts>& facts) override;
  void read_ended(const platform::File& file, std::uint64_t end, bool whole) override;
  void read_as_subagent(bool still) override;
  void uuids_seen(bool main_uuid, bool sidechain_uuid) override;
  void filtering(std::size_t entries) override;
  void entry_kept(const BranchTable& branch, std::size_t position, bool is_summary,
                  const std::optional<UtcTime>& borrowed) override;
  void queued_shown(const QueuedPrompt& queued, bool open) override;
  void queue_left(std::deque<bool> slots, std::vector<std::string> waits_on) override;
  void conversation_read(BranchTable&& branch, std::vector<ReadEntry>&& entries,
                         std::vector<SummaryText>&& summaries) override;
  void items_ready(const ItemList& items, const std::string& permission_mode) override;
  void subagents_loaded(const std::vector<Chunk>& chunks, const LoadedSubagents& loaded,
                        std::size_t closed_chunks, UtcTime now) override;
  void closed_activity(const PendingActivity& activity,
                       const BackgroundCommands& commands) override;
  void not_followable() override;
  void finished() override;

 private:
  KeptParse* keep_;
};

// parse_session, also filling `keep` (for an unfiltered parse).
Result<ParsedSession> session_parse_kept(const std::string& path, const TimeFilter& filter,
                                         UtcTime now, const ParseOptions& options,
                                         KeptParse* keep);

}  // namespace skrivo::parser
