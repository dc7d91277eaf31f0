// src/parser/session_file.h
//
// Reading one session transcript into the entries of its conversation: the
// file's complete lines, each read into an Entry or skipped, then only the
// active branch (a rewound conversation leaves abandoned branches behind),
// each summary once, and no titles of other sessions.
//
// Only opening and positioning the file fail; an unreadable line, a line that
// is not valid UTF-8 or a line still being written (no line feed yet) just
// leaves the result shorter. Re-entrant, takes no locks; the agent may append
// to the file while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "parser/entry.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

// The entries of the active branch in file order, without repeated summaries.
// Errors: "opening <path>: <system text>" ("opening <path>: not a regular
// file" for a pipe, device or folder, answered without waiting) and
// "seeking: <system text>".
Result<std::vector<Entry>> read_session_entries(const std::string& path);

// A user's own prompt: an entry of type "user", not meta, whose content
// holds no tool result. Off the active branch, such an entry marks a rewind.
bool is_user_prompt_entry(const Entry& entry);

// The branch fields of a file's entries (uuid, parentUuid, logicalParentUuid,
// leafUuid, isSidechain, whether it is a user prompt, its time), gathered in
// file order. A reader that needs only the branch keeps this instead of the
// entries: each distinct uuid text is stored once and the entries refer to
// it by number, so a file of many small lines costs a few dozen bytes per
// line here.
// The fields of one entry that the branch table keeps, taken on their own so
// that entries can be read on several threads and added in file order after.
struct BranchFields {
  std::string uuid;
  std::string parent_uuid;
  std::string logical_parent_uuid;
  std::string leaf_uuid;
  std::optional<UtcTime> time;  // the entry's own
  bool is_sidechain = false;
  bool is_prompt = false;
};
BranchFields branch_fields(const Entry& entry);

class BranchTable {
 public:
  // Appends the fields of the next entry in file order.
  void add(const Entry& entry);
  void add(const BranchFields& fields);
  std::size_t size() const { return records_.size(); }

  // Walks the active branch of the entries added so far: the chain of
  // parents from the leaf named by the last leafUuid while nothing builds on
  // it yet (or else from the last non-sidechain entry that no entry names as
  // its parent), following logicalParentUuid across a compaction. The branch
  // is empty when there are no entries or no place to start. Linear in the
  // number of entries. The questions below are about that walk.
  void walk();
  // Whether the branch filter keeps the entry at `position`: always when the
  // branch is empty; else when the entry has no uuid, is a sidechain entry,
  // is on the branch, or hangs off the branch through a chain of parents
  // without a user prompt (the agent writes one message with several tool
  // calls as several entries, each result hanging from its own call, and
  // goes on from only one of them). A rewound prompt and everything after
  // it stays out, and so does a chain that never reaches the branch.
  bool keeps(std::size_t position) const;
  // Whether the entry at `position` has a time of its own.
  bool own_time(std::size_t position) const { return records_[position].own_time; }
  // Whether the leafUuid of the entry at `position` names an entry of the
  // file. A session file also holds the titles of other sessions, whose
  // leaves are elsewhere.
  bool leaf_in_file(std::size_t position) const;
  // For an entry without a time of its own (a title): the time of the entry
  // its leafUuid names, else of the nearest earlier entry that has one.
  // Nothing when the entry has its own time or no such time exists.
  std::optional<UtcTime> borrowed_time(std::size_t position) const;
  // The uuid texts on the branch.
  std::unordered_set<std::string> branch() const;

 private:
  using Id = std::uint32_t;  // 0 is the empty text
  struct Record {
    Id uuid = 0;
    Id parent = 0;
    Id logical_parent = 0;
    Id leaf = 0;
    // The entry's own time, or (without one) the nearest earlier entry's.
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    bool has_time = false;
    bool own_time = false;
    bool is_sidechain = false;
    bool is_prompt = false;
  };

  Id intern(std::string_view text);
  std::string_view text(Id id) const;
  void grow_slots();
  // Fills position_of_; gives which texts are some entry's parent, and
  // *leaf the file's last leafUuid.
  std::vector<bool> index_records(Id* leaf);
  // The entry the walk starts from; 0 when there is none.
  Id tip(Id leaf, const std::vector<bool>& is_parent) const;
  class EarlierEntries;
  void mark_kept_off_branch();

  std::string texts_;                      // every distinct text, back to back
  std::vector<std::size_t> starts_{0, 0};  // text `id` spans starts_[id] .. starts_[id + 1]
  std::vector<Id> slots_;                  // open addressing over the texts; 0 is free
  std::vector<Record> records_;
  std::optional<UtcTime> last_time_;  // of the latest entry with a time of its own
  // After walk():
  std::vector<std::uint32_t> position_of_;  // per text: last entry with that uuid, plus one
  std::vector<bool> on_branch_;             // per text
  std::vector<bool> kept_off_branch_;       // per entry
  std::size_t branch_size_ = 0;
};

// The summaries seen so far, by (agentName, teamName, summary): the agent
// writes the same summary again each time a session is resumed, and only the
// first is shown. The texts are viewed, not copied, and must outlive the set.
class SeenSummaries {
 public:
  // True the first time this summary is offered.
  bool first(std::string_view agent_name, std::string_view team_name, std::string_view summary);

 private:
  struct Key {
    std::string_view agent_name;
    std::string_view team_name;
    std::string_view summary;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::unordered_set<Key, KeyHash> seen_;
};

}  // namespace skrivo::parser
