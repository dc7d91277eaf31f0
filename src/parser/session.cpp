#include "parser/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "parser/chunk.h"
#include "parser/classify.h"
#include "parser/debuglog.h"
#include "parser/entry.h"
#include "parser/ongoing.h"
#include "parser/queued_prompts.h"
#include "parser/session_file.h"
#include "parser/session_steps.h"
#include "parser/subagent.h"
#include "platform/file.h"
#include "platform/line_blocks.h"
#include "platform/line_splits.h"
#include "platform/memory.h"
#include "platform/workers.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

struct ReadSession {
  BranchTable branch;
  std::vector<ReadEntry> entries;       // in file order, as in the table
  std::vector<SummaryText> summaries;   // of the summary entries, in file order
  ItemList items;
  std::vector<ToolResultLink> links;    // for the subagent link scan, of every line
  std::vector<QueuedPrompt> queued;     // in file order
  QueueSlots queue_slots;               // the agent's queue after the lines read
  // The texts of the queued prompts, and per user entry text among them
  // the position of the last entry with it (from the first prompt queued
  // with that text on, which is all that repeated_later asks). Only queued
  // texts are noted: a session can have a million prompts.
  std::unordered_set<PromptKey> queued_keys;
  std::unordered_map<PromptKey, std::size_t> last_user_entry;
  bool main_uuid = false;
  bool sidechain_uuid = false;
  std::uint64_t end = 0;                // right after the last complete line read
  bool failed = false;                  // a read error ended the reading
  bool partial_link = false;            // a line without its line feed gave a link
};

// Adds the seconds since the last mark (or since it was made) to one step's
// figures, when the parse was asked for its times.
class StepClock {
 public:
  explicit StepClock(ParseTimes* times) : times_(times) {}
  void mark(StepTime ParseTimes::*step) {
    if (times_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    StepTime& time = times_->*step;
    time.seconds += std::chrono::duration<double>(now - last_).count();
    time.cpu_seconds += static_cast<double>(cpu - last_cpu_) / CLOCKS_PER_SEC;
    last_ = now;
    last_cpu_ = cpu;
  }

 private:
  ParseTimes* times_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::clock_t last_cpu_ = std::clock();
};

// Entries here are classified and link-scanned, nothing more, and those
// read only a few members of a tool's result.
constexpr ToolResultForm kReadForm = ToolResultForm::kUsedMembers;

// The line without white space at both ends, or nothing when it is found not
// to be valid UTF-8. Lines begin and end in ASCII almost always; only when an
// end is not ASCII does the whole line need checking before it is trimmed.
std::optional<std::string_view> trimmed_line(std::string_view line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && is_ascii_space(line[begin])) ++begin;
  while (end > begin && is_ascii_space(line[end - 1])) --end;
  if (begin == end) return std::string_view();
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (ascii(line[begin]) && ascii(line[end - 1])) {
    // parse_entry_line refuses invalid UTF-8 itself.
    return line.substr(begin, end - begin);
  }
  if (!is_valid_utf8(line)) return std::nullopt;
  return trim_unicode(line);
}

// Whether `part`, a view into `line`, lacks only JSON white space at its ends,
// so that a reader of the untrimmed line reads the same entry from it.
bool only_json_space_around(std::string_view line, std::string_view part) {
  const std::size_t begin = static_cast<std::size_t>(part.data() - line.data());
  const std::size_t end = begin + part.size();
  for (std::size_t i = 0; i < begin; ++i) {
    if (!is_json_space(line[i])) return false;
  }
  for (std::size_t i = end; i < line.size(); ++i) {
    if (!is_json_space(line[i])) return false;
  }
  return true;
}

