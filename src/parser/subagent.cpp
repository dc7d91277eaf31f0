#include "parser/subagent.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "parser/classify.h"
#include "parser/entry.h"
#include "parser/named_files.h"
#include "parser/ongoing.h"
#include "parser/patterns.h"
#include "parser/sanitize.h"
#include "parser/session_file.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/line_blocks.h"
#include "platform/workers.h"
#include "util/saturating.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace {

using platform::find_member;

namespace fs = std::filesystem;

constexpr std::string_view kAgentPrefix = "agent-";
constexpr std::string_view kJsonlSuffix = ".jsonl";
constexpr std::string_view kCompactionPrefix = "agent-acompact-";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The line reader hands out lines without '\n'; a "\r\n" ending loses its
// '\r' as well.
std::string_view without_cr(std::string_view line) {
  std::string_view view(line);
  if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
  return view;
}

// Calls `visit` with each line of the file (complete or not) until `visit`
// returns false, the file ends or a read fails. False when the file cannot be
// opened.
template <class Visit>
bool for_each_line(const std::string& path, Visit visit) {
  // Only regular files: a pipe or device link named like a transcript would
  // hang the reading or never end it.
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return false;
  platform::LineReader reader(*file);
  std::string line;
  bool complete = false;
  while (reader.next(&line, &complete) == platform::LineReader::Status::kLine) {
    if (!visit(without_cr(line))) break;
  }
  return true;
}


bool is_string_equal(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A subagent whose opening user message is exactly "Warmup" only primed the
// cache; it never did any work worth showing.
bool is_warmup_agent(const std::string& path) {
  bool warmup = false;
  for_each_line(path, [&](std::string_view line) {
    // One damaged line must not decide for the whole file.
    if (!is_valid_utf8(line)) return true;
    Result<nlohmann::json> value = platform::parse_json(line);
    if (!value || !value->is_object()) return true;
    if (!is_string_equal(find_member(*value, "type"), "user")) return true;
    const nlohmann::json* message = find_member(*value, "message");
    warmup = message != nullptr && is_string_equal(find_member(*message, "content"), "Warmup");
    return false;
  });
  return warmup;
}

std::string read_agent_type(const std::string& meta_path) {
  const std::optional<std::string> document = platform::read_regular_file(meta_path);
  if (!document || !is_valid_utf8(*document)) return {};
  Result<SidecarMeta> meta = deserialize_sidecar_meta(*document);
  return meta ? meta->agent_type : std::string();
}

// A process with the skill-progress links its transcript stated, gathered
// while the transcript was read for its chunks.
struct LoadedProcess {
  SubagentProcess process;
  SkillProgressLinks progress;
};

// The processes read from one folder, and the links of each at the same
// position: two flat lists that the parse takes over as they are. (A block
// per process, freed as the processes were handed on to one such list, held
// the records twice at the end, and left holes as large as the records.)
struct LoadedList {
  std::vector<SubagentProcess> processes;
  std::vector<SkillProgressLinks> progress;
};

// Puts the elements in `order` (positions in `list`, each once).
template <class T>
void permute(std::vector<T>* list, const std::vector<std::size_t>& order) {
  std::vector<char> placed(order.size(), 0);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] != 0 || order[start] == start) continue;
    T held = std::move((*list)[start]);
    std::size_t at = start;
    while (order[at] != start) {
      (*list)[at] = std::move((*list)[order[at]]);
      placed[at] = 1;
      at = order[at];
    }
    (*list)[at] = std::move(held);
    placed[at] = 1;
  }
}

// Equal starts keep the folder listing's order.
void sort_by_start(LoadedList* loaded) {
  std::vector<std::size_t> order(loaded->processes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return loaded->processes[a].start < loaded->processes[b].start;
  });
  permute(&loaded->processes, order);
  permute(&loaded->progress, order);
}

