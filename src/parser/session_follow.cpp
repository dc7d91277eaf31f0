#include "parser/session_follow.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "parser/debuglog.h"
#include "parser/session_steps.h"
#include "platform/file.h"

namespace skrivo::parser {
namespace {

namespace fs = std::filesystem;

// A file (or folder) by name, and its state.
struct Stat {
  std::string name;
  std::optional<platform::FileStamp> stamp;  // nothing: it cannot be looked at
  bool operator==(const Stat&) const = default;
};

// The subagents' folder and everything in it, sorted by name: a transcript
// or metadata file that changes, comes or goes changes the subagents.
std::vector<Stat> subagent_folder_state(const std::string& session_path) {
  const fs::path session(session_path);
  const fs::path folder = session.parent_path() / session.stem() / "subagents";
  std::vector<Stat> state;
  state.push_back(Stat{"", platform::file_stamp(folder.string())});
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    state.push_back(Stat{it->path().filename().string(), platform::file_stamp(it->path().string())});
  }
  if (ec) state.push_back(Stat{"\n", std::nullopt});
  std::sort(state.begin() + 1, state.end(),
            [](const Stat& a, const Stat& b) { return a.name < b.name; });
  return state;
}

// Whether the debug log has hook runs that would join the conversation.
bool log_has_hooks(const std::string& log_path) {
  bool hooks = false;
  const Result<void> read = read_debug_log(log_path, [&](DebugLogEntry&& entry) {
    if (!hooks && hook_item_from_debug_entry(entry)) hooks = true;
  });
  // A log that cannot be read whole adds nothing.
  return read && hooks;
}

bool has_name_member(const std::optional<nlohmann::json>& input) {
  return input && input->is_object() && input->contains("name");
}

// Whether the rebuilt chunks stay clear of everything that ties chunks
// together across the session: subagent rows (their colours count across
// all messages), calls that linked subagents answer, named spawns, teams.
bool chunks_stand_alone(const std::vector<Chunk>& chunks,
                        const std::unordered_set<std::string>& linked_calls) {
  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai) continue;
    for (const ChunkItem& item : chunk.items) {
      if (item.item_type == ItemType::Subagent || has_name_member(item.tool_input())) return false;
      if (!item.id().empty() && linked_calls.count(std::string(item.id())) != 0) return false;
      if (item.item_type == ItemType::ToolCall && item.tool_name() == "TeamCreate") return false;
    }
  }
  return true;
}

bool process_ongoing(const KeptParse::Process& process, UtcTime now) {
  return !process.done && is_fresh(process.last_activity, now) && process.pending;
}

// Whether what the parse read beside the file is as it was: the subagents'
// folder, the older layout's files and the debug log's hook runs. A log that
// changed without any has its new state noted in *log.
bool surroundings_unchanged(const std::string& path, const KeptParse& keep,
                            const std::vector<Stat>& subagents,
                            std::optional<platform::FileStamp>* log) {
  if (subagent_folder_state(path) != subagents) return false;
  for (const BesideFile& beside : keep.beside_files) {
    if (platform::file_stamp(beside.path) != beside.stamp) return false;
  }
  const std::string log_path = debug_log_path(path);
  if (!log_path.empty()) {
    std::optional<platform::FileStamp> now_log = platform::file_stamp(log_path);
    if (now_log != *log) {
      if (log_has_hooks(log_path)) return false;
      *log = std::move(now_log);
    }
  }
  return true;
}

// Takes the new queue lines into the queue's slots (true: a shown prompt's);
// false when one of them queues a prompt or takes a shown one off.
bool take_up_queue(const std::vector<QueueLine>& lines, std::deque<bool>* slots) {
  for (const QueueLine& line : lines) {
    if (line.op == QueueLine::Op::kEnqueue) {
      if (line.prompt) return false;
      slots->push_back(false);
    } else if (!slots->empty()) {
      if (slots->front()) return false;
      slots->pop_front();
    }
  }
  return true;
}

// Whether one of the items answers a call that a shown queued prompt
// follows unanswered: the prompt would move past that result.
bool answers_awaited_call(const ItemList& items,
                          const std::unordered_set<std::string>& waits_on) {
  if (waits_on.empty()) return false;
  for (const ClassifiedItem& item : items) {
    const AgentMessage* message = agent_message_of(item);
    if (message == nullptr || !message->is_tool_result) continue;
    for (const ContentBlock& block : message->blocks) {
      if (block.block_type == "tool_result" && waits_on.count(block.details().id) != 0) return true;
    }
  }
  return false;
}

