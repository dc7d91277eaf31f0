// src/parser/session_file.h
//
// Reading one session transcript into the entries of its conversation: the
// file's complete lines, each read into an Entry or skipped, then only the
// active branch (a rewound conversation leaves abandoned branches behind) and
// each summary once.
//
// Only opening and positioning the file fail; an unreadable line, a line that
// is not valid UTF-8 or a line still being written (no line feed yet) just
// leaves the result shorter. Re-entrant, takes no locks; the agent may append
// to the file while it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "parser/entry.h"
#include "util/result.h"

namespace skrivo::parser {

// The entries of the active branch in file order, without repeated summaries.
// Errors: "opening <path>: <system text>" and "seeking: <system text>".
Result<std::vector<Entry>> read_session_entries(const std::string& path);

// The uuids of the active branch: the chain of parents from the last usable
// leafUuid (or, without one, from the last non-sidechain entry that no entry
// names as its parent), following logicalParentUuid across a compaction.
// Empty when there are no entries or no place to start. Linear in the number
// of entries.
std::unordered_set<std::string> select_active_branch(const std::vector<Entry>& entries);

// The branch fields of a file's entries (uuid, parentUuid, logicalParentUuid,
// leafUuid, isSidechain), gathered in file order. A reader that needs only
// the branch keeps this instead of the entries: each distinct uuid text is
// stored once and the entries refer to it by number, so a file of many small
// lines costs a few dozen bytes per line here.
class BranchTable {
 public:
  // Appends the fields of the next entry in file order.
  void add(const Entry& entry);
  std::size_t size() const { return records_.size(); }

  // Walks the active branch of the entries added so far (as
  // select_active_branch does); the questions below are about that walk.
  void walk();
  bool branch_empty() const { return branch_size_ == 0; }
  // Whether the branch filter keeps the entry at `position`: always when the
  // branch is empty; else when the entry has no uuid, is a sidechain entry,
  // is on the branch, or is an attachment (`is_attachment`) whose parent is.
  bool keeps(std::size_t position, bool is_attachment) const;
  // The uuid texts on the branch.
  std::unordered_set<std::string> branch() const;

 private:
  using Id = std::uint32_t;  // 0 is the empty text
  struct Record {
    Id uuid = 0;
    Id parent = 0;
    Id logical_parent = 0;
    Id leaf = 0;
    bool is_sidechain = false;
  };

  Id intern(std::string_view text);
  std::string_view text(Id id) const;
  void grow_slots();

  std::string texts_;                      // every distinct text, back to back
  std::vector<std::size_t> starts_{0, 0};  // text `id` spans starts_[id] .. starts_[id + 1]
  std::vector<Id> slots_;                  // open addressing over the texts; 0 is free
  std::vector<Record> records_;
  std::vector<bool> on_branch_;            // per text, after walk()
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