// Titles of other sessions (their leaf is in no entry of this file) show
// nothing; a title without a time of its own takes the time of the entry it
// names. `summaries` holds the positions of the summary items in `items`
// and of their entries in `table`, in order.
void settle_summaries(BranchTable* table,
                      const std::vector<std::pair<std::size_t, std::size_t>>& summaries,
                      std::vector<ClassifiedItem>* items) {
  if (summaries.empty()) return;
  table->walk();
  std::vector<bool> foreign(items->size(), false);
  for (const auto& [item, position] : summaries) {
    if (!table->leaf_in_file(position)) {
      foreign[item] = true;
    } else if (const std::optional<UtcTime> time = table->borrowed_time(position)) {
      std::get<Summary>((*items)[item]).timestamp = *time;
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (foreign[i]) continue;
    if (out != i) (*items)[out] = std::move((*items)[i]);
    ++out;
  }
  items->resize(out);
}

// read_subagent_transcript, adding the transcript's skill-progress links to
// `progress` on the way (when it is not null), so that the link scan need not
// read the file again.
Result<SubagentTranscript> read_transcript(const std::string& path, SkillProgressLinks* progress,
                                           SavedOutputs* outputs, UtcTime now) {
  Result<platform::File> file = platform::open_for_reading(path, /*regular_only=*/true);
  if (!file) return Error{"opening " + path + ": " + file.error()};
  SubagentTranscript transcript;
  std::vector<ClassifiedItem> items;
  BranchTable table;
  std::vector<std::pair<std::size_t, std::size_t>> summaries;
  bool opening_found = false;
  platform::BlockLineReader reader(file->fd(), 0);
  std::string_view line;
  bool complete = false;
  // A line that is not valid UTF-8 yields no entry and is passed over like
  // any other unreadable line; a read error ends the file.
  while (reader.next(&line, &complete) == platform::BlockLineReader::Status::kLine) {
    const std::string_view view = without_cr(line);
    if (progress != nullptr) add_skill_progress_link(view, progress);
    std::optional<Entry> entry = parse_entry_line(view, ToolResultForm::kUsedMembers);
    if (!entry) continue;
    if (!transcript.clock_times && !parse_timestamp_opt(entry->timestamp)) {
      transcript.clock_times = true;
    }
    if (entry->type == "assistant" && entry->message.model == "<synthetic>") {
      transcript.synthetic = true;
    }
    if (!opening_found && entry->type == "user" && entry->message.content &&
        entry->message.content->is_string()) {
      opening_found = true;
      const std::string& text = entry->message.content->get_ref<const std::string&>();
      if (auto summary = first_group(teammate_summary_re(), text)) {
        transcript.summary = std::string(*summary);
      }
      if (auto color = first_group(teammate_color_re(), text)) {
        transcript.team_color = std::string(*color);
      }
    }
    table.add(*entry);
    const bool is_summary = entry->type == "summary";
    // A subagent writes every entry of its own transcript as a sidechain of
    // the session; here they are the conversation itself.
    entry->is_sidechain = false;
    if (std::optional<ClassifiedItem> item = classify_entry(std::move(*entry), outputs, now)) {
      if (is_summary) summaries.emplace_back(items.size(), table.size() - 1);
      items.push_back(std::move(*item));
    }
  }
  settle_summaries(&table, summaries, &items);
  transcript.chunks = build_chunks(std::move(items));
  return transcript;
}

std::uintmax_t listed_size(const fs::directory_entry& entry) {
  std::error_code ec;
  const std::uintmax_t size = entry.file_size(ec);
  return ec ? 0 : size;
}

// A transcript to read, as the folder listing gave it.
struct Candidate {
  std::string id;
  std::string path;
  std::string raw_name;
  std::uintmax_t listed_size = 0;
  std::string meta_path;  // the subagent's metadata file; "" for a teammate
};

// Reads each candidate through `read_one` (which gives a process, or nothing
// for a candidate that shows nothing), on up to `threads` threads, and
// returns the processes sorted by start, equal starts in the candidates'
// order. Saved tool outputs are
// read through `outputs` in that same order: a transcript whose reading
// asked for one on another thread is read again here, after those before it.
//
// Each small process read on another thread is copied into this thread's
// heap as soon as it is done, and the other thread's copy freed. The records
// are then used and freed on this thread; left in the reading threads' heaps,
// the room they free could not be reused here, and the holes their reading
// left there would stay with the process. In a large transcript those holes
// are few for its size, and a copy would hold it twice for a moment.
constexpr std::uintmax_t kCopiedUpTo = 64 * 1024;  // file bytes
// The other threads' copies are freed a batch at a time: this thread keeps a
// few freed blocks of each size for its next requests, and a copy made right
// after freeing one process would land in them.
constexpr std::size_t kFreedTogether = 256;
constexpr std::uintmax_t kFreedTogetherBytes = 1024 * 1024;  // file bytes

template <class ReadOne>
LoadedList read_candidates(const std::vector<Candidate>& candidates, unsigned threads,
                           SavedOutputs* outputs, ReadOne read_one) {
  const std::size_t count = candidates.size();
  LoadedList loaded;
  loaded.processes.resize(count);
  loaded.progress.resize(count);
  // One byte per candidate: the threads set them side by side.
  std::vector<char> present(count, 0);
  const auto store = [&](std::size_t i, std::optional<LoadedProcess> one) {
    present[i] = one ? 1 : 0;
    loaded.processes[i] = one ? std::move(one->process) : SubagentProcess();
    loaded.progress[i] = one ? std::move(one->progress) : SkillProgressLinks();
  };
  if (threads <= 1 || count <= 1 || outputs == nullptr) {
    for (std::size_t i = 0; i < count; ++i) store(i, read_one(candidates[i], outputs));
  } else {
    std::vector<char> asked(count, 0);
    std::vector<LoadedProcess> copied;
    std::uintmax_t copied_bytes = 0;
    platform::run_tasks_in_order(
        count, threads,
        [&](std::size_t i) {
          SavedOutputs deferred = SavedOutputs::deferring();
          store(i, read_one(candidates[i], &deferred));
          asked[i] = deferred.take_asked() ? 1 : 0;
        },
        [&](std::size_t i) {
          if (asked[i] != 0) {
            store(i, read_one(candidates[i], outputs));
          } else if (present[i] != 0 && candidates[i].listed_size <= kCopiedUpTo) {
            SubagentProcess process = loaded.processes[i];
            SkillProgressLinks progress = loaded.progress[i];
            copied.push_back(LoadedProcess{std::exchange(loaded.processes[i], std::move(process)),
                                           std::exchange(loaded.progress[i], std::move(progress))});
            copied_bytes += candidates[i].listed_size;
            if (copied.size() == kFreedTogether || copied_bytes >= kFreedTogetherBytes) {
              copied.clear();
              copied_bytes = 0;
            }
          }
        });
    copied.clear();
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (present[i] == 0) continue;
    if (kept != i) {
      loaded.processes[kept] = std::move(loaded.processes[i]);
      loaded.progress[kept] = std::move(loaded.progress[i]);
    }
    ++kept;
  }
  loaded.processes.resize(kept);
  loaded.progress.resize(kept);
  sort_by_start(&loaded);
  return loaded;
}

// The record of one read transcript, with the links its progress lines made.
LoadedProcess loaded_process(std::string id, const std::string& path,
                             SubagentTranscript&& transcript, std::string agent_type,
                             std::string summary, SkillProgressLinks&& progress) {
  SubagentProcess process = build_subagent_process(
      std::move(id), path, platform::modification_time(path), std::move(transcript.chunks),
      std::move(agent_type), std::move(summary), std::move(transcript.team_color));
  process.done = transcript.synthetic;
  process.clock_times = transcript.clock_times;
  return LoadedProcess{std::move(process), std::move(progress)};
}

// The metadata file of a transcript: its name with each ".jsonl" turned
// into ".meta.json", in the same folder.
std::string meta_path_of(const fs::path& folder, std::string name) {
  for (std::size_t at = name.find(kJsonlSuffix); at != std::string::npos;
       at = name.find(kJsonlSuffix, at + 10)) {
    name.replace(at, kJsonlSuffix.size(), ".meta.json");
  }
  return (folder / name).string();
}

// One transcript file of a folder listing. File names are bytes: the real
// name opens the file, its text form (invalid UTF-8 replaced) only decides
// what the file is and gives an agent's id.
struct ListedTranscript {
  fs::directory_entry entry;
  std::string raw_name;
  std::string name;
};

// The entries of `folder` whose names end in ".jsonl", in listing order:
// none when the folder cannot be listed, those listed so far when the
// listing breaks off.
std::vector<ListedTranscript> list_transcripts(const fs::path& folder) {
  std::vector<ListedTranscript> listed;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string raw_name = it->path().filename().string();
    std::string name = lossy_utf8(raw_name);
    if (!ends_with(name, kJsonlSuffix)) continue;
    listed.push_back(ListedTranscript{*it, std::move(raw_name), std::move(name)});
  }
  return listed;
}