// One line of the file, as read_session_entries reads it, classified at
// once with its texts taken over. On the way it gathers the tool-result
// links of the subagent link scan exactly as that scan's own reading of the
// file would: it reads every line, untrimmed, and the last one even without
// its line feed.
void read_line(std::string_view line, bool complete, SavedOutputs* outputs, bool deferring,
               UtcTime now, bool keep_sidechains, SliceRead* read) {
  if (!complete) {
    // The agent may be writing this line right now; the conversation reads
    // it next time, but the link scan counts it already.
    std::string_view view(line);
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    if (const std::optional<Entry> entry = parse_entry_line(view, kReadForm)) {
      if (std::optional<ToolResultLink> link = tool_result_link(*entry)) {
        read->links.push_back(std::move(*link));
        read->partial_link = true;
      }
    }
    read->ended = true;
    return;
  }
  // One damaged line must not hide the rest of the conversation: skip it.
  const std::optional<std::string_view> trimmed = trimmed_line(line);
  if (!trimmed || trimmed->empty()) return;
  std::optional<Entry> entry = parse_entry_line(*trimmed, kReadForm);
  // A queue line has no uuid, so it is no entry.
  if (!entry || entry->type == "queue-operation") {
    if (std::optional<QueueLine> queue = queue_line(*trimmed, now)) {
      queue->entries_before = read->entries.size();
      read->queue.push_back(std::move(*queue));
    }
    if (!entry) return;
  }
  if (!entry->uuid.empty()) {
    (entry->is_sidechain ? read->sidechain_uuid : read->main_uuid) = true;
  }

  // Taken before the entry is taken apart. Other white space than JSON's
  // around the line would make the untrimmed line unreadable.
  if (entry->tool_use_result && only_json_space_around(line, *trimmed)) {
    if (std::optional<ToolResultLink> link = tool_result_link(*entry)) {
      read->links.push_back(std::move(*link));
    }
  }
  read->branch.push_back(branch_fields(*entry));
  ReadEntry kept;
  kept.is_summary = entry->type == "summary";
  if (kept.is_summary) {
    read->summaries.push_back(SummaryText{entry->agent_name, entry->team_name, entry->summary});
  }
  // A subagent writes every entry of its own transcript as a sidechain.
  if (keep_sidechains) entry->is_sidechain = false;
  std::optional<ClassifiedItem> item = classify_entry(std::move(*entry), outputs, now);
  if (deferring && outputs->take_asked()) {
    read->redo.push_back(SliceRead::Redo{read->entries.size(), std::string(*trimmed)});
  }
  if (item) {
    if (std::optional<PromptKey> key = shown_prompt_key(*item)) {
      read->user_keys.emplace_back(read->entries.size(), *key);
    }
    read->items.push_back(std::move(*item));
    kept.item = static_cast<std::uint32_t>(read->items.size());
  }
  read->entries.push_back(kept);
}

void append_slice(SliceRead slice, SavedOutputs* outputs, UtcTime now, ReadSession* read);


// The lines `reader` hands out (a BlockLineReader, or TailLines), the first
// starting at `begin`. With `session`, the reading is appended to it every
// few thousand entries instead of being gathered whole first, and what is
// returned is the rest.
template <class Reader>
SliceRead read_lines(Reader& reader, std::uint64_t begin, SavedOutputs* outputs, bool deferring,
                     UtcTime now, bool keep_sidechains, ReadSession* session = nullptr) {
  constexpr std::size_t kAppendEntries = 4096;
  SliceRead read;
  read.end = begin;
  std::string_view line;
  bool complete = false;
  for (;;) {
    const platform::BlockLineReader::Status status = reader.next(&line, &complete);
    if (status == platform::BlockLineReader::Status::kEnd) break;
    if (status == platform::BlockLineReader::Status::kError) {
      // A read failure ends the file where it happened; what came before
      // counts.
      read.ended = true;
      read.failed = true;
      break;
    }
    read_line(line, complete, outputs, deferring, now, keep_sidechains, &read);
    if (read.ended) break;
    read.end = reader.line_end();
    if (session != nullptr && read.entries.size() >= kAppendEntries) {
      const std::uint64_t at = read.end;
      append_slice(std::exchange(read, SliceRead{}), outputs, now, session);
      read.end = at;
    }
  }
  return read;
}

// The lines that start in [begin, end) of the open file.
SliceRead read_slice(const platform::File& file, std::uint64_t begin, std::uint64_t end,
                     SavedOutputs* outputs, bool deferring, UtcTime now, bool keep_sidechains,
                     ReadSession* session = nullptr) {
  platform::BlockLineReader reader(file.fd(), begin, end);
  return read_lines(reader, begin, outputs, deferring, now, keep_sidechains, session);
}

