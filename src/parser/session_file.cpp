// src/parser/session_file.cpp
#include "parser/session_file.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "platform/file.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

// Finds, for a position, the nearest earlier entry that could still continue
// the branch walk: a non-empty uuid, not a sidechain, and not yet on the
// branch. Entries only ever join the branch, so an entry passed over once is
// never a candidate again; each slot points to the next slot worth looking
// at, and paths are shortened as they are followed. Without this, a transcript
// with many compactions would rescan the whole branch at each one.
// `Record` is Entry or BranchLinks: both name the branch fields alike.
template <class Record>
class EarlierCandidates {
 public:
  EarlierCandidates(const std::vector<Record>& entries,
                    const std::unordered_set<std::string>& branch)
      : entries_(entries), branch_(branch), next_(entries.size() + 1) {
    // Slot k stands for the entry at position k - 1; slot 0 for "none".
    for (std::size_t k = 0; k < next_.size(); ++k) {
      const bool usable = k == 0 || (!entries[k - 1].uuid.empty() && !entries[k - 1].is_sidechain);
      next_[k] = usable ? k : k - 1;
    }
  }

  // The uuid of the nearest candidate before `position`, or nullptr.
  const std::string* before(std::size_t position) {
    std::size_t k = find(position);
    while (k != 0) {
      const Record& entry = entries_[k - 1];
      if (!branch_.contains(entry.uuid)) return &entry.uuid;
      next_[k] = k - 1;  // on the branch now, and for good
      k = find(k - 1);
    }
    return nullptr;
  }

 private:
  std::size_t find(std::size_t k) {
    while (next_[k] != k) {
      next_[k] = next_[next_[k]];  // path halving
      k = next_[k];
    }
    return k;
  }

  const std::vector<Record>& entries_;
  const std::unordered_set<std::string>& branch_;
  std::vector<std::size_t> next_;
};

struct SummaryKey {
  std::string_view agent_name;
  std::string_view team_name;
  std::string_view summary;
  bool operator==(const SummaryKey&) const = default;
};

struct SummaryKeyHash {
  std::size_t operator()(const SummaryKey& key) const {
    const std::hash<std::string_view> h;
    std::size_t seed = h(key.agent_name);
    seed ^= h(key.team_name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(key.summary) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// Drops entries of abandoned branches (keeping sidechains, entries without a
// uuid and attachments hanging from the branch) and every repeat of a
// summary; the rest keep their file order.
void filter_entries(std::vector<Entry>* entries, const std::unordered_set<std::string>& branch) {
  std::vector<bool> keep(entries->size(), true);
  {
    std::unordered_set<SummaryKey, SummaryKeyHash> seen_summaries;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const Entry& e = (*entries)[i];
      if (!branch.empty() && !e.uuid.empty() && !e.is_sidechain && !branch.contains(e.uuid)) {
        const bool attached_to_branch =
            e.type == "attachment" && !e.parent_uuid.empty() && branch.contains(e.parent_uuid);
        if (!attached_to_branch) {
          keep[i] = false;
          continue;
        }
      }
      if (e.type == "summary" &&
          !seen_summaries.insert(SummaryKey{e.agent_name, e.team_name, e.summary}).second) {
        keep[i] = false;
      }
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (!keep[i]) continue;
    if (out != i) (*entries)[out] = std::move((*entries)[i]);
    ++out;
  }
  entries->resize(out);
}

template <class Record>
std::unordered_set<std::string> active_branch(const std::vector<Record>& entries) {
  std::unordered_set<std::string> branch;
  if (entries.empty()) return branch;

  std::unordered_map<std::string_view, std::size_t> position_of;
  std::unordered_set<std::string_view> parents;
  position_of.reserve(entries.size());
  parents.reserve(entries.size());
  std::string_view leaf;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Record& e = entries[i];
    // A repeated uuid leads the walk to its last entry.
    if (!e.uuid.empty()) position_of[e.uuid] = i;
    if (!e.parent_uuid.empty()) parents.insert(e.parent_uuid);
    if (!e.leaf_uuid.empty()) leaf = e.leaf_uuid;
  }

  // The last leafUuid marks where the user continued after a rewind; without
  // a usable one, the newest entry that nothing builds on is the tip.
  std::string_view current;
  if (!leaf.empty() && position_of.contains(leaf)) {
    current = leaf;
  } else {
    for (std::size_t i = entries.size(); i-- > 0;) {
      const Record& e = entries[i];
      if (!e.uuid.empty() && !e.is_sidechain && !parents.contains(e.uuid)) {
        current = e.uuid;
        break;
      }
    }
    if (current.empty()) return branch;
  }

  // Each step adds a new uuid or stops, so the walk ends after at most as
  // many steps as there are entries.
  branch.reserve(position_of.size() + 1);
  EarlierCandidates<Record> earlier(entries, branch);
  for (;;) {
    if (!branch.emplace(current).second) break;
    const auto found = position_of.find(current);
    if (found == position_of.end()) break;
    const std::size_t position = found->second;
    const Record& e = entries[position];
    if (!e.parent_uuid.empty()) {
      current = e.parent_uuid;
    } else if (e.logical_parent_uuid.empty()) {
      break;
    } else if (!branch.contains(e.logical_parent_uuid)) {
      // A compaction boundary: its logical parent carries the history on.
      current = e.logical_parent_uuid;
    } else {
      const std::string* previous = earlier.before(position);
      if (previous == nullptr) break;
      current = *previous;
    }
  }
  return branch;
}

}  // namespace

BranchLinks branch_links(const Entry& entry) {
  return BranchLinks{entry.uuid, entry.parent_uuid, entry.logical_parent_uuid, entry.leaf_uuid,
                     entry.is_sidechain};
}

std::unordered_set<std::string> select_active_branch(const std::vector<Entry>& entries) {
  return active_branch(entries);
}

std::unordered_set<std::string> select_active_branch(const std::vector<BranchLinks>& links) {
  return active_branch(links);
}

Result<std::vector<Entry>> read_session_entries(const std::string& path) {
  Result<platform::File> file = platform::open_for_reading(path);
  if (!file) return Error{"opening " + path + ": " + file.error()};
  if (Result<void> seek = platform::seek_to_start(*file); !seek) {
    return Error{"seeking: " + seek.error()};
  }

  std::vector<Entry> entries;
  platform::LineReader reader(*file);
  std::string line;
  bool complete = false;
  while (reader.next(&line, &complete) == platform::LineReader::Status::kLine) {
    // The agent may be writing this line right now; it is read next time.
    if (!complete) break;
    // One damaged line must not hide the rest of the conversation: skip it.
    if (!is_valid_utf8(line)) continue;
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty()) continue;
    if (std::optional<Entry> entry = parse_entry_line(trimmed)) {
      entries.push_back(std::move(*entry));
    }
  }
  // A read failure ends the file where it happened; what came before counts.

  const std::unordered_set<std::string> branch = select_active_branch(entries);
  filter_entries(&entries, branch);
  return entries;
}

}  // namespace skrivo::parser
