// src/parser/session_file.cpp
#include "parser/session_file.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "parser/sanitize.h"
#include "platform/file.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

// Drops entries of abandoned branches (keeping sidechains, entries without a
// uuid and what hangs off the branch without a new prompt), titles of other
// sessions and every repeat of a summary; the rest keep their file order. A
// title without a time of its own takes the time of the entry it names.
void filter_entries(std::vector<Entry>* entries, const BranchTable& table) {
  std::vector<bool> keep(entries->size(), true);
  {
    SeenSummaries seen_summaries;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      Entry& e = (*entries)[i];
      if (!table.keeps(i)) {
        keep[i] = false;
        continue;
      }
      if (e.type != "summary") continue;
      if (!table.leaf_in_file(i) || !seen_summaries.first(e.agent_name, e.team_name, e.summary)) {
        keep[i] = false;
        continue;
      }
      if (const std::optional<UtcTime> time = table.borrowed_time(i)) {
        e.timestamp = format_rfc3339_utc(*time);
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

}  // namespace

bool SeenSummaries::first(std::string_view agent_name, std::string_view team_name,
                          std::string_view summary) {
  return seen_.insert(Key{agent_name, team_name, summary}).second;
}

std::size_t SeenSummaries::KeyHash::operator()(const Key& key) const {
  const std::hash<std::string_view> h;
  std::size_t seed = h(key.agent_name);
  seed ^= h(key.team_name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= h(key.summary) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

bool is_user_prompt_entry(const Entry& entry) {
  if (entry.type != "user" || entry.is_meta) return false;
  const std::optional<nlohmann::json>& content = entry.message.content;
  if (!content || !content->is_array()) return true;
  for (const nlohmann::json& block : *content) {
    if (!block.is_object()) continue;
    const auto type = block.find("type");
    if (type != block.end() && type->is_string() &&
        type->get_ref<const std::string&>() == "tool_result") {
      return false;
    }
  }
  return true;
}

BranchFields branch_fields(const Entry& entry) {
  BranchFields fields;
  fields.uuid = entry.uuid;
  fields.parent_uuid = entry.parent_uuid;
  fields.logical_parent_uuid = entry.logical_parent_uuid;
  fields.leaf_uuid = entry.leaf_uuid;
  fields.time = parse_timestamp_opt(entry.timestamp);
  fields.is_sidechain = entry.is_sidechain;
  fields.is_prompt = is_user_prompt_entry(entry);
  return fields;
}

void BranchTable::add(const Entry& entry) { add(branch_fields(entry)); }

void BranchTable::add(const BranchFields& fields) {
  Record record;
  record.uuid = intern(fields.uuid);
  record.parent = intern(fields.parent_uuid);
  record.logical_parent = intern(fields.logical_parent_uuid);
  record.leaf = intern(fields.leaf_uuid);
  record.is_sidechain = fields.is_sidechain;
  record.is_prompt = fields.is_prompt;
  std::optional<UtcTime> time = fields.time;
  record.own_time = time.has_value();
  if (time) {
    last_time_ = time;
  } else {
    time = last_time_;
  }
  if (time) {
    record.has_time = true;
    record.seconds = time->seconds;
    record.nanos = time->nanos;
  }
  records_.push_back(record);
}

std::string_view BranchTable::text(Id id) const {
  return std::string_view(texts_).substr(starts_[id], starts_[id + 1] - starts_[id]);
}

BranchTable::Id BranchTable::intern(std::string_view text) {
  if (text.empty()) return 0;
  // Kept at most half full, so a free slot always ends the probe.
  if (2 * starts_.size() >= slots_.size()) grow_slots();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(text) & mask;; slot = (slot + 1) & mask) {
    const Id id = slots_[slot];
    if (id == 0) {
      texts_ += text;
      starts_.push_back(texts_.size());
      slots_[slot] = static_cast<Id>(starts_.size() - 2);
      return slots_[slot];
    }
    if (this->text(id) == text) return id;
  }
}

void BranchTable::grow_slots() {
  std::vector<Id> slots(slots_.empty() ? 64 : 2 * slots_.size(), 0);
  const std::size_t mask = slots.size() - 1;
  for (Id id = 1; id + 1 < starts_.size(); ++id) {
    std::size_t slot = std::hash<std::string_view>{}(text(id)) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = id;
  }
  slots_ = std::move(slots);
}

std::vector<bool> BranchTable::index_records(Id* leaf) {
  // Positions are stored plus one, so that 0 means "no entry". A repeated
  // uuid leads the walk to its last entry.
  std::vector<bool> is_parent(starts_.size() - 1, false);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const Record& r = records_[i];
    if (r.uuid != 0) position_of_[r.uuid] = static_cast<std::uint32_t>(i + 1);
    if (r.parent != 0) is_parent[r.parent] = true;
    if (r.leaf != 0) *leaf = r.leaf;
  }
  return is_parent;
}

BranchTable::Id BranchTable::tip(Id leaf, const std::vector<bool>& is_parent) const {
  // The last leafUuid marks where the user continued after a rewind. It
  // names the tip at the moment its title was written, and the conversation
  // often goes on after that: once an entry builds on it, the newest entry
  // that nothing builds on is the tip, as it is without a usable leafUuid.
  if (leaf != 0 && position_of_[leaf] != 0 && !is_parent[leaf]) return leaf;
  for (std::size_t i = records_.size(); i-- > 0;) {
    const Record& r = records_[i];
    if (r.uuid != 0 && !r.is_sidechain && !is_parent[r.uuid]) return r.uuid;
  }
  return 0;
}

// For a position, the nearest earlier entry that could still continue the
// walk: a uuid, not a sidechain, and not yet on the branch. Entries only
// ever join the branch, so an entry passed over once is never a candidate
// again; slot k (the entry at position k - 1; slot 0 is "none") points to
// the next slot worth looking at, and paths are halved as they are
// followed. Without this, a transcript with many compactions would rescan
// the whole branch at each one.
class BranchTable::EarlierEntries {
 public:
  explicit EarlierEntries(const BranchTable& table)
      : table_(table), next_(table.records_.size() + 1) {
    for (std::size_t k = 0; k < next_.size(); ++k) {
      const Record* r = k == 0 ? nullptr : &table.records_[k - 1];
      const bool usable = r == nullptr || (r->uuid != 0 && !r->is_sidechain);
      next_[k] = usable ? k : k - 1;
    }
  }

  // The uuid of that entry before `position`; 0 when there is none.
  Id before(std::size_t position) {
    for (std::size_t k = find(position); k != 0; k = find(k - 1)) {
      const Id uuid = table_.records_[k - 1].uuid;
      if (!table_.on_branch_[uuid]) return uuid;
      next_[k] = k - 1;  // on the branch now, and for good
    }
    return 0;
  }

 private:
  std::size_t find(std::size_t k) {
    while (next_[k] != k) {
      next_[k] = next_[next_[k]];
      k = next_[k];
    }
    return k;
  }

  const BranchTable& table_;
  std::vector<std::size_t> next_;
};

void BranchTable::walk() {
  const std::size_t ids = starts_.size() - 1;
  on_branch_.assign(ids, false);
  kept_off_branch_.assign(records_.size(), false);
  branch_size_ = 0;
  position_of_.assign(ids, 0);
  if (records_.empty()) return;
  Id leaf = 0;
  const std::vector<bool> is_parent = index_records(&leaf);
  Id current = tip(leaf, is_parent);
  if (current == 0) return;

  // Each step adds a new uuid or stops, so the walk ends after at most as
  // many steps as there are texts.
  EarlierEntries earlier(*this);
  for (;;) {
    if (on_branch_[current]) break;
    on_branch_[current] = true;
    ++branch_size_;
    const std::size_t found = position_of_[current];
    if (found == 0) break;
    const std::size_t position = found - 1;
    const Record& r = records_[position];
    if (r.parent != 0) {
      current = r.parent;
    } else if (r.logical_parent == 0) {
      break;
    } else if (!on_branch_[r.logical_parent]) {
      // A compaction boundary: its logical parent carries the history on.
      current = r.logical_parent;
    } else {
      current = earlier.before(position);
      if (current == 0) break;
    }
  }
  mark_kept_off_branch();
}

void BranchTable::mark_kept_off_branch() {
  // Whether a uuid's chain of parents reaches the branch without passing a
  // user prompt, settled once per uuid. Chains are followed with a list of
  // their own (a crafted file may chain a million entries), and a cycle of
  // parents reaches nothing.
  enum : std::uint8_t { kUnknown, kVisiting, kReaches, kFails };
  std::vector<std::uint8_t> state(on_branch_.size(), kUnknown);
  std::vector<Id> chain;
  const auto reaches = [&](Id start) {
    chain.clear();
    bool result = false;
    for (Id id = start;;) {
      if (id == 0) break;
      if (on_branch_[id]) {
        result = true;
        break;
      }
      if (state[id] != kUnknown) {
        result = state[id] == kReaches;
        break;
      }
      if (position_of_[id] == 0) break;
      const Record& r = records_[position_of_[id] - 1];
      if (r.is_prompt) break;
      state[id] = kVisiting;
      chain.push_back(id);
      id = r.parent;
    }
    for (const Id id : chain) state[id] = result ? kReaches : kFails;
    return result;
  };
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const Record& r = records_[i];
    if (r.uuid == 0 || r.is_sidechain || on_branch_[r.uuid] || r.is_prompt) continue;
    kept_off_branch_[i] = reaches(r.parent);
  }
}

bool BranchTable::keeps(std::size_t position) const {
  if (branch_size_ == 0) return true;
  const Record& r = records_[position];
  if (r.uuid == 0 || r.is_sidechain || on_branch_[r.uuid]) return true;
  return kept_off_branch_[position];
}

bool BranchTable::leaf_in_file(std::size_t position) const {
  const Id leaf = records_[position].leaf;
  return leaf != 0 && position_of_[leaf] != 0;
}

std::optional<UtcTime> BranchTable::borrowed_time(std::size_t position) const {
  const Record& r = records_[position];
  if (r.own_time) return std::nullopt;
  if (leaf_in_file(position)) {
    const Record& named = records_[position_of_[r.leaf] - 1];
    if (named.own_time) return UtcTime{named.seconds, named.nanos};
  }
  if (!r.has_time) return std::nullopt;
  return UtcTime{r.seconds, r.nanos};
}

std::unordered_set<std::string> BranchTable::branch() const {
  std::unordered_set<std::string> branch;
  branch.reserve(branch_size_);
  for (Id id = 1; id < on_branch_.size(); ++id) {
    if (on_branch_[id]) branch.emplace(text(id));
  }
  return branch;
}

Result<std::vector<Entry>> read_session_entries(const std::string& path) {
  // A pipe, device or folder at the path would hang the reading or never end
  // it; such a path is answered at once.
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return Error{"opening " + path + ": " + file.error()};
  if (Result<void> seek = platform::seek_to_start(*file); !seek) {
    return Error{"seeking: " + seek.error()};
  }

  std::vector<Entry> entries;
  BranchTable table;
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
      table.add(*entry);
      entries.push_back(std::move(*entry));
    }
  }
  // A read failure ends the file where it happened; what came before counts.

  table.walk();
  filter_entries(&entries, table);
  return entries;
}

}  // namespace skrivo::parser