// Appends a stretch's reading to the session's, in file order. The entries
// that asked for saved outputs are read and classified again here, so that
// the budget is spent in file order whatever the threads did.
void append_slice(SliceRead slice, SavedOutputs* outputs, UtcTime now, ReadSession* read) {
  const std::size_t offset = read->entries.size();
  const std::size_t queued_before = read->queued.size();
  for (QueueLine& line : slice.queue) {
    line.entries_before += offset;
    take_queue_line(std::move(line), &read->queued, &read->queue_slots);
  }
  for (std::size_t q = queued_before; q < read->queued.size(); ++q) {
    read->queued_keys.insert(read->queued[q].key);
  }
  if (!read->queued_keys.empty()) {
    for (const auto& [position, key] : slice.user_keys) {
      if (read->queued_keys.count(key) != 0) read->last_user_entry[key] = offset + position;
    }
  }
  read->main_uuid = read->main_uuid || slice.main_uuid;
  read->sidechain_uuid = read->sidechain_uuid || slice.sidechain_uuid;
  std::size_t redo = 0;
  std::size_t summary = 0;
  for (std::size_t i = 0; i < slice.entries.size(); ++i) {
    ReadEntry kept = slice.entries[i];
    read->branch.add(slice.branch[i]);
    if (kept.is_summary) read->summaries.push_back(std::move(slice.summaries[summary++]));
    std::optional<ClassifiedItem> item;
    if (redo < slice.redo.size() && slice.redo[redo].entry == i) {
      if (std::optional<Entry> entry = parse_entry_line(slice.redo[redo].line, kReadForm)) {
        item = classify_entry(std::move(*entry), outputs, now);
      }
      ++redo;
    } else if (kept.item != 0) {
      item = std::move(slice.items[kept.item - 1]);
    }
    kept.item = 0;
    if (item) {
      read->items.push_back(std::move(*item));
      kept.item = static_cast<std::uint32_t>(read->items.size());
    }
    read->entries.push_back(kept);
  }
  for (ToolResultLink& link : slice.links) read->links.push_back(std::move(link));
  read->end = std::max(read->end, slice.end);
  read->failed = read->failed || slice.failed;
  read->partial_link = read->partial_link || slice.partial_link;
}

// How much of a file makes one reader's share: 8 MiB, or 32 stretches when
// they are smaller. Each reader's heap keeps some freed memory for its next
// requests, which a file of small lines would otherwise feel.
constexpr std::uint64_t kReaderBytes = std::uint64_t{8} << 20;
constexpr std::size_t kStretchesPerReader = 32;
// How many entries the stretches read ahead of the one joining may hold
// before the readers wait: a few MB of small entries.
constexpr std::size_t kEntriesWaiting = std::size_t{4} << 10;

// Reads the file's complete lines, as read_session_entries does, classifying
// each entry as soon as it is read. A large file is cut into stretches that
// threads read at once; the result is the same as one thread's.
Result<ReadSession> read_and_classify(const std::string& path, SavedOutputs* outputs,
                                      UtcTime now, const ParseOptions& options,
                                      ParseRecorder& recorder, bool keep_sidechains) {
  // A pipe, device or folder at the path would hang the parse or never end
  // it; such a path is answered at once.
  StepClock clock(options.times);
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return Error{"opening " + path + ": " + file.error()};
  if (Result<void> seek = platform::seek_to_start(*file); !seek) {
    return Error{"seeking: " + seek.error()};
  }

  ReadSession read;
  const std::optional<platform::FileFacts> facts = platform::file_facts(*file);
  const std::uint64_t size = facts ? facts->size : 0;
  // Whatever is read below was read from this file; the bytes before the
  // end of the reading are taken once it is done.
  recorder.opened(facts);
  const auto note_end = [&] {
    recorder.read_ended(*file, read.end, !read.failed && !read.partial_link);
  };
  const std::uint64_t slice_bytes = std::max<std::uint64_t>(options.slice_bytes, 1);
  const std::size_t slices = options.threads <= 1
                                 ? 1
                                 : static_cast<std::size_t>(std::max<std::uint64_t>(
                                       1, std::min<std::uint64_t>(size / slice_bytes, 1u << 16)));
  // The stretches start at line starts found once here, so that no thread
  // reads a line of another's; a long line swallows the cuts that fall in it.
  std::vector<std::uint64_t> starts{0};
  if (slices > 1) {
    for (const std::uint64_t at : platform::line_split_points(file->fd(), size, slices)) {
      starts.push_back(at);
    }
  }
  clock.mark(&ParseTimes::splitting);
  if (starts.size() == 1) {
    append_slice(
        read_slice(*file, 0, platform::BlockLineReader::kToEnd, outputs, false, now,
                   keep_sidechains, &read),
        outputs, now, &read);
    note_end();
    clock.mark(&ParseTimes::reading);
    return read;
  }
  // The last stretch takes whatever the file has grown by meanwhile. Each
  // stretch joins the session as soon as those before it have, and a reader
  // starts on a stretch only while the stretches read and not yet joined
  // hold few entries: a file of small lines takes several times its size as
  // stretch readings, which would otherwise all be held at once. Each reader
  // has a read block and a heap of its own, so a reader is started for each
  // share of the file only.
  const std::size_t readers =
      std::clamp<std::size_t>(std::max<std::size_t>(static_cast<std::size_t>(size / kReaderBytes),
                                                    starts.size() / kStretchesPerReader),
                              1, options.threads);
  std::vector<SliceRead> parts(starts.size());
  bool ended = false;
  std::mutex gate;
  std::condition_variable joined;
  std::size_t joining = 0;  // the stretch that joins next
  std::size_t waiting = 0;  // entries read and not yet joined
  platform::run_tasks_in_order(
      starts.size(), static_cast<unsigned>(readers + 1),
      [&](std::size_t k) {
        {
          std::unique_lock<std::mutex> lock(gate);
          joined.wait(lock, [&] { return k <= joining || waiting < kEntriesWaiting; });
        }
        SavedOutputs deferred = SavedOutputs::deferring();
        const std::uint64_t end =
            k + 1 == starts.size() ? platform::BlockLineReader::kToEnd : starts[k + 1];
        parts[k] = read_slice(*file, starts[k], end, &deferred, true, now, keep_sidechains);
        const std::lock_guard<std::mutex> lock(gate);
        waiting += parts[k].entries.size();
      },
      [&](std::size_t k) {
        SliceRead part = std::exchange(parts[k], SliceRead{});
        {
          const std::lock_guard<std::mutex> lock(gate);
          waiting -= part.entries.size();
          joining = k + 1;
        }
        joined.notify_all();
        if (ended) return;
        ended = part.ended;
        append_slice(std::move(part), outputs, now, &read);
      });
  note_end();
  clock.mark(&ParseTimes::reading);
  return read;
}