// The transcripts in the "subagents" folder inside the folder named after
// the session file, in listing order.
std::vector<Candidate> folder_candidates(const fs::path& session) {
  const fs::path folder = session.parent_path() / session.stem() / "subagents";
  std::vector<Candidate> candidates;
  for (const ListedTranscript& file : list_transcripts(folder)) {
    if (!starts_with(file.name, kAgentPrefix)) continue;
    // The agent's own helpers that compact a conversation write their
    // transcripts here too; like warm-up agents, they did no work to show.
    if (starts_with(file.name, kCompactionPrefix)) continue;
    std::string id = file.name.substr(
        kAgentPrefix.size(), file.name.size() - kAgentPrefix.size() - kJsonlSuffix.size());
    candidates.push_back(Candidate{std::move(id), file.entry.path().string(), file.raw_name,
                                   listed_size(file.entry), meta_path_of(folder, file.raw_name)});
  }
  return candidates;
}

// Older versions of the agent write a session's subagent transcripts beside
// the session file. Only those whose ids the session's tool results name
// are looked for, and only where the "subagents" folder has none of that
// id. The state of each file looked at is noted in `beside`, before it is
// read.
std::vector<Candidate> beside_candidates(const fs::path& session,
                                         const std::vector<ToolResultLink>& session_links,
                                         const std::vector<Candidate>& in_folder,
                                         std::vector<BesideFile>* beside) {
  std::set<std::string_view> seen;
  for (const Candidate& candidate : in_folder) seen.insert(candidate.id);
  const fs::path folder = session.parent_path();
  const std::string own_name = session.filename().string();
  std::vector<Candidate> candidates;
  for (const ToolResultLink& link : session_links) {
    const std::string& id = link.agent_id;
    if (!seen.insert(id).second) continue;
    const std::optional<std::string> named = beside_agent_file_name(id, own_name);
    if (!named) continue;
    const std::string& name = *named;
    const std::string path = (folder / name).string();
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(path);
    beside->push_back(BesideFile{path, stamp});
    if (!stamp) continue;
    Candidate candidate{id, path, name, stamp->size, meta_path_of(folder, name)};
    beside->push_back(BesideFile{candidate.meta_path, platform::file_stamp(candidate.meta_path)});
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// The session's subagents: those of its "subagents" folder, then those
// beside the session file that its tool results name, sorted by start.
LoadedList load_session_subagents(const fs::path& session,
                                  const std::vector<ToolResultLink>& session_links, UtcTime now,
                                  SavedOutputs* outputs, unsigned threads,
                                  std::vector<BesideFile>* beside) {
  std::vector<Candidate> candidates = folder_candidates(session);
  std::vector<Candidate> older = beside_candidates(session, session_links, candidates, beside);
  std::move(older.begin(), older.end(), std::back_inserter(candidates));

  const auto read_one = [now](const Candidate& candidate,
                              SavedOutputs* outputs) -> std::optional<LoadedProcess> {
    const std::string& path = candidate.path;
    if (candidate.listed_size != 0 && is_warmup_agent(path)) return std::nullopt;

    // A file that cannot be opened costs only its own record.
    SkillProgressLinks progress;
    Result<SubagentTranscript> transcript = read_transcript(path, &progress, outputs, now);
    if (!transcript || transcript->chunks.empty()) return std::nullopt;

    std::string agent_type = read_agent_type(candidate.meta_path);
    std::string summary = std::move(transcript->summary);
    return loaded_process(candidate.id, path, std::move(*transcript), std::move(agent_type),
                          std::move(summary), std::move(progress));
  };
  return read_candidates(candidates, threads, outputs, read_one);
}

// (team, name) of every named spawn among the session's own agent turns.
std::set<std::pair<std::string, std::string>> spawn_pairs(const std::vector<Chunk>& chunks) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const Chunk& chunk : chunks) {
    if (chunk.kind != ChunkKind::Ai) continue;
    for (const ChunkItem& item : chunk.items) {
      if (item.item_type != ItemType::Subagent || !item.tool_input()) continue;
      const nlohmann::json* name = find_member(*item.tool_input(), "name");
      if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
        continue;
      }
      const nlohmann::json* team = find_member(*item.tool_input(), "team_name");
      pairs.emplace(team != nullptr && team->is_string() ? team->get<std::string>() : "",
                    name->get<std::string>());
    }
  }
  return pairs;
}

