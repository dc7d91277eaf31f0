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

#include <string>
#include <unordered_set>
#include <vector>

#include "parser/entry.h"
#include "util/result.h"

namespace skrivo::parser {

// The entries of the active branch in file order, without repeated summaries.
// Errors: "opening <path>: <system text>" and "seeking: <system text>".
Result<std::vector<Entry>> read_session_entries(const std::string& path);

// The fields of an entry that the branch walk reads. An Entry is large (over
// 1.5 KB even when empty); a reader that only needs the branch keeps these.
struct BranchLinks {
  std::string uuid;
  std::string parent_uuid;
  std::string logical_parent_uuid;
  std::string leaf_uuid;
  bool is_sidechain = false;
};

// The links of one entry.
BranchLinks branch_links(const Entry& entry);

// The uuids of the active branch: the chain of parents from the last usable
// leafUuid (or, without one, from the last non-sidechain entry that no entry
// names as its parent), following logicalParentUuid across a compaction.
// Empty when there are no entries or no place to start. Linear in the number
// of entries.
std::unordered_set<std::string> select_active_branch(const std::vector<Entry>& entries);
// The same over the entries' links only; gives the same set.
std::unordered_set<std::string> select_active_branch(const std::vector<BranchLinks>& links);

}  // namespace skrivo::parser
