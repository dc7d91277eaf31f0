// src/state/scan.cpp
#include "state/scan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/ongoing.h"
#include "parser/patterns.h"
#include "parser/sanitize.h"
#include "parser/session_tail.h"
#include "platform/file.h"
#include "platform/line_blocks.h"
#include "platform/time.h"
#include "state/scan_line.h"
#include "state/usage.h"
#include "util/saturating.h"
#include "util/utf8.h"

namespace skrivo::state {
namespace {

using nlohmann::json;

constexpr std::string_view kInterrupted = "[Request interrupted by user";
constexpr std::size_t kFirstPromptLines = 200;
constexpr std::size_t kFirstPromptChars = 500;

// Wrappers the agent puts around user text that is no prompt of the user.
constexpr std::array<std::string_view, 7> kNotPromptPrefixes = {
    "<local-command-stderr>", "<local-command-stdout>", "<local-command-caveat>",
    "<system-reminder>",      "<bash-stdout>",          "<bash-stderr>",
    "<task-notification>",
};

class Scanner {
 public:
  void add(const ScanLine& line);
  // One line of the file, without its line feed.
  void add_text(std::string_view text);
  // The scan; the scanner's request tally moves out.
  SessionScan finish(const std::string& path, SubagentUsageCache* usage = nullptr);

  std::size_t line_number = 0;

 private:
  void count_turn(const ScanLine& line);
  void agent_line(const ScanLine& line);
  void user_line(const ScanLine& line);
  void look_for_first_prompt(const ScanContent& content);
  void queue_line(const ScanLine& line);
  void repeat_queued(const ScanLine& line);

  // An ending the user can see: a reply, leaving plan mode, an approved
  // shutdown, an interruption, a rejected or shutdown result.
  void end() {
    end_ = true;
    after_end_ = false;
  }
  void activity() {
    activity_ = true;
    if (end_) after_end_ = true;
  }

