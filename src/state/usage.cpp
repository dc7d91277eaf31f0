// src/state/usage.cpp
#include "state/usage.h"

#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "parser/named_files.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/line_blocks.h"
#include "platform/workers.h"
#include "state/scan_line.h"
#include "util/saturating.h"
#include "util/utf8.h"

namespace skrivo::state {
namespace {

using platform::find_member;
using platform::find_string_member;

using nlohmann::json;


// Adds the four counts with saturation, so a huge count clamps instead of wrapping. A zero result
// marks a usage with nothing to count.
std::int64_t sum_of(const RequestUsage& u) {
  return sat_add(sat_add(u.input_tokens, u.output_tokens),
                 sat_add(u.cache_read_tokens, u.cache_creation_tokens));
}

// Adds one request's counts into the running counts field by field. Each field saturates on its
// own, so one clamped field leaves the other three exact.
void add_counts(TokenCounts& to, const RequestUsage& u) {
  to.input_tokens = sat_add(to.input_tokens, u.input_tokens);
  to.output_tokens = sat_add(to.output_tokens, u.output_tokens);
  to.cache_read_tokens = sat_add(to.cache_read_tokens, u.cache_read_tokens);
  to.cache_creation_tokens = sat_add(to.cache_creation_tokens, u.cache_creation_tokens);
}

// ((input x p.input + output x p.output) + cache_read x p.cache_read)
//   + cache_creation x p.cache_write, per million tokens.
double cost_of(std::int64_t input, std::int64_t output, std::int64_t cache_read,
               std::int64_t cache_creation, const ModelPrices& p) {
  const double sum = ((static_cast<double>(input) * p.input +
                       static_cast<double>(output) * p.output) +
                      static_cast<double>(cache_read) * p.cache_read) +
                     static_cast<double>(cache_creation) * p.cache_write;
  // Example: 2,000 input and 500 output at prices 3.0 and 15.0 give 6,000 + 7,500 = 13,500, which
  // divided by a million is 0.0135 dollars.
  return sum / 1000000.0;
}

// One request's usage of a subagent line, before it is counted.
struct SubagentUsage {
  // Empty when the line carries no request id. count_request_usage then adds the usage to the
  // direct counts instead of the map.
  std::string request_id;
  RequestUsage usage;
};

// The subagent pass reads each line as the session list does: an agent line
// with a usage, not "<synthetic>", whatever else it carries.
std::optional<SubagentUsage> subagent_line_usage(std::string_view text) {
  // A line that cannot be parsed, is not an assistant line, or lacks a message or a usage yields
  // nothing.
  const std::optional<ScanLine> line = read_scan_line(text);
  if (!line || line->type != "assistant" || !line->message || !line->message->usage) {
    return std::nullopt;
  }
  const ScanMessage& message = *line->message;
  if (message.model == "<synthetic>") return std::nullopt;
  RequestUsage usage = read_usage_counts(*message.usage);
  // Dropping an all-zero usage also keeps it out of record_request_usage, where a zero line with a
  // stop reason would replace a counted record.
  if (sum_of(usage) == 0) return std::nullopt;
  // A stop reason that is present but empty counts as none, as in read_request_usage.
  usage.has_stop_reason = message.stop_reason && !message.stop_reason->empty();
  usage.model = message.model.value_or("");
  return SubagentUsage{line->request_id.value_or(""), std::move(usage)};
}

}  // namespace

std::int64_t read_count(const json& object, std::string_view key) {
  const json* value = find_member(object, key);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(n)
               : 0;
  }
  // Negative integers pass through unchanged. Floats, strings, booleans and null fall to 0. For
  // unsigned values, 2^63-1 is kept while 2^63 reads as 0.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

std::int64_t read_cache_creation_tokens(const json& usage) {
  if (!usage.is_object()) return 0;
  const std::int64_t direct = read_count(usage, "cache_creation_input_tokens");
  std::int64_t nested = 0;
  if (const json* inner = find_member(usage, "cache_creation"); inner != nullptr) {
    nested = read_count(*inner, "input_tokens");
  }
  // Taking the maximum rather than the sum keeps a count reported in both places from being
  // counted twice. For example, direct 300 and nested 300 give 300, and direct 0 and nested 120
  // give 120.
  return std::max(direct, nested);
}

std::int64_t estimate_output_tokens(const json& line) {
  const json* message = find_member(line, "message");
  const json* content = message != nullptr ? find_member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return 0;
  std::int64_t bytes = 0;
  // Each size is clamped to the int64 maximum before the saturating add, so the byte total cannot
  // overflow.
  auto add = [&](std::size_t n) {
    bytes = sat_add(bytes, static_cast<std::int64_t>(
                               std::min<std::size_t>(n, std::numeric_limits<std::int64_t>::max())));
  };
  for (const json& block : *content) {
    const std::string* type = find_string_member(block, "type");
    if (type == nullptr) continue;
    if (*type == "text" || *type == "thinking") {
      // For text and thinking blocks the string sits under a member named like the type itself,
      // hence the lookup by *type.
      if (const std::string* text = find_string_member(block, *type)) add(text->size());
    } else if (*type == "tool_use") {
      // A tool call counts a flat 20 bytes plus its input re-serialized as compact JSON, whatever
      // the original spacing was.
      add(20);
      if (const json* input = find_member(block, "input")) {
        add(platform::to_compact_json(*input).size());
      }
    }
  }
  // Four bytes per token, rounded down. For example, 90 bytes of text plus a tool call with a
  // 30-byte input make 140 bytes, estimated as 35 tokens.
  return bytes / 4;
}

RequestUsage read_usage_counts(const json& usage) {
  RequestUsage out;
  out.input_tokens = read_count(usage, "input_tokens");
  out.output_tokens = read_count(usage, "output_tokens");
  out.cache_read_tokens = read_count(usage, "cache_read_input_tokens");
  out.cache_creation_tokens = read_cache_creation_tokens(usage);
  return out;
}

RequestUsage read_request_usage(const json& line, bool estimate) {
  const json* message = find_member(line, "message");
  // Without a message the result is all zeros with no model and no stop reason, even when estimate
  // is set.
  if (message == nullptr) return RequestUsage{};
  const json* usage = find_member(*message, "usage");
  // A missing usage still lets the stop reason, the estimate and the model be filled in.
  RequestUsage out = usage != nullptr ? read_usage_counts(*usage) : RequestUsage{};
  if (const std::string* stop = find_string_member(*message, "stop_reason")) {
    out.has_stop_reason = !stop->empty();
  }
  // Only lines without a stop reason get the estimate, and it can raise but never lower the
  // reported output count.
  if (estimate && !out.has_stop_reason) {
    out.output_tokens = std::max(out.output_tokens, estimate_output_tokens(line));
  }
  if (const std::string* model = find_string_member(*message, "model")) out.model = *model;
  return out;
}

void count_request_usage(RequestMap& by_request, TokenCounts& direct, std::string_view request_id,
                         RequestUsage usage) {
  if (!request_id.empty()) {
    record_request_usage(by_request, std::string(request_id), std::move(usage));
  } else {
    add_counts(direct, usage);
  }
}

void record_request_usage(RequestMap& by_request, const std::string& request_id,
                          RequestUsage usage) {
  // try_emplace stores the first record for an id. On a repeat it leaves the map untouched and
  // returns the kept entry to compare against.
  const auto [it, inserted] = by_request.try_emplace(request_id, usage);
  if (inserted) return;
  RequestUsage& kept = it->second;
  // Example: a kept record with no stop reason and 40 output loses to a new one with a stop reason
  // and 10 output. With both stopped, 40 against 40 replaces (the later line wins ties), while a
  // new 39 keeps the old record.
  const bool replaces =
      (!kept.has_stop_reason && usage.has_stop_reason) ||
      (kept.has_stop_reason == usage.has_stop_reason && usage.output_tokens >= kept.output_tokens);
  if (replaces) kept = std::move(usage);
}

// Matching is by substring of the lowercased name, tested in this order, so a name containing both
// "grande" and "piccolo" gets the grande row. Any other name gets the last row, which
// usage_cost_usd also uses for direct counts.
ModelPrices model_prices(std::string_view model) {
  const std::string lower = unicode_lower(model);
  if (lower.find("grande") != std::string::npos) return {5.0, 25.0, 0.5, 6.25};
  if (lower.find("piccolo") != std::string::npos) return {1.0, 5.0, 0.1, 1.25};
  return {3.0, 15.0, 0.3, 3.75};
}

double usage_cost_usd(const RequestMap& by_request, const TokenCounts& direct) {
  double cost = 0.0;
  const std::int64_t direct_sum =
      sat_add(sat_add(direct.input_tokens, direct.output_tokens),
              sat_add(direct.cache_read_tokens, direct.cache_creation_tokens));
  if (direct_sum > 0) {
    cost += cost_of(direct.input_tokens, direct.output_tokens, direct.cache_read_tokens,
                    direct.cache_creation_tokens, model_prices(""));
  }
  // Each request is priced at the row for its own model, so requests of different models in one
  // session are priced apart.
  for (const auto& [id, u] : by_request) {
    cost += cost_of(u.input_tokens, u.output_tokens, u.cache_read_tokens, u.cache_creation_tokens,
                    model_prices(u.model));
  }
  return cost;
}

SessionTotals session_totals(const UsageTotals& totals) {
  TokenCounts sum = totals.direct;
  // Counts are folded together here, but the cost is computed from the unsummed records, because
  // each request may carry a different model.
  for (const auto& [id, u] : totals.by_request) add_counts(sum, u);
  SessionTotals out;
  out.input_tokens = sum.input_tokens;
  out.output_tokens = sum.output_tokens;
  out.cache_read_tokens = sum.cache_read_tokens;
  out.cache_creation_tokens = sum.cache_creation_tokens;
  out.total_tokens = sat_add(sat_add(sum.input_tokens, sum.output_tokens),
                             sat_add(sum.cache_read_tokens, sum.cache_creation_tokens));
  out.cost_usd = usage_cost_usd(totals.by_request, totals.direct);
  // The model is the tally's own field, not taken from any request record.
  out.model = totals.model;
  return out;
}

std::filesystem::path subagents_dir(const std::filesystem::path& session_file) {
  // The name's bytes are used as they are: file names are bytes here, and the
  // folder beside the session is named with the same bytes.
  return session_file.parent_path() / session_file.stem() / "subagents";
}

// Per-path cache kept between tallies, keyed by the path strings that subagent_transcripts
// produces.
struct SubagentUsageCache::Files {
  struct File {
    std::optional<platform::FileStamp> stamp;  // nothing: read every time
    // Usages in the file's line order, already filtered by subagent_line_usage.
    std::vector<SubagentUsage> usages;
  };
  std::map<std::string, File> by_path;
};

// Files is complete only in this file, so the destructor and moves are defaulted here, where
// unique_ptr can destroy it.
SubagentUsageCache::SubagentUsageCache() : files_(std::make_unique<Files>()) {}
SubagentUsageCache::~SubagentUsageCache() = default;
SubagentUsageCache::SubagentUsageCache(SubagentUsageCache&&) noexcept = default;
SubagentUsageCache& SubagentUsageCache::operator=(SubagentUsageCache&&) noexcept = default;

namespace {

// The transcripts a session's usage tally reads, in order: the folder's, then
// those beside the session file that the folder has none of.
std::vector<std::string> subagent_transcripts(const std::filesystem::path& session_file,
                                              const std::vector<std::string>& named_agents,
                                              std::vector<std::string>* beside) {
  constexpr std::string_view kPrefix = "agent-";
  constexpr std::string_view kSuffix = ".jsonl";
  std::vector<std::string> paths;
  std::unordered_set<std::string> in_folder;  // ids
  std::error_code ec;
  // A missing or unreadable folder sets ec and the loop body never runs, leaving only the beside
  // files.
  std::filesystem::directory_iterator it(subagents_dir(session_file), ec);
  // increment(ec) ends the walk at the first error instead of throwing, keeping the files found so
  // far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    paths.push_back(it->path().string());
    // The id is the text between prefix and suffix: agent-x7.jsonl yields x7.
    in_folder.insert(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
  }
  const std::filesystem::path folder = session_file.parent_path();
  const std::string own_name = session_file.filename().string();
  for (const std::string& id : named_agents) {
    // The insert also drops repeats within named_agents, so an id listed twice is looked for once.
    if (!in_folder.insert(id).second) continue;
    const std::optional<std::string> name = parser::beside_agent_file_name(id, own_name);
    if (!name) continue;
    std::string path = (folder / *name).string();
    // A beside path for which no stamp can be taken is skipped entirely, and is neither listed nor
    // reported in *beside.
    if (!platform::file_stamp(path)) continue;
    if (beside != nullptr) beside->push_back(path);
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

void SubagentUsageCache::tally(const std::filesystem::path& session_file,
                               const std::vector<std::string>& named_agents,
                               RequestMap& by_request, TokenCounts& direct,
                               std::vector<std::string>* beside) {
  const std::vector<std::string> paths = subagent_transcripts(session_file, named_agents, beside);
  // Each file's state is taken before it is read: a file that changes while
  // it is read differs at the next tally and is read again.
  std::map<std::string, Files::File> files;
  // The pointers into paths and into the local map stay valid while workers run, because std::map
  // nodes do not move on insert and neither container changes after this loop.
  std::vector<std::pair<const std::string*, Files::File*>> to_read;
  for (const std::string& path : paths) {
    Files::File file;
    file.stamp = platform::file_stamp(path);
    const auto old = files_->by_path.find(path);
    // A file without a stamp never matches, so it is read on every tally. On a match the old
    // usages are moved out, not copied.
    const bool same =
        file.stamp && old != files_->by_path.end() && old->second.stamp == file.stamp;
    if (same) file.usages = std::move(old->second.usages);
    Files::File& kept = files.insert_or_assign(path, std::move(file)).first->second;
    if (!same) to_read.emplace_back(&path, &kept);
  }
  // The files are read side by side; their usages count in listing order.
  platform::run_tasks(to_read.size(), platform::default_worker_threads(), [&](std::size_t i) {
    // Only regular files: a pipe with a matching name would block the reader.
    Result<platform::File> file = platform::open_for_reading(*to_read[i].first, true);
    // A stamped file that cannot be opened keeps an empty list, which is cached with its stamp and
    // not retried until the stamp changes.
    if (!file) return;
    platform::BlockLineReader reader(file->fd(), 0);
    std::string_view line;
    bool complete = false;
    while (reader.next(&line, &complete) == platform::BlockLineReader::Status::kLine) {
      if (std::optional<SubagentUsage> usage = subagent_line_usage(line)) {
        // Each worker appends only to its own File, so the workers share no written state.
        to_read[i].second->usages.push_back(std::move(*usage));
      }
    }
  });
  // Counting after all workers finish, in path order, keeps the result independent of thread
  // scheduling and the same as the uncached function's.
  for (const std::string& path : paths) {
    for (const SubagentUsage& one : files.at(path).usages) {
      count_request_usage(by_request, direct, one.request_id, one.usage);
    }
  }
  // Replacing the whole map drops entries for files no longer listed.
  files_->by_path = std::move(files);
}

void tally_subagent_usage(const std::filesystem::path& session_file,
                          const std::vector<std::string>& named_agents, RequestMap& by_request,
                          TokenCounts& direct, std::vector<std::string>* beside) {
  // A fresh cache holds no stamps, so every transcript is read, and the cache is discarded
  // afterward.
  SubagentUsageCache().tally(session_file, named_agents, by_request, direct, beside);
}

}  // namespace skrivo::state