// The file read and classified, read again when it is a subagent's
// transcript opened on its own.
Result<ReadSession> read_session(const std::string& path, SavedOutputs* outputs, UtcTime now,
                                 const ParseOptions& options, ParseRecorder& recorder) {
  Result<ReadSession> read = read_and_classify(path, outputs, now, options, recorder, false);
  if (!read) return read;
  if (sidechains_kept(read->main_uuid, read->sidechain_uuid)) {
    // A subagent's transcript opened on its own: read it again with its
    // sidechain entries as its conversation, with the budget for saved
    // outputs afresh.
    *outputs = SavedOutputs(SavedOutputs::kMaxSavedOutputBytes, path);
    read = read_and_classify(path, outputs, now, options, recorder, true);
    if (!read) return read;
    // Grown meanwhile into a session of its own: the next update starts afresh.
    recorder.read_as_subagent(sidechains_kept(read->main_uuid, read->sidechain_uuid));
  }
  recorder.uuids_seen(read->main_uuid, read->sidechain_uuid);
  return read;
}

// Whether a later user entry shows the queued prompt's text.
bool repeated_later(const ReadSession& read, const QueuedPrompt& queued) {
  const auto last = read.last_user_entry.find(queued.key);
  return last != read.last_user_entry.end() && last->second >= queued.entries_before;
}

// The entry before which a queued prompt's place is looked for: that of its
// "remove" line, else that of its own.
std::size_t queued_anchor(const QueuedPrompt& queued) {
  return queued.removed_before.value_or(queued.entries_before);
}

// Places the queued prompts shown among the conversation's items, as
// queued_prompts.h says; `at` holds per prompt the kept items before its
// anchor entry. The decisions are reported to `recorder`.
void place_queued_prompts(const ReadSession& read, const std::vector<QueuedPrompt*>& shown,
                          const std::vector<std::size_t>& at, ItemList* items,
                          ParseRecorder& recorder) {
  std::deque<bool> slots;
  std::vector<bool> is_shown(read.queued.size(), false);
  for (const QueuedPrompt* queued : shown) is_shown[queued - read.queued.data()] = true;
  for (const std::optional<std::size_t>& slot : read.queue_slots) {
    slots.push_back(slot && is_shown[*slot]);
  }
  if (shown.empty()) {
    recorder.queue_left(std::move(slots), {});
    return;
  }
  const CallSpans calls(*items);
  std::vector<std::size_t> places;
  places.reserve(shown.size());
  for (std::size_t q = 0; q < shown.size(); ++q) {
    QueuedPrompt& queued = *shown[q];
    bool open = false;
    std::size_t place = at[q];
    if (!queued.removed_before) {
      place = queued_prompt_place(*items, place, queued.prompt.timestamp, &open);
    }
    places.push_back(calls.after_open_calls(place));
    recorder.queued_shown(queued, open);
  }
  // A prompt shows no time earlier than an item before it, so that putting
  // items in time order leaves it where it was delivered.
  std::vector<std::size_t> order(shown.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });
  std::vector<std::size_t> sorted_places;
  for (const std::size_t q : order) sorted_places.push_back(places[q]);
  const std::vector<std::optional<UtcTime>> latest = latest_times_before(*items, sorted_places);
  for (std::size_t k = 0; k < order.size(); ++k) {
    UtcTime& time = shown[order[k]]->prompt.timestamp;
    if (latest[k] && time < *latest[k]) time = *latest[k];
  }
  recorder.queue_left(std::move(slots), calls.unanswered_before(sorted_places.back()));

  std::vector<UserPrompt> prompts;
  prompts.reserve(shown.size());
  for (QueuedPrompt* queued : shown) prompts.push_back(std::move(queued->prompt));
  insert_queued_prompts(items, std::move(places), std::move(prompts));
}

