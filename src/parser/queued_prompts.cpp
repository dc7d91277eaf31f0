// src/parser/queued_prompts.cpp
#include "parser/queued_prompts.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "parser/sanitize.h"
#include "platform/json.h"
#include "util/utf8.h"

namespace skrivo::parser {
namespace {

using platform::find_string_member;

}  // namespace

PromptKey prompt_key(std::string_view text) {
  // Texts that differ only in white space at their ends share a key; std::hash values are only
  // required to be stable within one run of the program.
  return std::hash<std::string_view>{}(trim_unicode(text));
}

std::optional<QueueLine> queue_line(std::string_view line, UtcTime now) {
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
  if (type == nullptr || *type != "queue-operation" || operation == nullptr) return std::nullopt;
  QueueLine queue;
  if (*operation == "remove") {
    queue.op = QueueLine::Op::kRemove;
    return queue;
  }
  if (*operation != "enqueue") return std::nullopt;
  const std::string* content = find_string_member(*value, "content");
  // Missing content counts as empty. Such an enqueue, like a notification, returns a QueueLine
  // without a prompt, yet it still takes a queue slot, which keeps later removes paired with the
  // right prompts.
  const std::string_view trimmed = content != nullptr ? trim_unicode(*content) : "";
  // A finished background task is queued for the agent too; it is no prompt.
  if (trimmed.empty() || trimmed.starts_with("<task-notification>")) return queue;

  QueuedPrompt& queued = queue.prompt.emplace();
  const std::string* stamp = find_string_member(*value, "timestamp");
  // Without a readable timestamp the prompt takes `now`, and own_time records that it did.
  const std::optional<UtcTime> time = stamp != nullptr ? parse_timestamp_opt(*stamp) : std::nullopt;
  queued.own_time = time.has_value();
  queued.prompt.timestamp = time.value_or(now);
  // The key is taken from the display text, which render_command_message returns trimmed. That is
  // the same form shown_prompt_key reads from a UserPrompt item.
  queued.prompt.text = render_command_message(*content);
  queued.key = prompt_key(queued.prompt.text);
  return queue;
}

std::optional<PromptKey> shown_prompt_key(const ClassifiedItem& item) {
  const UserPrompt* prompt = std::get_if<UserPrompt>(&item);
  if (prompt == nullptr) return std::nullopt;
  const std::string_view trimmed = trim_unicode(prompt->text);
  if (trimmed.empty()) return std::nullopt;
  return prompt_key(trimmed);
}

// Example: enqueue A, enqueue a notification, enqueue B gives slots [0, nothing, 1]. Three removes
// then mark A, pop the notification's slot without marking anything, and mark B. The reader sets
// entries_before on the line, so it is copied to the prompt before the move.
void take_queue_line(QueueLine line, std::vector<QueuedPrompt>* prompts, QueueSlots* slots) {
  if (line.op == QueueLine::Op::kEnqueue) {
    std::optional<std::size_t> slot;
    if (line.prompt) {
      line.prompt->entries_before = line.entries_before;
      slot = prompts->size();
      prompts->push_back(std::move(*line.prompt));
    }
    slots->push_back(slot);
    return;
  }
  if (slots->empty()) return;
  const std::optional<std::size_t> front = slots->front();
  slots->pop_front();
  if (front) (*prompts)[*front].removed_before = line.entries_before;
}

// Comparisons are strict, so items of the same instant never move the prompt. Example: at 10, with
// items 7 to 9 later than `time` and item 6 not, gives 7, and the forward walk is skipped. With 12
// items where items 10 and 11 are earlier, it ends at 12 after 2 steps, within the reach of 64, so
// *open is set.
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

// The map's keys are views of id strings inside `items`, which must stay unchanged while this
// runs; unanswered ids are copied into strings. A result whose id has no open call is ignored, and
// each result closes at most one call.
CallSpans::CallSpans(const std::deque<ClassifiedItem>& items) {
  // The calls not answered yet, by id, with their places; a second call
  // with the same id takes the id over, as the turn builder pairs them.
  std::unordered_map<std::string_view, std::size_t> open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const AgentMessage* message = agent_message_of(items[i]);
    if (message == nullptr) continue;
    for (const ContentBlock& block : message->blocks) {
      const std::string& id = block.details().id;
      if (id.empty()) continue;
      if (!message->is_tool_result && block.block_type == "tool_use") {
        open.insert_or_assign(id, i);
      } else if (message->is_tool_result && block.block_type == "tool_result") {
        if (const auto call = open.find(id); call != open.end()) {
          spans_.emplace_back(call->second, i);
          open.erase(call);
        }
      }
    }
  }
  // Sorted by call, reach_ is a running maximum of results. Example: spans (2,5), (3,4), (7,9)
  // give reach 5, 5, 9.
  std::sort(spans_.begin(), spans_.end());
  reach_.reserve(spans_.size());
  std::size_t latest = 0;
  for (const auto& [call, result] : spans_) {
    latest = std::max(latest, result);
    reach_.push_back(latest);
  }
  unanswered_.reserve(open.size());
  for (const auto& [id, call] : open) unanswered_.emplace_back(call, std::string(id));
  std::sort(unanswered_.begin(), unanswered_.end());
}

// A span (c, r) holds places c+1 to r. With the spans above, place 4 sees reach 5 and jumps to 6,
// where the reach is still 5, so 6 is returned. Place 8 sees reach 9 and returns 10. The loop
// repeats because a jump can land inside a span that starts after the old place.
std::size_t CallSpans::after_open_calls(std::size_t place) const {
  for (;;) {
    // The spans whose call comes before the place: a place stands inside
    // one exactly when the latest of their results is at or after it.
    const auto end = std::lower_bound(spans_.begin(), spans_.end(),
                                      std::pair<std::size_t, std::size_t>{place, 0});
    if (end == spans_.begin()) return place;
    const std::size_t latest = reach_[static_cast<std::size_t>(end - spans_.begin()) - 1];
    if (latest < place) return place;
    place = latest + 1;
  }
}

std::vector<std::string> CallSpans::unanswered_before(std::size_t place) const {
  std::vector<std::string> ids;
  // Because unanswered_ is sorted by call, the walk stops at the first call at or after `place`.
  for (const auto& [call, id] : unanswered_) {
    if (call >= place) break;
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::optional<UtcTime>> latest_times_before(const std::deque<ClassifiedItem>& items,
                                                        const std::vector<std::size_t>& places) {
  std::vector<std::optional<UtcTime>> latest;
  latest.reserve(places.size());
  std::optional<UtcTime> so_far;
  std::size_t next = 0;
  // Because the places are sorted, one pass over the items serves them all, with `next` carrying
  // over between places. Example: item times 5, 3, 8 and places 0, 2, 3 give nothing, 5, 8.
  for (const std::size_t place : places) {
    for (; next < place && next < items.size(); ++next) {
      const UtcTime time = item_timestamp(items[next]);
      if (!so_far || *so_far < time) so_far = time;
    }
    latest.push_back(so_far);
  }
  return latest;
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
  // The loop runs up to and including `count`, so a place equal to the list's size appends at the
  // end. Example: items a, b with places 1, 0, 1 for prompts p, q, r give q, a, p, r, b.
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