// The lines added since the end of the reading, classified, unless one of
// them asks for a fresh parse.
std::optional<SliceRead> read_new_entries(const SessionTail& tail, KeptParse* keep, UtcTime now) {
  // The new lines. Any that names a saved output would spend the budget
  // ahead of the subagents' in a fresh parse.
  SavedOutputs deferred = SavedOutputs::deferring();
  SliceRead slice = read_tail(tail, &deferred, true, now, keep->keep_sidechains);
  if (slice.failed || !slice.redo.empty() || !slice.links.empty() || !slice.summaries.empty()) {
    return std::nullopt;
  }
  // A new queued prompt may take its place among the old items, a "remove"
  // line moves the shown prompt it takes off the queue, and a new user
  // entry repeating a shown one hides it.
  if (!take_up_queue(slice.queue, &keep->queue_slots)) return std::nullopt;
  for (const auto& [position, key] : slice.user_keys) {
    if (keep->shown_queued.count(key) != 0) return std::nullopt;
  }
  // The file must still be read the way it was: as a subagent's transcript
  // exactly when its entries with a uuid are all sidechain entries.
  keep->main_uuid = keep->main_uuid || slice.main_uuid;
  keep->sidechain_uuid = keep->sidechain_uuid || slice.sidechain_uuid;
  if (sidechains_kept(keep->main_uuid, keep->sidechain_uuid) != keep->keep_sidechains) {
    return std::nullopt;
  }
  return slice;
}

// The items of the new entries that the conversation keeps, in file order.
// The branch with the new entries must keep every old entry it kept, and
// no other.
std::optional<ItemList> branch_keeps_old(KeptParse* keep, SliceRead* slice) {
  const std::size_t old_entries = keep->entries.size();
  for (std::size_t i = 0; i < slice->entries.size(); ++i) {
    keep->branch.add(slice->branch[i]);
    keep->entries.push_back(slice->entries[i]);
  }
  keep->branch.walk();
  ConversationFilter filter(keep->branch, keep->summaries);
  ItemList added_items;
  std::size_t summary = 0;
  keep->kept.resize(keep->entries.size(), false);
  for (std::size_t i = 0; i < keep->entries.size(); ++i) {
    std::optional<UtcTime> borrowed;
    const bool stays = filter.stays(i, keep->entries[i], &borrowed);
    if (i < old_entries) {
      if (stays != keep->kept[i]) return std::nullopt;
      if (stays && keep->entries[i].is_summary && keep->borrowed[summary++] != borrowed) {
        return std::nullopt;
      }
      continue;
    }
    if (!stays) continue;
    // Its item took this update's clock reading, which the next one reads anew.
    if (!keep->branch.own_time(i)) return std::nullopt;
    keep->kept[i] = true;
    added_items.push_back(std::move(slice->items[keep->entries[i].item - 1]));
  }
  return added_items;
}

// The items whose chunks are built again: the open items of the last run,
// then the added ones; those after the last that closes a run become the
// open items.
std::optional<ItemList> rebuild_tail(KeptParse* keep, ItemList added_items) {
  ItemList tail;
  for (ClassifiedItem& item : keep->open_items) tail.push_back(std::move(item));
  std::vector<ClassifiedItem>().swap(keep->open_items);
  if (answers_awaited_call(added_items, keep->queued_waits_on)) return std::nullopt;
  if (keep->queued_open && !added_items.empty()) {
    // A queued prompt at the end of the list moves on past a later item
    // earlier than it.
    if (item_timestamp(added_items.front()) < *keep->queued_open) return std::nullopt;
    keep->queued_open.reset();
  }
  if (std::string mode = last_permission_mode(added_items); !mode.empty()) {
    keep->permission_mode = std::move(mode);
  }
  for (ClassifiedItem& item : added_items) tail.push_back(std::move(item));
  ItemList().swap(added_items);
  const auto open = std::find_if(tail.rbegin(), tail.rend(), closes_run).base();
  keep->open_items.assign(open, tail.end());
  return tail;
}

// The old messages' subagent flags hold while every process is as ongoing
// as it was; *subagent_ongoing says whether any is.
bool flags_still_hold(const KeptParse& keep, UtcTime now, bool* subagent_ongoing) {
  *subagent_ongoing = false;
  for (const KeptParse::Process& process : keep.processes) {
    const bool ongoing = process_ongoing(process, now);
    if (ongoing != process_ongoing(process, keep.now)) return false;
    *subagent_ongoing = *subagent_ongoing || ongoing;
  }
  return true;
}