// The items of the entries that stay, in file order, a summary without a
// time of its own taking the time of the entry it names, and the queued
// prompts that no later entry repeats placed among them. The list is
// filtered where it stands. The decisions are reported to `recorder`.
ItemList items_of_conversation(ReadSession* read, ParseRecorder& recorder) {
  read->branch.walk();
  ItemList& items = read->items;
  std::size_t kept_items = 0;
  ConversationFilter filter(read->branch, read->summaries);
  recorder.filtering(read->entries.size());
  // The queued prompts shown, in file order, and how many kept items come
  // before each one's anchor entry, found in the order of those entries.
  std::vector<QueuedPrompt*> shown;
  for (QueuedPrompt& prompt : read->queued) {
    if (!repeated_later(*read, prompt)) shown.push_back(&prompt);
  }
  std::vector<std::size_t> by_anchor(shown.size());
  std::iota(by_anchor.begin(), by_anchor.end(), std::size_t{0});
  std::stable_sort(by_anchor.begin(), by_anchor.end(), [&](std::size_t a, std::size_t b) {
    return queued_anchor(*shown[a]) < queued_anchor(*shown[b]);
  });
  std::vector<std::size_t> queued_at(shown.size(), 0);
  std::size_t next_queued = 0;
  for (std::size_t i = 0; i < read->entries.size(); ++i) {
    while (next_queued < by_anchor.size() && queued_anchor(*shown[by_anchor[next_queued]]) <= i) {
      queued_at[by_anchor[next_queued++]] = kept_items;
    }
    const ReadEntry& e = read->entries[i];
    std::optional<UtcTime> borrowed;
    if (!filter.stays(i, e, &borrowed)) continue;
    recorder.entry_kept(read->branch, i, e.is_summary, borrowed);
    if (borrowed) {
      if (auto* summary_item = std::get_if<Summary>(&items[e.item - 1])) {
        summary_item->timestamp = *borrowed;
      }
    }
    // Items only ever move towards the front, over items already taken or
    // dropped.
    const std::size_t from = e.item - 1;
    if (from != kept_items) items[kept_items] = std::move(items[from]);
    ++kept_items;
  }
  items.resize(kept_items);
  while (next_queued < by_anchor.size()) queued_at[by_anchor[next_queued++]] = kept_items;
  place_queued_prompts(*read, shown, queued_at, &items, recorder);
  return std::move(items);
}

// Hook runs that only the debug log records join the transcript's items;
// then, and only then, everything is put in time order. The sort is stable,
// so a transcript item stays ahead of a log item of the same instant.
bool merge_debug_log_hooks(const std::string& path, ItemList* items) {
  const std::string log_path = debug_log_path(path);
  if (log_path.empty()) return false;
  // Only the hook items of the log are kept, never its whole entry list: a
  // log of many hook lines would otherwise be held twice.
  const std::size_t transcript_items = items->size();
  const Result<void> read = read_debug_log(log_path, [&](DebugLogEntry&& entry) {
    if (std::optional<ClassifiedItem> hook = hook_item_from_debug_entry(entry)) {
      items->push_back(std::move(*hook));
    }
  });
  if (!read) {
    // A log that cannot be read whole adds nothing.
    items->resize(transcript_items);
    return false;
  }
  if (items->size() == transcript_items) return false;
  const auto earlier = [](const ClassifiedItem& a, const ClassifiedItem& b) {
    return item_timestamp(a) < item_timestamp(b);
  };
  // The sort takes a buffer of half the list; a log that follows the
  // transcript in time needs none.
  if (std::is_sorted(items->begin(), items->end(), earlier)) return true;
  std::stable_sort(items->begin(), items->end(), earlier);
  return true;
}

