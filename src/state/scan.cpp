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
#include "state/queued_turns.h"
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

// The scan of one file's lines, with sidechain lines passed over, or (with
// `keep_sidechains`) read as the file's own, as a subagent's transcript
// opened on its own is read.
class Scanner {
 public:
  explicit Scanner(bool keep_sidechains = false) : keep_sidechains_(keep_sidechains) {}

  // One line of the file, read; it counts as a line of text.
  void add(const ScanLine& line);
  // The scan; the scanner's request tally moves out.
  SessionScan finish(const std::string& path, SubagentUsageCache* usage = nullptr);

  std::size_t line_number = 0;

 private:
  bool sidechain(const ScanLine& line) const { return line.is_sidechain && !keep_sidechains_; }
  void count_turn(const ScanLine& line);
  void agent_line(const ScanLine& line);
  void user_line(const ScanLine& line);
  void look_for_first_prompt(const ScanContent& content);
  void queue_line(const ScanLine& line);
  void show_again(const ScanLine& line);
  void note_named_agent(const ScanLine& line);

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

  bool keep_sidechains_;
  std::optional<UtcTime> first_time_;
  std::optional<UtcTime> last_time_;
  std::string cwd_;
  std::string git_branch_;
  std::string permission_mode_;
  std::string model_;
  std::int32_t turns_ = 0;
  bool awaiting_reply_ = false;
  // Prompts queued while the agent worked, counted where it delivered them.
  QueuedTurns queued_;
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
  // The agents the session's tool results name, in order, once each.
  std::vector<std::string> named_agents_;
  std::unordered_set<std::string> named_set_;
};

void Scanner::add(const ScanLine& line) {
  ++line_number;
  queued_.next_line();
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

  note_named_agent(line);
  if (queued_.waiting() && !sidechain(line)) show_again(line);
  count_turn(line);
  if (line.type == "assistant") agent_line(line);
  if (line.type == "user") user_line(line);
}

void Scanner::count_turn(const ScanLine& line) {
  static const ScanContent kNoContent;
  const ScanContent& content = line.message ? line.message->content : kNoContent;
  bool prompt = false;
  if (line.type == "user" && !sidechain(line) && !line.is_meta) {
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
  } else if (line.type == "assistant" && !sidechain(line) &&
             !(line.message && line.message->model == "<synthetic>")) {
    queued_.agent_line(awaiting_reply_);
    if (awaiting_reply_) ++turns_;
    awaiting_reply_ = false;
  }
}

void Scanner::queue_line(const ScanLine& line) {
  if (line.operation == "remove") {
    queued_.remove();
    return;
  }
  if (line.operation != "enqueue") return;
  const std::string_view trimmed = line.content ? trim_unicode(*line.content) : "";
  if (trimmed.empty() || trimmed.starts_with("<task-notification>")) {
    queued_.enqueue(std::nullopt);
    return;
  }
  const std::string rendered = parser::render_command_message(*line.content);
  const std::string_view text = trim_unicode(rendered);
  const std::optional<std::size_t> id = queued_.enqueue(std::string(text));
  if (!first_prompt_ && line_number <= kFirstPromptLines && !text.empty()) {
    first_queued_.emplace_back(*id, first_chars(text, kFirstPromptChars));
  }
}

// A later user line, or a dialog command the agent wrote as a system line,
// that shows a queued prompt's text: the prompt shows there alone.
void Scanner::show_again(const ScanLine& line) {
  std::string text;
  if (line.type == "user" && !line.is_meta) {
    static const ScanContent kNoContent;
    text = scan_content_text(line.message ? line.message->content : kNoContent);
  } else if (line.type == "system" && line.subtype == "local_command" && line.content) {
    text = *line.content;
  } else {
    return;
  }
  if (trim_unicode(text).empty()) return;
  const std::string rendered = parser::render_command_message(text);
  queued_.shown_again(trim_unicode(rendered));
}

