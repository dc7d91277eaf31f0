#include "parser/session.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "parser/chunk.h"
#include "parser/classify.h"
#include "parser/debuglog.h"
#include "parser/entry.h"
#include "parser/ongoing.h"
#include "parser/session_file.h"
#include "parser/subagent.h"
#include "platform/file.h"
#include "platform/line_blocks.h"
#include "platform/line_splits.h"
#include "platform/workers.h"
#include "util/utf8.h"

namespace skrivo::parser {

namespace {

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

struct ReadSession {
  BranchTable branch;
  std::vector<ReadEntry> entries;       // in file order, as in the table
  std::vector<SummaryText> summaries;   // of the summary entries, in file order
  ItemList items;
  std::vector<ToolResultLink> links;    // for the subagent link scan, of every line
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
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
               UtcTime now, SliceRead* read) {
  if (!complete) {
    // The agent may be writing this line right now; the conversation reads
    // it next time, but the link scan counts it already.
    std::string_view view(line);
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    if (const std::optional<Entry> entry = parse_entry_line(view)) {
      if (std::optional<ToolResultLink> link = tool_result_link(*entry)) {
        read->links.push_back(std::move(*link));
      }
    }
    read->ended = true;
    return;
  }
  // One damaged line must not hide the rest of the conversation: skip it.
  const std::optional<std::string_view> trimmed = trimmed_line(line);
  if (!trimmed || trimmed->empty()) return;
  std::optional<Entry> entry = parse_entry_line(*trimmed);
  if (!entry) return;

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
  std::optional<ClassifiedItem> item = classify_entry(std::move(*entry), outputs, now);
  if (deferring && outputs->take_asked()) {
    read->redo.push_back(SliceRead::Redo{read->entries.size(), std::string(*trimmed)});
  }
  if (item) {
    read->items.push_back(std::move(*item));
    kept.item = static_cast<std::uint32_t>(read->items.size());
  }
  read->entries.push_back(kept);
}

void append_slice(SliceRead slice, SavedOutputs* outputs, UtcTime now, ReadSession* read);

// The lines that start in [begin, end) of the open file. With `session`, the
// reading is appended to it every few thousand entries instead of being
// gathered whole first, and what is returned is the rest.
SliceRead read_slice(const platform::File& file, std::uint64_t begin, std::uint64_t end,
                     SavedOutputs* outputs, bool deferring, UtcTime now,
                     ReadSession* session = nullptr) {
  constexpr std::size_t kAppendEntries = 4096;
  SliceRead read;
  platform::BlockLineReader reader(file.fd(), begin, end);
  std::string_view line;
  bool complete = false;
  for (;;) {
    const platform::BlockLineReader::Status status = reader.next(&line, &complete);
    if (status == platform::BlockLineReader::Status::kEnd) break;
    if (status == platform::BlockLineReader::Status::kError) {
      // A read failure ends the file where it happened; what came before
      // counts.
      read.ended = true;
      break;
    }
    read_line(line, complete, outputs, deferring, now, &read);
    if (read.ended) break;
    if (session != nullptr && read.entries.size() >= kAppendEntries) {
      append_slice(std::exchange(read, SliceRead{}), outputs, now, session);
    }
  }
  return read;
}

// Appends a stretch's reading to the session's, in file order. The entries
// that asked for saved outputs are read and classified again here, so that
// the budget is spent in file order whatever the threads did.
void append_slice(SliceRead slice, SavedOutputs* outputs, UtcTime now, ReadSession* read) {
  std::size_t redo = 0;
  std::size_t summary = 0;
  for (std::size_t i = 0; i < slice.entries.size(); ++i) {
    ReadEntry kept = slice.entries[i];
    read->branch.add(slice.branch[i]);
    if (kept.is_summary) read->summaries.push_back(std::move(slice.summaries[summary++]));
    std::optional<ClassifiedItem> item;
    if (redo < slice.redo.size() && slice.redo[redo].entry == i) {
      if (std::optional<Entry> entry = parse_entry_line(slice.redo[redo].line)) {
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
}

// Reads the file's complete lines, as read_session_entries does, classifying
// each entry as soon as it is read. A large file is cut into stretches that
// threads read at once; the result is the same as one thread's.
Result<ReadSession> read_and_classify(const std::string& path, SavedOutputs* outputs,
                                      UtcTime now, const ParseOptions& options) {
  // A pipe, device or folder at the path would hang the parse or never end
  // it; such a path is answered at once.
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return Error{"opening " + path + ": " + file.error()};
  if (Result<void> seek = platform::seek_to_start(*file); !seek) {
    return Error{"seeking: " + seek.error()};
  }

  ReadSession read;
  const std::optional<platform::FileFacts> facts = platform::file_facts(*file);
  const std::uint64_t size = facts ? facts->size : 0;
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
  if (starts.size() == 1) {
    append_slice(
        read_slice(*file, 0, platform::BlockLineReader::kToEnd, outputs, false, now, &read),
        outputs, now, &read);
    return read;
  }
  // The last stretch takes whatever the file has grown by meanwhile.
  std::vector<SliceRead> parts(starts.size());
  platform::run_tasks(starts.size(), options.threads, [&](std::size_t k) {
    SavedOutputs deferred = SavedOutputs::deferring();
    const std::uint64_t end =
        k + 1 == starts.size() ? platform::BlockLineReader::kToEnd : starts[k + 1];
    parts[k] = read_slice(*file, starts[k], end, &deferred, true, now);
  });
  for (SliceRead& part : parts) {
    const bool ended = part.ended;
    append_slice(std::move(part), outputs, now, &read);
    part = SliceRead{};
    if (ended) break;
  }
  return read;
}

// The items of the entries that stay: those of the active branch (with
// sidechains, entries without a uuid and what hangs off the branch without a
// new prompt), and each of the session's own summaries once, a summary
// without a time of its own taking the time of the entry it names. File
// order. The list is filtered where it stands.
ItemList items_of_conversation(ReadSession* read) {
  read->branch.walk();
  ItemList& items = read->items;
  std::size_t kept_items = 0;
  std::size_t summary = 0;
  SeenSummaries seen_summaries;
  for (std::size_t i = 0; i < read->entries.size(); ++i) {
    const ReadEntry& e = read->entries[i];
    const SummaryText* text = e.is_summary ? &read->summaries[summary++] : nullptr;
    if (!read->branch.keeps(i)) continue;
    if (text != nullptr &&
        (!read->branch.leaf_in_file(i) ||
         !seen_summaries.first(text->agent_name, text->team_name, text->summary))) {
      continue;
    }
    if (e.item == 0) continue;
    if (text != nullptr) {
      if (const std::optional<UtcTime> time = read->branch.borrowed_time(i)) {
        if (auto* summary_item = std::get_if<Summary>(&items[e.item - 1])) {
          summary_item->timestamp = *time;
        }
      }
    }
    // Items only ever move towards the front, over items already taken or
    // dropped.
    const std::size_t from = e.item - 1;
    if (from != kept_items) items[kept_items] = std::move(items[from]);
    ++kept_items;
  }
  items.resize(kept_items);
  return std::move(items);
}

// Hook runs that only the debug log records join the transcript's items;
// then, and only then, everything is put in time order. The sort is stable,
// so a transcript item stays ahead of a log item of the same instant.
void merge_debug_log_hooks(const std::string& path, ItemList* items) {
  const std::string log_path = debug_log_path(path);
  if (log_path.empty()) return;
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
    return;
  }
  if (items->size() == transcript_items) return;
  const auto earlier = [](const ClassifiedItem& a, const ClassifiedItem& b) {
    return item_timestamp(a) < item_timestamp(b);
  };
  // The sort takes a buffer of half the list; a log that follows the
  // transcript in time needs none.
  if (std::is_sorted(items->begin(), items->end(), earlier)) return;
  std::stable_sort(items->begin(), items->end(), earlier);
}

bool closes_run(const ClassifiedItem& item) {
  return std::holds_alternative<UserPrompt>(item) || std::holds_alternative<Notice>(item) ||
         std::holds_alternative<Summary>(item);
}

// build_chunks over the whole list, a piece at a time: a user prompt, notice
// or summary closes the run of agent activity before it, so cutting the list
// right after each of them gives the same chunks. Each piece's items move
// into its chunks and leave the list as they go, so the items and the chunks
// are never both held whole.
//
// Both lists are sized once, since a session can have a million chunks or a
// run of a million hook items, and a list grown by doubling holds its items
// one and a half times over while it moves them. One more chunk is left room
// for: the orphaned subagents' turn, added later when there is no agent turn.
std::vector<Chunk> chunks_of(ItemList items) {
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

  std::vector<ClassifiedItem> piece;
  while (!items.empty()) {
    std::size_t length = 0;
    while (length < items.size() && !closes_run(items[length])) ++length;
    length = std::min(length + 1, items.size());
    std::vector<ClassifiedItem>().swap(piece);
    piece.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      piece.push_back(std::move(items.front()));
      items.pop_front();
    }
    std::vector<Chunk> built = build_chunks(std::move(piece));
    for (Chunk& c : built) chunks.push_back(std::move(c));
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

bool session_ongoing(const std::string& path, const std::vector<Chunk>& chunks,
                     const std::vector<SubagentProcess>& processes, UtcTime now) {
  for (const SubagentProcess& process : processes) {
    if (session_is_ongoing(process, now)) return true;
  }
  if (has_pending_activity(chunks)) {
    // A file whose metadata cannot be read is taken as just written.
    const std::optional<UtcTime> modified = platform::modification_time(path);
    if (!modified || modified_within_minute(modified, now)) return true;
  }
  return has_running_background_command(chunks);
}

}  // namespace

Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter) {
  return parse_session(path, filter, utc_now());
}

Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter,
                                    UtcTime now) {
  ParseOptions options;
  options.threads = platform::default_worker_threads();
  return parse_session(path, filter, now, options);
}

Result<ParsedSession> parse_session(const std::string& path, const TimeFilter& filter, UtcTime now,
                                    const ParseOptions& options) {
  // One budget for the saved outputs that the session and its subagents name.
  SavedOutputs outputs;
  Result<ReadSession> read = read_and_classify(path, &outputs, now, options);
  if (!read) return Error{read.error()};
  ItemList items = items_of_conversation(&*read);
  const std::vector<ToolResultLink> session_links = std::move(read->links);
  read = ReadSession{};  // the kept fields are no longer needed
  merge_debug_log_hooks(path, &items);

  ParsedSession session;
  // From the whole file, whatever the time window keeps.
  session.permission_mode = last_permission_mode(items);

  std::vector<Chunk> chunks = chunks_of(std::move(items));
  LoadedSubagents loaded =
      load_subagents(path, chunks, session_links, now, &outputs, options.threads);
  add_orphan_rows(&chunks, &loaded.processes);

  if (filter.since || filter.before) {
    std::erase_if(chunks, [&](const Chunk& c) {
      return (filter.since && c.timestamp < *filter.since) ||
             (filter.before && c.timestamp >= *filter.before);
    });
  }

  session.ongoing = session_ongoing(path, chunks, loaded.processes, now);
  session.teams = build_teams(chunks, loaded.processes);
  SubagentIndex index = build_subagent_index(std::move(loaded.processes));
  session.messages = build_display_messages(std::move(chunks), std::move(index),
                                            loaded.tool_use_colors, StringSet{}, now);
  return session;
}

}  // namespace skrivo::parser