  std::optional<UtcTime> first_time_;
  std::optional<UtcTime> last_time_;
  std::string cwd_;
  std::string git_branch_;
  std::string permission_mode_;
  std::string model_;
  std::int32_t turns_ = 0;
  bool awaiting_reply_ = false;
  // Prompts queued while the agent worked count as prompts where they stand
  // unless a later user line repeats them; then that line alone counts.
  struct Queued {
    std::string text;  // trimmed
    bool repeated = false;
  };
  std::vector<Queued> queued_;
  std::size_t queued_waiting_ = 0;  // not repeated yet
  // The prompts since the last counted reply: how many were ordinary ones,
  // and which were queued. A reply whose prompts were all queued and all
  // repeated later counts for nothing.
  std::int32_t span_prompts_ = 0;
  std::vector<std::size_t> span_queued_;
  std::vector<std::vector<std::size_t>> queued_replies_;
  // Queued prompts seen before the first ordinary one, with their list text.
  std::vector<std::pair<std::size_t, std::string>> first_queued_;
  std::optional<std::string> first_prompt_;
  std::optional<std::string> command_fallback_;
  RequestMap requests_;
  TokenCounts direct_;
  bool end_ = false;
  bool after_end_ = false;
  bool activity_ = false;
  std::unordered_set<std::string> pending_calls_;
  std::unordered_set<std::string> approved_shutdowns_;
};

void Scanner::add(const ScanLine& line) {
  if (!line.forked && line.timestamp) {
    last_time_ = parser::parse_timestamp_opt(*line.timestamp);
    if (!first_time_) first_time_ = last_time_;
  }
  for (auto [value, kept] : {std::pair{&line.cwd, &cwd_}, std::pair{&line.git_branch, &git_branch_},
                             std::pair{&line.permission_mode, &permission_mode_}}) {
    if (*value && !(*value)->empty()) *kept = **value;
  }
  if (!line.forked && line.type == "queue-operation") queue_line(line);
  if (line.forked || !line.uuid || line.uuid->empty()) return;

  if (queued_waiting_ > 0 && line.type == "user") repeat_queued(line);
  count_turn(line);
  if (line.type == "assistant") agent_line(line);
  if (line.type == "user") user_line(line);
}

void Scanner::count_turn(const ScanLine& line) {
  static const ScanContent kNoContent;
  const ScanContent& content = line.message ? line.message->content : kNoContent;
  bool prompt = false;
  if (line.type == "user" && !line.is_sidechain && !line.is_meta) {
    const std::string text = scan_content_text(content);
    const std::string_view trimmed = trim_unicode(text);
    bool has_prompt_blocks = false;
    if (content.kind == ScanContent::Kind::kArray) {
      for (const std::optional<ScanBlock>& block : content.blocks) {
        if (block && (block->type == "image" || block->type == "text")) has_prompt_blocks = true;
      }
    } else if (content.kind == ScanContent::Kind::kString) {
      has_prompt_blocks = !trimmed.empty();
    }
    prompt = has_prompt_blocks &&
             !parser::re_search(parser::teammate_message_start_re(), trimmed);
    for (std::string_view prefix : kNotPromptPrefixes) {
      if (trimmed.starts_with(prefix)) prompt = false;
    }
  }
  if (prompt) {
    ++turns_;
    awaiting_reply_ = true;
    ++span_prompts_;
  } else if (awaiting_reply_ && line.type == "assistant" && !line.is_sidechain &&
             !(line.message && line.message->model == "<synthetic>")) {
    ++turns_;
    awaiting_reply_ = false;
    if (span_prompts_ == 0 && !span_queued_.empty()) queued_replies_.push_back(span_queued_);
    span_prompts_ = 0;
    span_queued_.clear();
  }
}

void Scanner::queue_line(const ScanLine& line) {
  if (line.operation != "enqueue" || !line.content) return;
  const std::string_view trimmed = trim_unicode(*line.content);
  if (trimmed.empty() || trimmed.starts_with("<task-notification>")) return;
  const std::size_t id = queued_.size();
  queued_.push_back(Queued{std::string(trimmed)});
  ++queued_waiting_;
  ++turns_;
  awaiting_reply_ = true;
  span_queued_.push_back(id);
  if (!first_prompt_ && line_number <= kFirstPromptLines) {
    const std::string rendered = parser::render_command_message(*line.content);
    const std::string_view text = trim_unicode(rendered);
    if (!text.empty()) first_queued_.emplace_back(id, first_chars(text, kFirstPromptChars));
  }
}

void Scanner::repeat_queued(const ScanLine& line) {
  static const ScanContent kNoContent;
  const std::string text = scan_content_text(line.message ? line.message->content : kNoContent);
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return;
  for (Queued& queued : queued_) {
    if (!queued.repeated && queued.text == trimmed) {
      queued.repeated = true;
      --queued_waiting_;
    }
  }
}

void Scanner::agent_line(const ScanLine& line) {
  if (!line.message) return;
  const ScanMessage& message = *line.message;
  const bool synthetic = message.model == "<synthetic>";
  if (!synthetic && message.usage) {
    RequestUsage usage = read_usage_counts(*message.usage);
    usage.has_stop_reason = message.stop_reason && !message.stop_reason->empty();
    if (!usage.has_stop_reason) {
      usage.output_tokens = std::max(usage.output_tokens, scan_output_estimate(message.content));
    }
    usage.model = message.model.value_or("");
    count_request_usage(requests_, direct_, line.request_id.value_or(""), std::move(usage));
  }
  if (line.is_sidechain) return;
  if (message.model && !message.model->empty() && !synthetic && model_.empty()) {
    model_ = *message.model;
  }

  if (message.content.kind != ScanContent::Kind::kArray) return;
  for (const std::optional<ScanBlock>& block : message.content.blocks) {
    if (!block || !block->type) continue;
    const std::string& type = *block->type;
    if (type == "text") {
      if (!trim_unicode(block->text.value_or("")).empty()) end();
    } else if (type == "thinking") {
      if (!trim_unicode(block->thinking.value_or("")).empty()) activity();
    } else if (type == "tool_use") {
      const std::string id = block->id.value_or("");
      const std::string name = block->name.value_or("");
      if (name == "ExitPlanMode") {
        end();
      } else if (parser::is_shutdown_approval(name, block->input.value_or(json(nullptr)))) {
        approved_shutdowns_.insert(id);
        end();
      } else {
        pending_calls_.insert(id);
        activity();
      }
    }
  }
}

void Scanner::user_line(const ScanLine& line) {
  static const ScanContent kNoContent;
  const ScanContent& content = line.message ? line.message->content : kNoContent;
  const bool rejection = line.tool_use_result == "User rejected tool use";
  if (content.kind == ScanContent::Kind::kArray) {
    bool visible_block = false;
    for (const std::optional<ScanBlock>& block : content.blocks) {
      if (!block) continue;
      const std::string_view type = block->type ? std::string_view(*block->type) : "";
      if (type == "text") {
        if (block->text && block->text->starts_with(kInterrupted)) {
          pending_calls_.clear();
          end();
        }
      } else if (type == "tool_result" && block->has_tool_use_id) {
        pending_calls_.erase(block->tool_use_id);
        if (rejection || approved_shutdowns_.contains(block->tool_use_id)) {
          end();
        } else {
          activity();
        }
      }
      if (type == "document" || type == "image" || type == "text") visible_block = true;
    }
    if (visible_block) pending_calls_.clear();
  } else if (content.kind == ScanContent::Kind::kString) {
    if (content.text.starts_with(kInterrupted)) {
      pending_calls_.clear();
      end();
    } else if (!trim_unicode(content.text).empty()) {
      pending_calls_.clear();
    }
  }
  if (!first_prompt_ && line_number <= kFirstPromptLines) look_for_first_prompt(content);
}

void Scanner::look_for_first_prompt(const ScanContent& content) {
  const std::string text = scan_content_text(content);
  if (text.empty() || parser::is_local_command_output(text) || text.starts_with(kInterrupted)) {
    return;
  }
  if (text.starts_with("<command-name>")) {
    if (!command_fallback_) {
      command_fallback_ = "/";
      *command_fallback_ +=
          parser::trimmed_match_text(parser::command_name_re(), text).value_or("command");
    }
    return;
  }
  const std::string rendered = parser::render_command_message(text);
  const std::string_view trimmed = trim_unicode(rendered);
  if (!trimmed.empty()) first_prompt_ = std::string(first_chars(trimmed, kFirstPromptChars));
}

void Scanner::add_text(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::optional<ScanLine> line = read_scan_line(text);
  if (!line) {
    // Text that is no JSON object still counts as a line; bytes that are
    // no text do not.
    if (is_valid_utf8(text)) ++line_number;
    return;
  }
  ++line_number;
  add(*line);
}

SessionScan Scanner::finish(const std::string& path, SubagentUsageCache* usage) {
  SessionScan scan;
  scan.first_message = first_prompt_ ? *first_prompt_ : command_fallback_.value_or("");
  for (const auto& [id, text] : first_queued_) {
    if (!queued_[id].repeated) {
      scan.first_message = text;
      break;
    }
  }
  for (char& c : scan.first_message) {
    if (c == '\n') c = ' ';
  }
  scan.model = model_;
  scan.cwd = cwd_;
  scan.git_branch = git_branch_;
  scan.permission_mode = permission_mode_.empty() ? "default" : permission_mode_;

  TokenCounts direct = direct_;
  TokenCounts subagents;
  if (usage != nullptr) {
    usage->tally(path, requests_, subagents);
  } else {
    tally_subagent_usage(path, requests_, subagents);
  }
  direct.input_tokens = sat_add(direct.input_tokens, subagents.input_tokens);
  direct.output_tokens = sat_add(direct.output_tokens, subagents.output_tokens);
  direct.cache_read_tokens = sat_add(direct.cache_read_tokens, subagents.cache_read_tokens);
  direct.cache_creation_tokens =
      sat_add(direct.cache_creation_tokens, subagents.cache_creation_tokens);
  UsageTotals totals;
  totals.direct = direct;
  totals.by_request = std::move(requests_);
  scan.totals = session_totals(totals);

  if (first_time_ && last_time_) scan.duration_ms = millis_between(*first_time_, *last_time_);
  std::int32_t turns = turns_;
  for (const Queued& queued : queued_) turns -= queued.repeated ? 1 : 0;
  for (const std::vector<std::size_t>& prompts : queued_replies_) {
    const bool all_repeated = std::all_of(prompts.begin(), prompts.end(),
                                          [&](std::size_t id) { return queued_[id].repeated; });
    if (all_repeated) --turns;
  }
  scan.turn_count = turns;
  scan.ongoing = end_ ? after_end_ : (activity_ || !pending_calls_.empty());
  return scan;
}

// Adds the complete lines `reader` hands out (a BlockLineReader, or
// TailLines) to *scanner, each moving *consumed to its end; a last line
// without its line feed goes to *with_partial, a copy of the scanner. Gives
// the status that ended the reading.
template <class Reader>
platform::BlockLineReader::Status scan_lines(Reader& reader, Scanner* scanner,
                                             std::uint64_t* consumed,
                                             std::optional<Scanner>* with_partial) {
  std::string_view text;
  bool complete = false;
  platform::BlockLineReader::Status status;
  while ((status = reader.next(&text, &complete)) == platform::BlockLineReader::Status::kLine) {
    if (!complete) {
      // The agent is still writing it: it counts now, and is read again
      // once it is whole.
      *with_partial = *scanner;
      (*with_partial)->add_text(text);
      break;
    }
    scanner->add_text(text);
    *consumed = reader.line_end();
  }
  return status;
}

}  // namespace

SessionScan scan_session_info(const std::string& path) {
  // Only regular files: a pipe or device at this path would block the list.
  Result<platform::File> file = platform::open_for_reading(path, true);
  if (!file) return SessionScan{};

  Scanner scanner;
  platform::BlockLineReader reader(file->fd(), 0);
  std::string_view text;
  bool complete = false;
  while (reader.next(&text, &complete) == platform::BlockLineReader::Status::kLine) {
    scanner.add_text(text);
  }
  return scanner.finish(path);
}

struct SessionScanFollower::State {
  Scanner scanner;  // of the complete lines before `mark.consumed`
  parser::TailMark mark;
  SubagentUsageCache usage;
};

SessionScanFollower::SessionScanFollower() : state_(std::make_unique<State>()) {}
SessionScanFollower::~SessionScanFollower() = default;
SessionScanFollower::SessionScanFollower(SessionScanFollower&&) noexcept = default;
SessionScanFollower& SessionScanFollower::operator=(SessionScanFollower&&) noexcept = default;

const parser::TailMark& SessionScanFollower::mark() const { return state_->mark; }

SessionScan SessionScanFollower::scan(const std::string& path) {
  return scan(path, parser::read_session_tail(path, state_->mark));
}

SessionScan SessionScanFollower::scan(const std::string& path, const parser::SessionTail& tail) {
  State& state = *state_;
  if (tail.from != state.mark) return scan(path);
  if (!tail.file) {
    state = State{};
    return SessionScan{};
  }
  std::optional<Scanner> with_partial;
  platform::BlockLineReader::Status status;
  if (tail.grown) {
    parser::TailLines lines(tail);
    status = scan_lines(lines, &state.scanner, &state.mark.consumed, &with_partial);
  } else {
    // Shrunk, replaced or rewritten: scanned whole again.
    SubagentUsageCache usage = std::move(state.usage);
    state = State{};
    state.usage = std::move(usage);
    state.mark.device = tail.facts ? tail.facts->device : 0;
    state.mark.inode = tail.facts ? tail.facts->inode : 0;
    platform::BlockLineReader reader(tail.file->fd(), 0);
    status = scan_lines(reader, &state.scanner, &state.mark.consumed, &with_partial);
  }
  if (status == platform::BlockLineReader::Status::kError) {
    // A whole scan would stop there too, but a later one may read on: start
    // afresh next time.
    state.mark.consumed = 0;
    state.mark.last_bytes.clear();
    state.mark.inode = 0;
    Scanner scanner = std::move(state.scanner);
    state.scanner = Scanner{};
    return scanner.finish(path, &state.usage);
  }
  std::optional<std::string> last = tail.bytes_before(state.mark.consumed);
  state.mark.last_bytes = std::move(last).value_or("");
  if (!last) state.mark.inode = 0;  // unreadable now: start afresh next time
  Scanner scanner = with_partial ? std::move(*with_partial) : state.scanner;
  return scanner.finish(path, &state.usage);
}

}  // namespace skrivo::state