// A tool result that names the agent it started, and the call it answers.
void Scanner::note_named_agent(const ScanLine& line) {
  if (line.result_agent_id.empty()) return;
  bool answers = line.source_tool_use_id && !line.source_tool_use_id->empty();
  if (!answers && line.message && line.message->content.kind == ScanContent::Kind::kArray) {
    for (const std::optional<ScanBlock>& block : line.message->content.blocks) {
      if (block && block->type == "tool_result" && !block->tool_use_id.empty()) {
        answers = true;
        break;
      }
    }
  }
  if (answers && named_set_.insert(line.result_agent_id).second) {
    named_agents_.push_back(line.result_agent_id);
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
  if (sidechain(line)) return;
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
      queued_.call(id);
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
        if (!sidechain(line)) queued_.result(block->tool_use_id);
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

SessionScan Scanner::finish(const std::string& path, SubagentUsageCache* usage) {
  SessionScan scan;
  scan.first_message = first_prompt_ ? *first_prompt_ : command_fallback_.value_or("");
  for (const auto& [id, text] : first_queued_) {
    if (!queued_.repeated(id)) {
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
    usage->tally(path, named_agents_, requests_, subagents, &scan.beside_agents);
  } else {
    tally_subagent_usage(path, named_agents_, requests_, subagents, &scan.beside_agents);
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
  scan.turn_count = turns_ + queued_.turns();
  scan.ongoing = end_ ? after_end_ : (activity_ || !pending_calls_.empty());
  return scan;
}

// The scan of a whole file: as a session's transcript and, as long as no
// entry of its own has come, as a subagent's transcript opened on its own
// (its sidechain entries are its conversation), which it is when it ends
// with sidechain entries only.
class FileScanner {
 public:
  // One line of the file, without its line feed.
  void add_text(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const std::optional<ScanLine> line = read_scan_line(text);
    if (!line) {
      // Text that is no JSON object still counts as a line; bytes that are
      // no text do not.
      if (is_valid_utf8(text)) {
        ++own_.line_number;
        if (as_agent_) ++as_agent_->line_number;
      }
      return;
    }
    if (line->uuid && !line->uuid->empty()) {
      (line->is_sidechain ? sidechain_uuid_ : own_uuid_) = true;
      if (own_uuid_) as_agent_.reset();
    }
    own_.add(*line);
    if (as_agent_) as_agent_->add(*line);
  }

  SessionScan finish(const std::string& path, SubagentUsageCache* usage = nullptr) {
    if (as_agent_ && sidechain_uuid_) return as_agent_->finish(path, usage);
    return own_.finish(path, usage);
  }

 private:
  Scanner own_;
  std::optional<Scanner> as_agent_ = Scanner(/*keep_sidechains=*/true);
  bool own_uuid_ = false;
  bool sidechain_uuid_ = false;
};

// Adds the complete lines `reader` hands out (a BlockLineReader, or
// TailLines) to *scanner, each moving *consumed to its end; a last line
// without its line feed goes to *with_partial, a copy of the scanner. Gives
// the status that ended the reading.
template <class Reader>
platform::BlockLineReader::Status scan_lines(Reader& reader, FileScanner* scanner,
                                             std::uint64_t* consumed,
                                             std::optional<FileScanner>* with_partial) {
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

  FileScanner scanner;
  platform::BlockLineReader reader(file->fd(), 0);
  std::string_view text;
  bool complete = false;
  while (reader.next(&text, &complete) == platform::BlockLineReader::Status::kLine) {
    scanner.add_text(text);
  }
  return scanner.finish(path);
}

struct SessionScanFollower::State {
  FileScanner scanner;  // of the complete lines before `mark.consumed`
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
  std::optional<FileScanner> with_partial;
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
    FileScanner scanner = std::move(state.scanner);
    state.scanner = FileScanner{};
    return scanner.finish(path, &state.usage);
  }
  std::optional<std::string> last = tail.bytes_before(state.mark.consumed);
  state.mark.last_bytes = std::move(last).value_or("");
  if (!last) state.mark.inode = 0;  // unreadable now: start afresh next time
  FileScanner scanner = with_partial ? std::move(*with_partial) : state.scanner;
  return scanner.finish(path, &state.usage);
}

}  // namespace skrivo::state