// The (team, agent) a teammate transcript declares on its first line with
// an "agentName"; nothing when no line does.
std::optional<std::pair<std::string, std::string>> teammate_identity(const std::string& path) {
  std::optional<std::pair<std::string, std::string>> identity;
  for_each_line(path, [&](std::string_view line) {
    // Most lines of a session file say nothing about its agent; without the
    // key's text (or an escape that could spell it) a line cannot decide.
    if (line.find("agentName") == std::string_view::npos &&
        line.find("\\u") == std::string_view::npos) {
      return true;
    }
    if (!is_valid_utf8(line)) return true;
    Result<nlohmann::json> value = platform::parse_json(line);
    if (!value) return true;
    const nlohmann::json* agent = find_member(*value, "agentName");
    if (agent == nullptr || !agent->is_string() || agent->get_ref<const std::string&>().empty()) {
      return true;
    }
    const nlohmann::json* team = find_member(*value, "teamName");
    identity.emplace(team != nullptr && team->is_string() ? team->get<std::string>() : "",
                     agent->get<std::string>());
    return false;
  });
  return identity;
}

// Teammates write whole session files beside the lead's; only those whose
// declared (team, agent) the lead spawned belong to this session.
LoadedList load_teammates(const fs::path& session, const std::vector<Chunk>& chunks, UtcTime now,
                          SavedOutputs* outputs, unsigned threads) {
  const auto pairs = spawn_pairs(chunks);
  if (pairs.empty()) return {};
  const fs::path folder = session.parent_path();
  const std::string own_name = session.filename().string();
  std::vector<Candidate> candidates;
  for (const ListedTranscript& file : list_transcripts(folder)) {
    if (file.raw_name == own_name || starts_with(file.name, kAgentPrefix)) continue;
    std::error_code kind_ec;
    if (file.entry.is_directory(kind_ec)) continue;
    const std::uintmax_t size = listed_size(file.entry);
    if (size == 0) continue;
    candidates.push_back(Candidate{"", file.entry.path().string(), file.raw_name, size, ""});
  }

  const auto read_one = [&pairs, now](const Candidate& candidate,
                                      SavedOutputs* outputs) -> std::optional<LoadedProcess> {
    const std::string& path = candidate.path;
    const auto identity = teammate_identity(path);
    if (!identity || pairs.count(*identity) == 0) return std::nullopt;

    SkillProgressLinks progress;
    Result<SubagentTranscript> transcript = read_transcript(path, &progress, outputs, now);
    if (!transcript || transcript->chunks.empty()) return std::nullopt;
    return loaded_process(identity->second + "@" + identity->first, path,
                          std::move(*transcript), "", "", std::move(progress));
  };
  return read_candidates(candidates, threads, outputs, read_one);
}

