// src/parser/queued_prompts.cpp
#include "parser/queued_prompts.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <utility>

#include "parser/sanitize.h"
#include "platform/json.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace {

using platform::find_string_member;

}  // namespace

PromptKey prompt_key(std::string_view text) {
  return std::hash<std::string_view>{}(trim_unicode(text));
}

std::optional<QueuedPrompt> queued_prompt(std::string_view line, UtcTime now) {
  // The type's name is spelled out unless escapes hide it.
  if (line.find("queue-operation") == std::string_view::npos &&
      line.find("\\u") == std::string_view::npos) {
    return std::nullopt;
  }
  if (!is_valid_utf8(line)) return std::nullopt;
  Result<nlohmann::json> value = platform::parse_json(line);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* type = find_string_member(*value, "type");
  const std::string* operation = find_string_member(*value, "operation");
  const std::string* content = find_string_member(*value, "content");
  if (type == nullptr || *type != "queue-operation" || operation == nullptr ||
      *operation != "enqueue" || content == nullptr) {
    return std::nullopt;
  }
  const std::string_view trimmed = trim_unicode(*content);
  // A finished background task is queued for the agent too; it is no prompt.
  if (trimmed.empty() || trimmed.starts_with("<task-notification>")) return std::nullopt;

  QueuedPrompt queued;
  const std::string* stamp = find_string_member(*value, "timestamp");
  const std::optional<UtcTime> time = stamp != nullptr ? parse_timestamp_opt(*stamp) : std::nullopt;
  queued.own_time = time.has_value();
  queued.prompt.timestamp = time.value_or(now);
  queued.prompt.text = render_command_message(*content);
  queued.key = prompt_key(trimmed);
  return queued;
}

std::optional<PromptKey> user_entry_key(const Entry& entry) {
  if (entry.type != "user") return std::nullopt;
  const std::optional<nlohmann::json>& content = entry.message.content;
  if (!content) return std::nullopt;
  if (content->is_string()) {
    // Most user texts are strings; they are looked at where they stand.
    const std::string_view trimmed = trim_unicode(content->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return prompt_key(trimmed);
  }
  const std::string text = content_to_text(content);
  if (trim_unicode(text).empty()) return std::nullopt;
  return prompt_key(text);
}

std::size_t queued_prompt_place(const std::deque<ClassifiedItem>& items, std::size_t at,
                                UtcTime time, bool* open) {
  *open = false;
  at = std::min(at, items.size());
  std::size_t place = at;
  while (place > 0 && at - place < kQueuedPromptReach && time < item_timestamp(items[place - 1])) {
    --place;
  }
  if (place != at) return place;
  while (place < items.size() && place - at < kQueuedPromptReach &&
         item_timestamp(items[place]) < time) {
    ++place;
  }
  *open = place == items.size() && place - at < kQueuedPromptReach;
  return place;
}

void insert_queued_prompts(std::deque<ClassifiedItem>* items, std::vector<std::size_t> places,
                           std::vector<UserPrompt> prompts) {
  if (prompts.empty()) return;
  std::vector<std::size_t> order(prompts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });
  // Items leave the old list from its front as they join the new one, so
  // the list is never held twice.
  std::deque<ClassifiedItem> merged;
  const std::size_t count = items->size();
  std::size_t next = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    while (next < order.size() && places[order[next]] == i) {
      merged.push_back(std::move(prompts[order[next]]));
      ++next;
    }
    if (i < count) {
      merged.push_back(std::move(items->front()));
      items->pop_front();
    }
  }
  *items = std::move(merged);
}

}  // namespace skrivo::parser
