// src/state/usage.h
//
// Token usage and its estimated cost. The agent writes a "usage" member into
// each of its own transcript lines, several lines per API request while it
// streams; a tally keeps one record per request (the final line's counts) plus
// plain sums for lines that name no request, and prices them from a fixed
// table keyed by the model name.
//
// Nothing here reports an error: a line that cannot be read, or lacks a
// member, adds nothing or counts as 0. Token sums saturate instead of
// overflowing. All functions are re-entrant and keep no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace skrivo::state {

// The token and cost totals of one session, as the page shows them.
struct SessionTotals {
  std::int64_t total_tokens = 0;  // the sum of the four counts below
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  double cost_usd = 0.0;  // may be non-finite; written as null then
  std::string model;      // empty when none was seen

  friend bool operator==(const SessionTotals&, const SessionTotals&) = default;
};

// The usage of one API request, from the last line that counts for it.
struct RequestUsage {
  std::string model;  // empty when the line names none
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  bool has_stop_reason = false;
};

// One record per requestId. Ordered, so the cost adds up the same way on
// every run.
using RequestMap = std::map<std::string, RequestUsage>;

// Counts of lines that carry no requestId; priced at the default row.
struct TokenCounts {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
};

// A running tally of a session's lines.
struct UsageTotals {
  TokenCounts direct;  // lines without a usable requestId
  std::string model;   // first non-empty model of a counted line
  RequestMap by_request;
};

// US dollars per million tokens.
struct ModelPrices {
  double input = 0.0;
  double output = 0.0;
  double cache_read = 0.0;
  double cache_write = 0.0;
};

// Keeps the record of the request's final line: one with a stop reason beats
// one without; among equals, the larger or equal output count wins.
void record_request_usage(RequestMap& by_request, const std::string& request_id,
                          RequestUsage usage);

// The four counts of a "usage" value (zeros when it is no object).
RequestUsage read_usage_counts(const nlohmann::json& usage);

// The usage of one agent line (`line` a JSON object whose "message" is an
// object): its model, counts and stop-reason flag. With `estimate`, a line
// without a stop reason counts at least estimate_output_tokens as output.
RequestUsage read_request_usage(const nlohmann::json& line, bool estimate);

// Files `usage` under `request_id` when that is not empty, else adds its
// counts to `direct`.
void count_request_usage(RequestMap& by_request, TokenCounts& direct, std::string_view request_id,
                         RequestUsage usage);

// A count member of a JSON object as the agent writes it: an integer that fits
// 64 bits signed; 0 for anything else (missing, fraction, exponent, too big).
std::int64_t read_count(const nlohmann::json& object, std::string_view key);

// The larger of "cache_creation_input_tokens" and the "input_tokens" inside
// "cache_creation"; 0 when `usage` is no object.
std::int64_t read_cache_creation_tokens(const nlohmann::json& usage);

// A guess at the output of a line still being streamed: a quarter of the
// bytes of its text, thinking and tool inputs (20 more per tool call).
std::int64_t estimate_output_tokens(const nlohmann::json& line);

ModelPrices model_prices(std::string_view model);

// Estimated cost in US dollars of the requests and the direct counts.
double usage_cost_usd(const RequestMap& by_request, const TokenCounts& direct);

// The totals of a tally: direct counts plus every request's counts.
SessionTotals session_totals(const UsageTotals& totals);

// <folder>/<file name without its last extension>/subagents.
std::filesystem::path subagents_dir(const std::filesystem::path& session_file);

// Adds the agent lines of the session's subagent transcripts to `by_request`
// and `direct`, as the session list counts them: no output estimate, no test
// for forked lines, and their model is never the session's. The
// transcripts are the files "agent-*.jsonl" in subagents_dir, in the
// folder's listing order, then (as older versions of the agent wrote them)
// the files "agent-<id>.jsonl" beside the session file for each id of
// `named_agents` that the folder has no transcript of, in that order. Those
// beside it that exist go to *beside. Unreadable folders and files add
// nothing.
void tally_subagent_usage(const std::filesystem::path& session_file,
                          const std::vector<std::string>& named_agents, RequestMap& by_request,
                          TokenCounts& direct, std::vector<std::string>* beside = nullptr);

// tally_subagent_usage for a session that is looked at again and again: each
// transcript's usages are kept while the file stays the same (size,
// modification time, inode), so only new and changed files are read again.
// Counts exactly as tally_subagent_usage does. One thread at a time.
class SubagentUsageCache {
 public:
  SubagentUsageCache();
  ~SubagentUsageCache();
  SubagentUsageCache(SubagentUsageCache&&) noexcept;
  SubagentUsageCache& operator=(SubagentUsageCache&&) noexcept;

  void tally(const std::filesystem::path& session_file,
             const std::vector<std::string>& named_agents, RequestMap& by_request,
             TokenCounts& direct, std::vector<std::string>* beside = nullptr);

 private:
  struct Files;
  std::unique_ptr<Files> files_;
};

}  // namespace skrivo::state