// The first line, without its "\n" or "\r\n" ending.
std::string_view first_line(std::string_view text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return text;
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The processes the items of `process` lead to, in item order, repeats
// included.
std::vector<const SubagentProcess*> children_of(const SubagentProcess& process,
                                                const SubagentIndex& index) {
  std::vector<const SubagentProcess*> children;
  for (const Chunk& chunk : process.chunks) {
    for (const ChunkItem& item : chunk.items) {
      if (const SubagentProcess* child = linked_subagent_process(index, item)) {
        children.push_back(child);
      }
    }
  }
  return children;
}

// A depth-first walk in the order of the items, with its own stack: a chain
// of subagents that start one another may be as long as a crafted session
// makes it, and one call per level would exhaust the thread's stack.
bool tree_ongoing(const SubagentProcess& process, const SubagentIndex& index, StringSet* visited,
                  UtcTime now) {
  struct Level {
    std::vector<const SubagentProcess*> children;
    std::size_t next = 0;
  };
  if (!visited->insert(process.id).second) return false;
  if (session_is_ongoing(process, now)) return true;
  std::vector<Level> stack;
  stack.push_back(Level{children_of(process, index)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.children.size()) {
      stack.pop_back();
      continue;
    }
    const SubagentProcess& child = *level.children[level.next++];
    if (!visited->insert(child.id).second) continue;
    if (session_is_ongoing(child, now)) return true;
    stack.push_back(Level{children_of(child, index)});
  }
  return false;
}

// The subagents, then the teammates, each group sorted by start, with the
// skill-progress links of each, in the same order.
LoadedSubagents load_processes(const std::string& session_path, const std::vector<Chunk>& chunks,
                               const std::vector<ToolResultLink>& session_links,
                               std::vector<SkillProgressLinks>* progress, UtcTime now,
                               SavedOutputs* outputs, unsigned threads) {
  const fs::path session(session_path);
  std::vector<BesideFile> beside;
  LoadedList loaded =
      load_session_subagents(session, session_links, now, outputs, threads, &beside);
  LoadedList teammates = load_teammates(session, chunks, now, outputs, threads);
  LoadedSubagents result;
  result.beside_files = std::move(beside);
  result.read_beside = !spawn_pairs(chunks).empty();
  result.processes = std::move(loaded.processes);
  *progress = std::move(loaded.progress);
  result.processes.reserve(result.processes.size() + teammates.processes.size());
  progress->reserve(progress->size() + teammates.progress.size());
  std::move(teammates.processes.begin(), teammates.processes.end(),
            std::back_inserter(result.processes));
  std::move(teammates.progress.begin(), teammates.progress.end(), std::back_inserter(*progress));
  return result;
}

}  // namespace