// Whether a later update can take this parse up without a fresh one: the
// follower rebuilds only the chunks of the open piece and the new ones, so
// nothing that ties chunks together across the session may be in play.
bool followable_result(const std::vector<Chunk>& chunks, const LoadedSubagents& loaded) {
  for (const SubagentProcess& process : loaded.processes) {
    // An unlinked process joins the last agent turn, wherever that is.
    if (process.parent_tool_use_id.empty()) return false;
  }
  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai) continue;
    for (const ChunkItem& item : chunk.items) {
      // Named spawns bring in teammate transcripts beside the session.
      const std::optional<nlohmann::json>& input = item.tool_input();
      if (item.item_type == ItemType::Subagent && input && input->is_object() &&
          input->contains("name")) {
        return false;
      }
    }
  }
  return true;
}

// The background commands of the chunks before `split` and of those from
// it on, counted a stretch at a time on up to `threads` threads: they look
// through every call's result.
std::pair<BackgroundCommands, BackgroundCommands> commands_of(const std::vector<Chunk>& chunks,
                                                              std::size_t split,
                                                              unsigned threads) {
  constexpr std::size_t kChunksPerTask = 64;
  const auto tasks_in = [](std::size_t n) { return (n + kChunksPerTask - 1) / kChunksPerTask; };
  const std::size_t before = tasks_in(split);
  std::vector<BackgroundCommands> parts(before + tasks_in(chunks.size() - split));
  platform::run_tasks(parts.size(), threads, [&](std::size_t task) {
    const std::size_t from = task < before ? task * kChunksPerTask
                                           : split + (task - before) * kChunksPerTask;
    const std::size_t end = std::min(task < before ? split : chunks.size(), from + kChunksPerTask);
    for (std::size_t i = from; i < end; ++i) parts[task].add(chunks[i]);
  });
  std::pair<BackgroundCommands, BackgroundCommands> commands;
  for (std::size_t task = 0; task < parts.size(); ++task) {
    (task < before ? commands.first : commands.second).add(parts[task]);
  }
  return commands;
}

}  // namespace

SliceRead read_tail(const SessionTail& tail, SavedOutputs* outputs, bool deferring, UtcTime now,
                    bool keep_sidechains) {
  TailLines lines(tail);
  return read_lines(lines, tail.from.consumed, outputs, deferring, now, keep_sidechains);
}

bool ConversationFilter::stays(std::size_t position, const ReadEntry& entry,
                               std::optional<UtcTime>* borrowed) {
  borrowed->reset();
  const SummaryText* text = entry.is_summary ? &summaries_[summary_++] : nullptr;
  if (!branch_.keeps(position)) return false;
  if (text != nullptr && (!branch_.leaf_in_file(position) ||
                          !seen_.first(text->agent_name, text->team_name, text->summary))) {
    return false;
  }
  if (entry.item == 0) return false;
  if (text != nullptr) *borrowed = branch_.borrowed_time(position);
  return true;
}

bool session_ongoing(const std::string& path, bool subagent_ongoing,
                     const PendingActivity& activity, const BackgroundCommands& commands,
                     UtcTime now) {
  if (subagent_ongoing) return true;
  if (activity.pending()) {
    // A file whose metadata cannot be read is taken as just written.
    const std::optional<UtcTime> modified = platform::modification_time(path);
    if (!modified || modified_within_minute(modified, now)) return true;
  }
  return commands.running();
}

bool closes_run(const ClassifiedItem& item) {
  return std::holds_alternative<UserPrompt>(item) || std::holds_alternative<Notice>(item) ||
         std::holds_alternative<Summary>(item);
}