// The activity of all chunks into *activity and *commands, noting in `keep`
// that of the chunks before `closed`.
void add_activity(const std::vector<Chunk>& chunks, std::size_t closed, KeptParse* keep,
                  PendingActivity* activity, BackgroundCommands* commands) {
  *activity = keep->closed_activity;
  *commands = keep->closed_commands;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i == closed) {
      keep->closed_activity = *activity;
      keep->closed_commands = *commands;
    }
    activity->add(chunks[i]);
    commands->add(chunks[i]);
  }
  if (closed == chunks.size()) {
    keep->closed_activity = *activity;
    keep->closed_commands = *commands;
  }
}

}  // namespace

struct SessionFollower::Snapshot {
  std::vector<Stat> subagents;
  std::optional<platform::FileStamp> log;
};

SessionFollower::SessionFollower() = default;
SessionFollower::~SessionFollower() = default;
SessionFollower::SessionFollower(SessionFollower&&) noexcept = default;
SessionFollower& SessionFollower::operator=(SessionFollower&&) noexcept = default;

Result<ParsedSession> SessionFollower::parse(const std::string& path, UtcTime now,
                                             const ParseOptions& options) {
  // Taken before anything is read: a change made while the parse reads shows
  // as a change at the next update.
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->subagents = subagent_folder_state(path);
  const std::string log_path = debug_log_path(path);
  if (!log_path.empty()) snapshot->log = platform::file_stamp(log_path);
  auto kept = std::make_unique<KeptParse>();
  Result<ParsedSession> parsed = session_parse_kept(path, TimeFilter{}, now, options, kept.get());
  if (parsed && kept->followable) {
    kept_ = std::move(kept);
    snapshot_ = std::move(snapshot);
  } else {
    kept_.reset();
    snapshot_.reset();
  }
  return parsed;
}

const TailMark* SessionFollower::mark() const { return kept_ ? &kept_->mark : nullptr; }

std::optional<SessionGrowth> SessionFollower::update(const std::string& path, UtcTime now) {
  if (!kept_) return std::nullopt;
  return update(path, read_session_tail(path, kept_->mark), now);
}

std::optional<SessionGrowth> SessionFollower::update(const std::string& path,
                                                     const SessionTail& tail, UtcTime now) {
  if (!kept_) return std::nullopt;
  if (tail.from != kept_->mark) return update(path, now);
  // Whatever happens below, a failed update leaves nothing to take up.
  std::unique_ptr<KeptParse> keep = std::move(kept_);
  std::unique_ptr<Snapshot> snapshot = std::move(snapshot_);

  if (!tail.grown || !surroundings_unchanged(path, *keep, snapshot->subagents, &snapshot->log)) {
    return std::nullopt;
  }
  std::optional<SliceRead> slice = read_new_entries(tail, keep.get(), now);
  if (!slice) return std::nullopt;
  std::optional<ItemList> added_items = branch_keeps_old(keep.get(), &*slice);
  if (!added_items) return std::nullopt;
  std::optional<ItemList> rebuilt = rebuild_tail(keep.get(), std::move(*added_items));
  if (!rebuilt) return std::nullopt;

  std::size_t closed = 0;
  std::vector<Chunk> chunks = chunks_of(std::move(*rebuilt), &closed);
  std::unordered_set<std::string> linked_calls;
  for (const KeptParse::Process& process : keep->processes) {
    linked_calls.insert(process.parent_tool_use_id);
  }
  bool subagent_ongoing = false;
  if (!chunks_stand_alone(chunks, linked_calls) ||
      !flags_still_hold(*keep, now, &subagent_ongoing)) {
    return std::nullopt;
  }
  PendingActivity activity;
  BackgroundCommands commands;
  add_activity(chunks, closed, keep.get(), &activity, &commands);

  SessionGrowth growth;
  growth.kept = keep->closed_chunks;
  growth.ongoing = session_ongoing(path, subagent_ongoing, activity, commands, now);
  growth.permission_mode = keep->permission_mode;
  growth.added = build_display_messages(std::move(chunks), SubagentIndex{},
                                        keep->tool_use_colors, StringSet{}, now);

  std::optional<TailMark> mark = tail.mark_at(slice->end);
  if (!mark) return std::nullopt;
  keep->mark = std::move(*mark);
  keep->closed_chunks += closed;
  keep->now = now;
  kept_ = std::move(keep);
  snapshot_ = std::move(snapshot);
  return growth;
}

}  // namespace skrivo::parser