LoadedSubagents load_subagents(const std::string& session_path, const std::vector<Chunk>& chunks) {
  // The scan reads the session file and the transcripts' progress lines on
  // its own.
  std::vector<SkillProgressLinks> progress;
  const std::vector<ToolResultLink> session_links = read_tool_result_links(session_path);
  LoadedSubagents loaded =
      load_processes(session_path, chunks, session_links, &progress, utc_now(), nullptr, 1);
  loaded.tool_use_colors = scan_subagent_links(&loaded.processes, chunks, session_links);
  return loaded;
}

LoadedSubagents load_subagents(const std::string& session_path, const std::vector<Chunk>& chunks,
                               const std::vector<ToolResultLink>& session_links, UtcTime now,
                               SavedOutputs* outputs, unsigned threads) {
  std::vector<SkillProgressLinks> progress;
  LoadedSubagents loaded =
      load_processes(session_path, chunks, session_links, &progress, now, outputs, threads);
  loaded.tool_use_colors = scan_subagent_links(&loaded.processes, chunks, session_links, progress);
  return loaded;
}

Result<SubagentTranscript> read_subagent_transcript(const std::string& path) {
  return read_transcript(path, nullptr, nullptr, utc_now());
}

SubagentProcess build_subagent_process(std::string id, std::string path,
                                       std::optional<UtcTime> modified, std::vector<Chunk> chunks,
                                       std::string agent_type, std::string summary,
                                       std::string team_color) {
  SubagentProcess process;
  if (chunks.empty()) {
    process.start = utc_now();
    process.end = process.start;
  } else {
    process.start = chunks.front().timestamp;
    process.end = chunks.front().timestamp;
    for (const Chunk& chunk : chunks) {
      process.start = std::min(process.start, chunk.timestamp);
      process.end = std::max(process.end, chunk.timestamp);
    }
  }
  process.duration_ms = millis_between(process.start, process.end);

  // The last turn may carry no usage (an interrupted reply); the nearest
  // earlier turn that has some stands for the whole transcript.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
    if (it->kind != ChunkKind::Ai) continue;
    const AgentTurn& turn = it->turn();
    const std::int64_t total = sat_add(sat_add(turn.input_tokens, turn.output_tokens),
                                       sat_add(turn.cache_read_tokens, turn.cache_creation_tokens));
    if (total <= 0) continue;
    process.input_tokens = turn.input_tokens;
    process.output_tokens = turn.output_tokens;
    process.cache_read_tokens = turn.cache_read_tokens;
    process.cache_creation_tokens = turn.cache_creation_tokens;
    break;
  }

  process.last_activity = modified ? *modified : utc_now();
  for (const Chunk& chunk : chunks) {
    if (chunk.kind == ChunkKind::User && !chunk.text.empty()) {
      process.prompt = chunk.text;
      break;
    }
  }
  process.id = std::move(id);
  process.path = std::move(path);
  process.chunks = std::move(chunks);
  process.agent_type = std::move(agent_type);
  process.summary = std::move(summary);
  process.team_color = std::move(team_color);
  return process;
}