// Each piece's items move into its chunks and leave the list as they go, so
// the items and the chunks are never both held whole: the memory the items
// leave is handed back every 65,536 items, since the chunk list (one
// large block) cannot reuse it.
//
// Both lists are sized once, since a session can have a million chunks or a
// run of a million hook items, and a list grown by doubling holds its items
// one and a half times over while it moves them. One more chunk is left room
// for: the orphaned subagents' turn, added later when there is no agent turn.
std::vector<Chunk> chunks_of(ItemList items, std::size_t* closed_chunks) {
  std::size_t chunk_count = 1;
  bool in_run = false;
  for (const ClassifiedItem& item : items) {
    if (closes_run(item)) {
      chunk_count += in_run ? 2 : 1;
      in_run = false;
    } else {
      in_run = true;
    }
  }
  chunk_count += in_run ? 1 : 0;
  std::vector<Chunk> chunks;
  chunks.reserve(chunk_count);

  constexpr std::size_t kReleaseEvery = std::size_t{1} << 16;  // items, about 8 MB
  std::size_t left_since_release = 0;
  while (!items.empty()) {
    std::size_t length = 0;
    while (length < items.size() && !closes_run(items[length])) ++length;
    const bool closed = length < items.size();
    length = std::min(length + 1, items.size());
    std::vector<Chunk> built = build_chunks_from_front(&items, length);
    for (Chunk& c : built) chunks.push_back(std::move(c));
    left_since_release += length;
    if (left_since_release >= kReleaseEvery) {
      left_since_release = 0;
      platform::release_free_memory();
    }
    if (closed && closed_chunks != nullptr) *closed_chunks = chunks.size();
  }
  return chunks;
}

std::string last_permission_mode(const ItemList& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (const auto* prompt = std::get_if<UserPrompt>(&*it)) {
      if (!prompt->permission_mode.empty()) return prompt->permission_mode;
    }
  }
  return "";
}

Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter) {
  ParseOptions options;
  options.threads = platform::default_worker_threads();
  return parse_session(path, filter, utc_now(), options);
}

Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter, UtcTime now,
                                    const ParseOptions& options) {
  return session_parse_kept(path, filter, now, options, nullptr);
}

void KeptParseRecorder::opened(const std::optional<platform::FileFacts>& facts) {
  keep_->followable = facts.has_value();
  keep_->mark.device = facts ? facts->device : 0;
  keep_->mark.inode = facts ? facts->inode : 0;
}

void KeptParseRecorder::read_ended(const platform::File& file, std::uint64_t end, bool whole) {
  keep_->mark.consumed = end;
  keep_->followable = keep_->followable && whole;
  std::optional<std::string> last = platform::read_bytes_before(file, end);
  if (!last) keep_->followable = false;
  keep_->mark.last_bytes = std::move(last).value_or("");
}

void KeptParseRecorder::read_as_subagent(bool still) {
  keep_->keep_sidechains = true;
  if (!still) keep_->followable = false;
}

void KeptParseRecorder::uuids_seen(bool main_uuid, bool sidechain_uuid) {
  keep_->main_uuid = main_uuid;
  keep_->sidechain_uuid = sidechain_uuid;
}

void KeptParseRecorder::filtering(std::size_t entries) { keep_->kept.assign(entries, false); }

void KeptParseRecorder::entry_kept(const BranchTable& branch, std::size_t position,
                                   bool is_summary, const std::optional<UtcTime>& borrowed) {
  keep_->kept[position] = true;
  if (is_summary) keep_->borrowed.push_back(borrowed);
  // An item without a time of its own took the parse's clock reading,
  // which a later parse reads anew.
  if (!branch.own_time(position) && !borrowed) keep_->followable = false;
}

void KeptParseRecorder::queued_shown(const QueuedPrompt& queued, bool open) {
  keep_->shown_queued.insert(queued.key);
  // A prompt without a time of its own took the parse's clock reading.
  if (!queued.own_time) keep_->followable = false;
  if (open && (!keep_->queued_open || *keep_->queued_open < queued.prompt.timestamp)) {
    keep_->queued_open = queued.prompt.timestamp;
  }
}

void KeptParseRecorder::queue_left(std::deque<bool> slots, std::vector<std::string> waits_on) {
  keep_->queue_slots = std::move(slots);
  keep_->queued_waits_on.clear();
  for (std::string& id : waits_on) keep_->queued_waits_on.insert(std::move(id));
}

void KeptParseRecorder::conversation_read(BranchTable&& branch, std::vector<ReadEntry>&& entries,
                                          std::vector<SummaryText>&& summaries) {
  keep_->branch = std::move(branch);
  keep_->entries = std::move(entries);
  keep_->summaries = std::move(summaries);
}

void KeptParseRecorder::items_ready(const ItemList& items, const std::string& permission_mode) {
  keep_->permission_mode = permission_mode;
  // A copy of a long last run (a debug log's hooks) for a parse that cannot
  // be taken up would only add to the parse's peak.
  if (!keep_->followable) return;
  auto open = std::find_if(items.rbegin(), items.rend(), closes_run).base();
  keep_->open_items.assign(open, items.end());
}

