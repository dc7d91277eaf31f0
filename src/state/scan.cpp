// src/state/scan.cpp
#include "state/scan.h"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "parser/ongoing.h"
#include "parser/patterns.h"
#include "parser/sanitize.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/time.h"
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

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string_view string_or_empty(const json& object, std::string_view key) {
  const std::string* value = string_member(object, key);
  return value != nullptr ? std::string_view(*value) : std::string_view();
}

bool true_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<json> optional_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr ? std::optional<json>(*value) : std::nullopt;
}

class Scanner {
 public:
  void add(const json& line);
  SessionScan finish(const std::string& path);

  std::size_t line_number = 0;

 private:
  void count_turn(std::string_view type, const json* message, bool sidechain,
                  bool meta);
  void agent_line(const json& line, const json* message, bool sidechain);
  void user_line(const json& line, const json* message);
  void look_for_first_prompt(const json* message);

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

void Scanner::add(const json& line) {
  const bool forked = member(line, "forkedFrom") != nullptr;
  if (!forked) {
    if (const std::string* stamp = string_member(line, "timestamp")) {
      last_time_ = parser::parse_timestamp_opt(*stamp);
      if (!first_time_) first_time_ = last_time_;
    }
  }
  for (auto [key, kept] : {std::pair{"cwd", &cwd_}, std::pair{"gitBranch", &git_branch_},
                           std::pair{"permissionMode", &permission_mode_}}) {
    if (const std::string* value = string_member(line, key); value != nullptr && !value->empty()) {
      *kept = *value;
    }
  }
  if (forked || string_or_empty(line, "uuid").empty()) return;

  const bool sidechain = true_member(line, "isSidechain");
  const bool meta = true_member(line, "isMeta");
  const std::string_view type = string_or_empty(line, "type");
  const json* message = member(line, "message");
  count_turn(type, message, sidechain, meta);
  if (type == "assistant") agent_line(line, message, sidechain);
  if (type == "user") user_line(line, message);
}

void Scanner::count_turn(std::string_view type, const json* message, bool sidechain,
                         bool meta) {
  const json* content = message != nullptr ? member(*message, "content") : nullptr;
  bool prompt = false;
  if (type == "user" && !sidechain && !meta) {
    const std::string text =
        parser::content_to_text(content != nullptr ? std::optional<json>(*content) : std::nullopt);
    const std::string_view trimmed = trim_unicode(text);
    bool has_prompt_blocks = false;
    if (content != nullptr && content->is_array()) {
      for (const json& block : *content) {
        const std::string_view block_type = string_or_empty(block, "type");
        if (block_type == "image" || block_type == "text") has_prompt_blocks = true;
      }
    } else if (content != nullptr && content->is_string()) {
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
  } else if (awaiting_reply_ && type == "assistant" && !sidechain &&
             (message == nullptr || string_or_empty(*message, "model") != "<synthetic>")) {
    ++turns_;
    awaiting_reply_ = false;
  }
}

void Scanner::agent_line(const json& line, const json* message, bool sidechain) {
  const std::string_view model =
      message != nullptr ? string_or_empty(*message, "model") : std::string_view();
  const bool synthetic = model == "<synthetic>";
  if (!synthetic && message != nullptr && message->is_object() &&
      member(*message, "usage") != nullptr) {
    count_request_usage(requests_, direct_, line, read_request_usage(line, /*estimate=*/true));
  }
  if (sidechain) return;
  if (!model.empty() && !synthetic && model_.empty()) model_ = std::string(model);

  const json* content = message != nullptr ? member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_array()) return;
  for (const json& block : *content) {
    if (!block.is_object()) continue;
    const std::string_view type = string_or_empty(block, "type");
    if (type == "text") {
      if (!trim_unicode(string_or_empty(block, "text")).empty()) end();
    } else if (type == "thinking") {
      if (!trim_unicode(string_or_empty(block, "thinking")).empty()) activity();
    } else if (type == "tool_use") {
      const std::string_view id = string_or_empty(block, "id");
      const std::string_view name = string_or_empty(block, "name");
      if (name == "ExitPlanMode") {
        end();
      } else if (parser::is_shutdown_approval(
                     name, optional_member(block, "input").value_or(json(nullptr)))) {
        approved_shutdowns_.emplace(id);
        end();
      } else {
        pending_calls_.emplace(id);
        activity();
      }
    }
  }
}

void Scanner::user_line(const json& line, const json* message) {
  const bool rejection = string_or_empty(line, "toolUseResult") == "User rejected tool use";
  const json* content = message != nullptr ? member(*message, "content") : nullptr;
  if (content != nullptr && content->is_array()) {
    bool visible_block = false;
    for (const json& block : *content) {
      if (!block.is_object()) continue;
      const std::string_view type = string_or_empty(block, "type");
      if (type == "text") {
        if (string_or_empty(block, "text").starts_with(kInterrupted)) {
          pending_calls_.clear();
          end();
        }
      } else if (type == "tool_result") {
        if (member(block, "tool_use_id") != nullptr) {
          const std::string id(string_or_empty(block, "tool_use_id"));
          pending_calls_.erase(id);
          if (rejection || approved_shutdowns_.contains(id)) {
            end();
          } else {
            activity();
          }
        }
      }
      if (type == "document" || type == "image" || type == "text") visible_block = true;
    }
    if (visible_block) pending_calls_.clear();
  } else if (content != nullptr && content->is_string()) {
    const std::string& text = content->get_ref<const std::string&>();
    if (text.starts_with(kInterrupted)) {
      pending_calls_.clear();
      end();
    } else if (!trim_unicode(text).empty()) {
      pending_calls_.clear();
    }
  }
  if (!first_prompt_ && line_number <= kFirstPromptLines) look_for_first_prompt(message);
}

void Scanner::look_for_first_prompt(const json* message) {
  const std::string text = parser::content_to_text(
      message != nullptr ? optional_member(*message, "content") : std::nullopt);
  if (text.empty() || parser::is_local_command_output(text) || text.starts_with(kInterrupted)) {
    return;
  }
  if (text.starts_with("<command-name>")) {
    if (!command_fallback_) {
      command_fallback_ =
          "/" + parser::trimmed_match_text(parser::command_name_re(), text).value_or("command");
    }
    return;
  }
  const std::string rendered = parser::render_command_message(text);
  const std::string_view trimmed = trim_unicode(rendered);
  if (!trimmed.empty()) first_prompt_ = std::string(first_chars(trimmed, kFirstPromptChars));
}

SessionScan Scanner::finish(const std::string& path) {
  SessionScan scan;
  scan.first_message = first_prompt_ ? *first_prompt_ : command_fallback_.value_or("");
  for (char& c : scan.first_message) {
    if (c == '\n') c = ' ';
  }
  scan.model = model_;
  scan.cwd = cwd_;
  scan.git_branch = git_branch_;
  scan.permission_mode = permission_mode_.empty() ? "default" : permission_mode_;

  TokenCounts direct = direct_;
  TokenCounts subagents;
  tally_subagent_usage(path, requests_, subagents);
  direct.input_tokens = sat_add(direct.input_tokens, subagents.input_tokens);
  direct.output_tokens = sat_add(direct.output_tokens, subagents.output_tokens);
  direct.cache_read_tokens = sat_add(direct.cache_read_tokens, subagents.cache_read_tokens);
  direct.cache_creation_tokens =
      sat_add(direct.cache_creation_tokens, subagents.cache_creation_tokens);
  UsageTotals totals;
  totals.direct = direct;
  totals.by_request = std::move(requests_);
  const SessionTotals sum = session_totals(totals);
  scan.total_tokens = sum.total_tokens;
  scan.input_tokens = sum.input_tokens;
  scan.output_tokens = sum.output_tokens;
  scan.cache_read_tokens = sum.cache_read_tokens;
  scan.cache_creation_tokens = sum.cache_creation_tokens;
  scan.cost_usd = sum.cost_usd;

  if (first_time_ && last_time_) scan.duration_ms = millis_between(*first_time_, *last_time_);
  scan.turn_count = turns_;
  scan.ongoing = end_ ? after_end_ : (activity_ || !pending_calls_.empty());
  return scan;
}

}  // namespace

SessionScan scan_session_info(const std::string& path) {
  // Only regular files: a pipe or device at this path would block the list.
  Result<platform::File> file = platform::open_for_reading(path, true);
  if (!file) return SessionScan{};

  Scanner scanner;
  platform::LineReader reader(*file);
  std::string text;
  bool complete = false;
  while (reader.next(&text, &complete) == platform::LineReader::Status::kLine) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Result<json> line = platform::parse_json(text);
    if (!line) {
      // Text that is no JSON still counts as a line; bytes that are no text
      // do not.
      if (is_valid_utf8(text)) ++scanner.line_number;
      continue;
    }
    ++scanner.line_number;
    if (line->is_object()) scanner.add(*line);
  }
  return scanner.finish(path);
}

}  // namespace skrivo::state