bool subagent_tree_ongoing(const SubagentProcess& process, const SubagentIndex& index,
                           StringSet* visited, UtcTime now) {
  return tree_ongoing(process, index, visited, now);
}

std::string short_prompt_description(std::string_view text) {
  constexpr std::string_view kSkillPrefix = "Base directory for this skill: ";
  constexpr std::size_t kMaxBytes = 80;
  if (text.empty()) return {};
  // A skill's prompt opens with the skill's folder; its last name says more
  // than any cut of the sentence would.
  if (starts_with(text, kSkillPrefix)) {
    const std::string_view line = first_line(text.substr(kSkillPrefix.size()));
    const std::size_t slash = line.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? line : line.substr(slash + 1);
    if (!last.empty()) return std::string(last);
  }
  const std::string_view line = first_line(text);
  if (line.size() <= kMaxBytes) return std::string(line);
  std::string cut(first_bytes_on_boundary(line, kMaxBytes));
  cut += "\u2026";
  return cut;
}

void add_orphan_rows(std::vector<Chunk>* chunks, std::vector<SubagentProcess>* processes) {
  std::vector<SubagentProcess*> orphans;
  for (SubagentProcess& process : *processes) {
    if (process.parent_tool_use_id.empty() && !process.chunks.empty()) {
      orphans.push_back(&process);
    }
  }
  if (orphans.empty()) return;
  std::stable_sort(
      orphans.begin(), orphans.end(),
      [](const SubagentProcess* a, const SubagentProcess* b) { return a->start < b->start; });

  Chunk* target = nullptr;
  for (auto it = chunks->rbegin(); it != chunks->rend(); ++it) {
    if (it->kind == ChunkKind::Ai) {
      target = &*it;
      break;
    }
  }
  if (target == nullptr) {
    Chunk chunk = new_chunk();
    chunk.kind = ChunkKind::Ai;
    chunk.timestamp = orphans.front()->start;
    chunks->push_back(std::move(chunk));
    target = &chunks->back();
  }

  target->items.reserve(target->items.size() + orphans.size());
  for (SubagentProcess* process : orphans) {
    process->parent_tool_use_id = "orphan-" + process->id;
    ChunkItem item;
    item.set(ItemText::kId, process->parent_tool_use_id);
    item.item_type = ItemType::Subagent;
    item.set(ItemText::kToolName, "Agent");
    item.tool_category = ToolCategory::Other;
    item.set(ItemText::kSubagentType, process->agent_type);
    item.set(ItemText::kSubagentDesc, !process->description.empty()
                                          ? process->description
                                          : short_prompt_description(process->prompt));
    item.duration_ms = process->duration_ms;
    item.is_orphan = true;
    target->items.push_back(std::move(item));
  }
}

}  // namespace skrivo::parser