void KeptParseRecorder::subagents_loaded(const std::vector<Chunk>& chunks,
                                         const LoadedSubagents& loaded, std::size_t closed_chunks,
                                         UtcTime now) {
  keep_->followable = keep_->followable && followable_result(chunks, loaded);
  keep_->closed_chunks = closed_chunks;
  for (const SubagentProcess& process : loaded.processes) {
    keep_->followable = keep_->followable && !process.clock_times;
    keep_->processes.push_back(KeptParse::Process{
        process.parent_tool_use_id, process.last_activity, process.done,
        has_pending_activity(process.chunks) || has_running_background_command(process.chunks)});
  }
  keep_->tool_use_colors = loaded.tool_use_colors;
  keep_->beside_files = loaded.beside_files;
  keep_->now = now;
}

void KeptParseRecorder::closed_activity(const PendingActivity& activity,
                                        const BackgroundCommands& commands) {
  keep_->closed_activity = activity;
  keep_->closed_commands = commands;
}

void KeptParseRecorder::not_followable() { keep_->followable = false; }

void KeptParseRecorder::finished() {
  if (!keep_->followable) *keep_ = KeptParse{};
}

Result<ParsedSession> session_parse_kept(const std::string& path, const TimeFilter& filter,
                                         UtcTime now, const ParseOptions& options,
                                         KeptParse* keep) {
  if (keep != nullptr) *keep = KeptParse{};
  const bool filtered = filter.since || filter.before;
  ParseRecorder nothing;
  std::optional<KeptParseRecorder> kept;
  if (keep != nullptr && !filtered) kept.emplace(keep);
  ParseRecorder& recorder = kept ? static_cast<ParseRecorder&>(*kept) : nothing;
  // One budget for the saved outputs that the session and its subagents name.
  SavedOutputs outputs(SavedOutputs::kMaxSavedOutputBytes, path);
  Result<ReadSession> read = read_session(path, &outputs, now, options, recorder);
  if (!read) return Error{read.error()};
  StepClock clock(options.times);
  ItemList items = items_of_conversation(&*read, recorder);
  const std::vector<ToolResultLink> session_links = std::move(read->links);
  recorder.conversation_read(std::move(read->branch), std::move(read->entries),
                             std::move(read->summaries));
  read = ReadSession{};  // the kept fields are no longer needed
  clock.mark(&ParseTimes::branch);
  if (merge_debug_log_hooks(path, &items)) recorder.not_followable();

  ParsedSession session;
  // From the whole file, whatever the time window keeps.
  session.permission_mode = last_permission_mode(items);

  std::size_t closed_chunks = 0;
  recorder.items_ready(items, session.permission_mode);
  std::vector<Chunk> chunks = chunks_of(std::move(items), &closed_chunks);
  clock.mark(&ParseTimes::chunks);
  LoadedSubagents loaded =
      load_subagents(path, chunks, session_links, now, &outputs, options.threads);
  recorder.subagents_loaded(chunks, loaded, closed_chunks, now);
  for (const BesideFile& file : loaded.beside_files) {
    session.read_files.emplace_back(file.path, file.stamp);
  }
  add_orphan_rows(&chunks, &loaded.processes);
  clock.mark(&ParseTimes::subagents);

  if (filtered) {
    std::erase_if(chunks, [&](const Chunk& c) {
      return (filter.since && c.timestamp < *filter.since) ||
             (filter.before && c.timestamp >= *filter.before);
    });
  }

  auto [commands, later_commands] =
      commands_of(chunks, std::min(closed_chunks, chunks.size()), options.threads);
  PendingActivity activity;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i == closed_chunks) recorder.closed_activity(activity, commands);
    activity.add(chunks[i]);
  }
  if (closed_chunks == chunks.size()) recorder.closed_activity(activity, commands);
  commands.add(later_commands);
  const bool subagent_ongoing =
      std::any_of(loaded.processes.begin(), loaded.processes.end(),
                  [&](const SubagentProcess& process) { return session_is_ongoing(process, now); });
  session.ongoing = session_ongoing(path, subagent_ongoing, activity, commands, now);
  session.teams = build_teams(chunks, loaded.processes);
  if (!session.teams.empty()) recorder.not_followable();
  SubagentIndex index = build_subagent_index(std::move(loaded.processes));
  clock.mark(&ParseTimes::turns);
  session.messages = build_display_messages(std::move(chunks), std::move(index),
                                            loaded.tool_use_colors, StringSet{}, now);
  clock.mark(&ParseTimes::display);
  session.read_files.insert(session.read_files.end(), outputs.asked().begin(),
                            outputs.asked().end());
  session.read_beside = loaded.read_beside;
  recorder.finished();
  return session;
}

}  // namespace skrivo::parser
