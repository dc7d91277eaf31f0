// src/parser/chunk.cpp
#include "parser/chunk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "parser/summary.h"
#include "util/saturating.h"
#include "platform/json.h"

namespace skrivo::parser {

namespace {

// A call's duration is measured from the message that made it; the item is
// found again by position, since items are only ever appended.
struct PendingCall {
  std::size_t position = 0;
  UtcTime called_at;
};

// Calls longer than a minute that run beside a subagent are almost always
// waiting on that subagent; showing their wall time would double-count it.
constexpr std::int64_t kLongCallMs = 60000;

std::string member_text(const nlohmann::json& object, const char* key) {
  return std::string(platform::string_member(object, key));
}

ChunkItem make_call_item(BlockDetails& block) {
  ChunkItem item;
  const std::string& name = block.name;
  // Set in field order, so that each text is appended to the row's list.
  item.set(ItemText::kId, std::move(block.id));
  if (name == "Task" || name == "Agent") {
    item.item_type = ItemType::Subagent;
    item.set(ItemText::kToolName, name);
    item.set(ItemText::kToolSummary, summarize_tool_call(name, block.input));
    if (block.input && block.input->is_object()) {
      const nlohmann::json& input = *block.input;
      item.set(ItemText::kSubagentType, member_text(input, "subagent_type"));
      std::string desc = member_text(input, "description");
      if (desc.empty()) {
        const auto prompt = input.find("prompt");
        if (prompt != input.end() && prompt->is_string()) {
          desc = truncate_line(prompt->get_ref<const std::string&>(), 80);
        }
      }
      item.set(ItemText::kSubagentDesc, std::move(desc));
      item.set(ItemText::kTeamMemberName, member_text(input, "name"));
    }
  } else {
    item.item_type = ItemType::ToolCall;
    item.set(ItemText::kToolName, tool_label(name));
    item.set(ItemText::kToolSummary, summarize_tool_call(name, block.input));
  }
  item.tool_category = categorize_tool(name);
  item.set_payload(ItemPayload::kToolInput, std::move(block.input));
  return item;
}

ChunkItem text_row(ItemType type, std::string text) {
  ChunkItem row;
  row.item_type = type;
  row.set(ItemText::kText, std::move(text));
  return row;
}

// A text taken out of an item for its row: a string moves, a short text is
// copied.
std::string take_text(std::string& text) { return std::move(text); }
std::string take_text(const ShortText& text) { return std::string(text.view()); }

// The row of a teammate message, from a TeammateMessage item or a "teammate"
// block.
ChunkItem teammate_row(std::string text, const ShortText& teammate_id, const ShortText& color) {
  ChunkItem row;
  row.item_type = ItemType::TeammateMessage;
  row.set(ItemText::kText, std::move(text));
  row.set(ItemText::kTeammateId, take_text(teammate_id));
  row.set(ItemText::kTeamColor, take_text(color));
  return row;
}

ChunkItem hook_row(std::string event, std::string name, std::string command,
                   std::optional<nlohmann::json> metadata, std::string source_agent_name,
                   std::string requesting_agent_uuid) {
  ChunkItem row;
  row.item_type = ItemType::HookEvent;
  row.set(ItemText::kHookEvent, std::move(event));
  row.set(ItemText::kHookName, std::move(name));
  row.set(ItemText::kHookCommand, std::move(command));
  row.set(ItemText::kHookSourceAgentName, std::move(source_agent_name));
  row.set(ItemText::kHookRequestingAgentUuid, std::move(requesting_agent_uuid));
  row.set_payload(ItemPayload::kHookMetadata, std::move(metadata));
  return row;
}

// A teammate message or hook event joins the agent's run as a row of the
// turn, taking no model, stop reason or usage. It makes the same row as a
// "teammate" or "hook_event" block of a tool-result message would.
ChunkItem hook_row(HookEvent& item) {
  HookOrigin* origin = item.origin.get();
  if (origin == nullptr) {
    return hook_row(take_text(item.hook_event), take_text(item.hook_name),
                    std::move(item.hook_command), std::nullopt, "", "");
  }
  return hook_row(take_text(item.hook_event), take_text(item.hook_name),
                  std::move(item.hook_command), std::move(origin->metadata),
                  std::move(origin->source_agent_name), std::move(origin->requesting_agent_uuid));
}

// The row of a teammate message or hook event in a run; agent messages make
// their rows through take_in.
void add_joined_row(ClassifiedItem* item, std::vector<ChunkItem>* rows) {
  std::visit(
      [&](auto& v) {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TeammateMessage>) {
          rows->push_back(teammate_row(std::move(v.text), v.teammate_id, v.color));
        } else if constexpr (std::is_same_v<T, HookEvent>) {
          rows->push_back(hook_row(v));
        }
      },
      *item);
}

// Once a taken-over message's blocks have become rows, what is left of them
// is freed at once, so that the messages and the rows of a long turn are not
// both held whole.
void release_blocks(AgentMessage& message) { std::vector<ContentBlock>().swap(message.blocks); }

std::int64_t usage_sum(const AgentMessage& message) {
  std::int64_t sum = sat_add(message.input_tokens, message.output_tokens);
  sum = sat_add(sum, message.cache_read_tokens);
  return sat_add(sum, message.cache_creation_tokens);
}

}  // namespace

std::string_view item_type_name(ItemType type) {
  switch (type) {
    case ItemType::Thinking:
      return "Thinking";
    case ItemType::Output:
      return "Output";
    case ItemType::ToolCall:
      return "ToolCall";
    case ItemType::Subagent:
      return "Subagent";
    case ItemType::TeammateMessage:
      return "TeammateMessage";
    case ItemType::HookEvent:
      return "HookEvent";
  }
  return "Thinking";
}

// --- ItemTexts ---

ItemTexts::Slot ItemTexts::make_slot(ItemText field, std::string&& text) {
  Slot slot{};
  slot.bytes[0] = static_cast<unsigned char>(field);
  if (text.size() <= kSmall) {
    slot.bytes[1] = static_cast<unsigned char>(text.size());
    std::memcpy(slot.bytes + 2, text.data(), text.size());
  } else {
    slot.bytes[1] = kLarge;
    std::string* large = new std::string(std::move(text));
    std::memcpy(slot.bytes + 8, &large, sizeof large);
  }
  return slot;
}

std::string* ItemTexts::large_of(const Slot& slot) {
  std::string* large = nullptr;
  std::memcpy(&large, slot.bytes + 8, sizeof large);
  return large;
}

std::string_view ItemTexts::text_of(const Slot& slot) {
  if (slot.bytes[1] == kLarge) return *large_of(slot);
  return std::string_view(reinterpret_cast<const char*>(slot.bytes + 2), slot.bytes[1]);
}

void ItemTexts::release(Slot& slot) {
  if (slot.bytes[1] == kLarge) delete large_of(slot);
}

ItemTexts::Slot* ItemTexts::block() const {
  Slot* slots = nullptr;
  std::memcpy(&slots, held_, sizeof slots);
  return slots;
}

void ItemTexts::set_block(Slot* slots, std::size_t count) {
  std::memset(held_, 0, sizeof held_);
  std::memcpy(held_, &slots, sizeof slots);
  held_[15] = static_cast<unsigned char>(count);
}

void ItemTexts::place(ItemText field, std::string_view text) {
  std::memset(held_, 0, sizeof held_);
  held_[0] = static_cast<unsigned char>(field);
  held_[1] = static_cast<unsigned char>(text.size());
  std::memcpy(held_ + 2, text.data(), text.size());
  held_[15] = 1 | kInPlaceMark;
}

void ItemTexts::to_block() {
  if (!in_place()) return;
  const ItemText field = static_cast<ItemText>(held_[0]);
  Slot* slots = new Slot[1];
  slots[0] = make_slot(field, std::string(text_in_place()));
  set_block(slots, 1);
}

void ItemTexts::to_place() {
  if (in_place() || count() != 1) return;
  Slot* slots = block();
  const unsigned char size = slots[0].bytes[1];
  if (size == kLarge || size > kInPlace) return;
  const ItemText field = field_of(slots[0]);
  const std::string text(text_of(slots[0]));
  delete[] slots;
  place(field, text);
}

void ItemTexts::clear() {
  if (!in_place()) {
    Slot* slots = block();
    for (std::uint8_t i = 0; i < count(); ++i) release(slots[i]);
    delete[] slots;
  }
  std::memset(held_, 0, sizeof held_);
}

ItemTexts::ItemTexts(const ItemTexts& other) {
  if (other.in_place() || other.empty()) {
    std::memcpy(held_, other.held_, sizeof held_);
    return;
  }
  const Slot* from = other.block();
  // The count grows with the copies, so that a copy that throws leaves a
  // list the destructor frees.
  set_block(new Slot[other.count()], 0);
  Slot* slots = block();
  for (std::uint8_t i = 0; i < other.count(); ++i) {
    const Slot& slot = from[i];
    slots[i] = slot.bytes[1] == kLarge ? make_slot(field_of(slot), std::string(*large_of(slot)))
                                       : slot;
    held_[15] = static_cast<unsigned char>(i + 1);
  }
}

ItemTexts::ItemTexts(ItemTexts&& other) noexcept {
  std::memcpy(held_, other.held_, sizeof held_);
  std::memset(other.held_, 0, sizeof other.held_);
}

ItemTexts& ItemTexts::operator=(const ItemTexts& other) {
  if (this != &other) *this = ItemTexts(other);
  return *this;
}

ItemTexts& ItemTexts::operator=(ItemTexts&& other) noexcept {
  if (this != &other) {
    clear();
    std::memcpy(held_, other.held_, sizeof held_);
    std::memset(other.held_, 0, sizeof other.held_);
  }
  return *this;
}

void ItemTexts::rebuild(std::size_t at, const Slot* added) {
  // Slots hold their heap strings by address, so they move as bytes.
  const std::size_t held = count();
  const std::size_t count = added != nullptr ? held + 1u : held - 1u;
  Slot* const old = block();
  Slot* slots = count > 0 ? new Slot[count] : nullptr;
  const std::size_t after = added != nullptr ? held - at : held - at - 1;
  if (at > 0) std::memcpy(slots, old, at * sizeof(Slot));
  if (added != nullptr) slots[at] = *added;
  const std::size_t skip = added != nullptr ? 0 : 1;
  if (after > 0) std::memcpy(slots + count - after, old + at + skip, after * sizeof(Slot));
  delete[] old;
  set_block(slots, count);
}

std::string_view ItemTexts::get(ItemText field) const {
  if (in_place()) {
    return static_cast<ItemText>(held_[0]) == field ? text_in_place() : std::string_view();
  }
  const Slot* slots = block();
  for (std::uint8_t i = 0; i < count(); ++i) {
    if (field_of(slots[i]) == field) return text_of(slots[i]);
  }
  return {};
}

void ItemTexts::set(ItemText field, std::string text) {
  if (empty() || (in_place() && static_cast<ItemText>(held_[0]) == field)) {
    if (text.empty()) {
      clear();
      return;
    }
    if (text.size() <= kInPlace) {
      place(field, text);
      return;
    }
  }
  if (in_place() && text.empty()) return;  // another field, which is not there
  to_block();
  Slot* slots = block();
  std::size_t at = 0;
  while (at < count() && field_of(slots[at]) < field) ++at;
  if (at < count() && field_of(slots[at]) == field) {
    release(slots[at]);
    if (text.empty()) {
      rebuild(at, nullptr);
    } else {
      slots[at] = make_slot(field, std::move(text));
    }
  } else if (!text.empty()) {
    const Slot added = make_slot(field, std::move(text));
    rebuild(at, &added);
  }
  to_place();
}

std::string ItemTexts::take(ItemText field) {
  if (in_place()) {
    if (static_cast<ItemText>(held_[0]) != field) return {};
    std::string text(text_in_place());
    clear();
    return text;
  }
  Slot* slots = block();
  for (std::uint8_t i = 0; i < count(); ++i) {
    Slot& slot = slots[i];
    if (field_of(slot) != field) continue;
    std::string text;
    if (slot.bytes[1] == kLarge) {
      std::string* large = large_of(slot);
      text = std::move(*large);
      delete large;
    } else {
      text = std::string(text_of(slot));
    }
    rebuild(i, nullptr);
    to_place();
    return text;
  }
  return {};
}

// --- ChunkItem ---

const std::optional<nlohmann::json>& ChunkItem::payload(ItemPayload which) const {
  static const std::optional<nlohmann::json> kAbsent;
  return payloads_ ? payloads_->values[static_cast<std::size_t>(which)] : kAbsent;
}

void ChunkItem::set_payload(ItemPayload which, std::optional<nlohmann::json> value) {
  if (!value && !payloads_) return;
  if (!payloads_) payloads_ = Payloads{};
  payloads_->values[static_cast<std::size_t>(which)] = std::move(value);
  for (const std::optional<nlohmann::json>& held : payloads_->values) {
    if (held) return;
  }
  payloads_.reset();
}

const AgentTurn& Chunk::turn() const {
  static const AgentTurn kNone;
  return turn_ ? *turn_ : kNone;
}

AgentTurn& Chunk::edit_turn() {
  if (!turn_) turn_ = AgentTurn{};
  return *turn_;
}

Chunk new_chunk() {
  Chunk chunk;
  chunk.timestamp = utc_now();
  return chunk;
}

namespace {

// The rows a turn's list is sized for up front, since a turn can hold
// hundreds of thousands of rows: the blocks that always make a row (a tool
// result makes one only when its call is not in this turn).
std::size_t expected_rows(std::span<ClassifiedItem*> run) {
  std::size_t rows = 0;
  for (const ClassifiedItem* item : run) {
    const AgentMessage* found = agent_message_of(*item);
    if (found == nullptr) {
      ++rows;
      continue;
    }
    const AgentMessage& message = *found;
    for (const ContentBlock& block : message.blocks) {
      const std::string_view type = block.block_type;
      rows += message.is_tool_result ? (type == "teammate" || type == "hook_event")
                                     : (type == "text" || type == "tool_use" ||
                                        (type == "thinking" && !block.text.empty()));
    }
  }
  return rows;
}

// An agent turn while its entries are taken in: its chunk, and the calls in
// it not answered yet, by id.
struct Turn {
  Chunk chunk;
  std::unordered_map<std::string, PendingCall> pending;
  bool has_text = false;
};

// The text, thinking count and calls a message adds to the turn.
void note_message(AgentMessage& message, Turn* turn) {
  AgentTurn& chunk = turn->chunk.edit_turn();
  if (!message.text.empty()) {
    if (turn->has_text) chunk.text += '\n';
    chunk.text += message.text;
    turn->has_text = true;
  }
  chunk.thinking_count += message.thinking_count;
  chunk.tool_uses.insert(chunk.tool_uses.end(), std::make_move_iterator(message.tool_uses.begin()),
                         std::make_move_iterator(message.tool_uses.end()));
}

// The rows of a tool-result message: each result goes to the row of the call
// it answers.
void pair_calls(AgentMessage& message, Turn* turn) {
  std::vector<ChunkItem>& items = turn->chunk.items;
  for (ContentBlock& block : message.blocks) {
    if (block.block_type == "teammate") {
      const BlockDetails& teammate = block.details();
      items.push_back(teammate_row(std::move(block.text), teammate.teammate_id, teammate.color));
    } else if (block.block_type == "hook_event") {
      BlockDetails& hook = block.edit_details();
      HookOrigin origin = hook.hook ? std::move(*hook.hook) : HookOrigin{};
      items.push_back(hook_row(std::move(hook.id), std::move(hook.name), std::move(block.text),
                               std::move(origin.metadata), std::move(origin.source_agent_name),
                               std::move(origin.requesting_agent_uuid)));
    } else if (block.block_type == "tool_result") {
      BlockDetails& result = block.edit_details();
      const auto it = turn->pending.find(result.id);
      if (it == turn->pending.end()) {
        // The call is in an earlier turn, or this is a second answer to
        // it: the text still belongs where it stands.
        items.push_back(text_row(ItemType::Output, std::move(result.result)));
        continue;
      }
      ChunkItem& call = items[it->second.position];
      call.set(ItemText::kToolResult, std::move(result.result));
      call.set_payload(ItemPayload::kToolResultJson, std::move(result.result_json));
      call.tool_error = result.is_error;
      call.duration_ms = millis_between(it->second.called_at, message.timestamp);
      turn->pending.erase(it);
    }
  }
}

// The rows of one of the agent's own messages: its texts, thoughts and calls.
void add_agent_rows(AgentMessage& message, Turn* turn) {
  std::vector<ChunkItem>& items = turn->chunk.items;
  AgentTurn& chunk = turn->chunk.edit_turn();
  if (chunk.model.empty() && !message.model.empty()) chunk.model = message.model;
  if (!message.stop_reason.empty()) chunk.stop_reason = message.stop_reason;
  for (ContentBlock& block : message.blocks) {
    if (block.block_type == "text") {
      items.push_back(text_row(ItemType::Output, std::move(block.text)));
    } else if (block.block_type == "thinking") {
      if (block.text.empty()) continue;
      items.push_back(text_row(ItemType::Thinking, std::move(block.text)));
    } else if (block.block_type == "tool_use") {
      items.push_back(make_call_item(block.edit_details()));
      // The block's id may have moved into the row.
      turn->pending.insert_or_assign(std::string(items.back().id()),
                                     PendingCall{items.size() - 1, message.timestamp});
    }
  }
}

// What the turn takes from one item of the run.
void take_in(ClassifiedItem* item, Turn* turn) {
  AgentMessage* found = agent_message_of(*item);
  if (found == nullptr) {
    add_joined_row(item, &turn->chunk.items);
    return;
  }
  note_message(*found, turn);
  if (found->is_tool_result) {
    pair_calls(*found, turn);
  } else {
    add_agent_rows(*found, turn);
  }
  release_blocks(*found);
}

// The usage an assistant message reports already covers the whole context,
// so the turn's usage is its last non-empty report, not a sum.
void note_usage(const AgentMessage* message, AgentTurn* chunk) {
  if (message == nullptr || message->is_tool_result || usage_sum(*message) <= 0) return;
  chunk->input_tokens = message->input_tokens;
  chunk->output_tokens = message->output_tokens;
  chunk->cache_read_tokens = message->cache_read_tokens;
  chunk->cache_creation_tokens = message->cache_creation_tokens;
}

// Calls left unanswered: orphaned when a prompt ended the turn, else deferred.
void close_unanswered(Turn* turn, bool ended_by_prompt) {
  for (const auto& [id, call] : turn->pending) {
    if (ended_by_prompt) {
      turn->chunk.items[call.position].is_orphan = true;
    } else {
      turn->chunk.items[call.position].is_deferred = true;
    }
  }
}

// Beside a subagent that took any time, long calls lose their durations.
void drop_long_durations(std::vector<ChunkItem>* items) {
  bool has_subagent = false;
  std::int64_t longest_subagent = std::numeric_limits<std::int64_t>::min();
  for (const ChunkItem& item : *items) {
    if (item.item_type != ItemType::Subagent) continue;
    has_subagent = true;
    longest_subagent = std::max(longest_subagent, item.duration_ms);
  }
  if (has_subagent && longest_subagent != 0) {
    for (ChunkItem& item : *items) {
      if (item.item_type == ItemType::Subagent || item.item_type == ItemType::TeammateMessage) {
        continue;
      }
      if (item.duration_ms > kLongCallMs) item.duration_ms = 0;
    }
  }
}

// The agent turn of a non-empty run: pointers to the items of a list being
// cut into chunks (agent messages, teammate messages and hook events), read
// where they stand, their texts and payloads moved out. `done(item)` is
// called once the turn has taken what it needs of an item, in order; the item
// is not read again.
template <class Done>
Chunk ai_chunk(std::span<ClassifiedItem*> run, bool ended_by_prompt, Done done) {
  Turn turn;
  turn.chunk = new_chunk();
  turn.chunk.kind = ChunkKind::Ai;
  turn.chunk.items.reserve(expected_rows(run));
  turn.chunk.timestamp = item_timestamp(*run.front());
  turn.chunk.edit_turn().duration_ms =
      millis_between(turn.chunk.timestamp, item_timestamp(*run.back()));
  for (ClassifiedItem* item : run) {
    take_in(item, &turn);
    note_usage(agent_message_of(*item), &turn.chunk.edit_turn());
    done(*item);
  }
  close_unanswered(&turn, ended_by_prompt);
  drop_long_durations(&turn.chunk.items);
  return std::move(turn.chunk);
}

// The chunks of `count` items, `at(k)` giving the k-th; their texts and
// payloads are moved out. `done(item)` is called for each item, in order, once
// its chunk or row has taken what it needs of it; the item is not read again.
template <class At, class Done>
std::vector<Chunk> chunks_of(std::size_t count, At at, Done done) {
  std::vector<Chunk> chunks;
  // The run points at its items where they stand; the turn builder reads
  // them there (or takes them apart), so a long run of hook items is not
  // copied into messages first.
  std::vector<ClassifiedItem*> run;
  const auto flush = [&](bool ended_by_prompt) {
    if (run.empty()) return;
    chunks.push_back(ai_chunk(std::span<ClassifiedItem*>(run), ended_by_prompt, done));
    run.clear();
  };

  for (std::size_t k = 0; k < count; ++k) {
    ClassifiedItem& item = at(k);
    bool in_run = false;
    std::visit(
        [&](auto& v) {
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, UserPrompt>) {
            flush(true);
            Chunk chunk = new_chunk();
            chunk.kind = ChunkKind::User;
            chunk.text = std::move(v.text);
            chunk.timestamp = v.timestamp;
            chunks.push_back(std::move(chunk));
          } else if constexpr (std::is_same_v<T, Boxed<AgentMessage>> ||
                               std::is_same_v<T, TeammateMessage> || std::is_same_v<T, HookEvent>) {
            run.push_back(&item);
            in_run = true;
          } else if constexpr (std::is_same_v<T, Notice>) {
            flush(false);
            Chunk chunk = new_chunk();
            chunk.kind = ChunkKind::System;
            chunk.text = std::move(v.text);
            chunk.timestamp = v.timestamp;
            chunk.is_error = v.is_error;
            chunks.push_back(std::move(chunk));
          } else {
            static_assert(std::is_same_v<T, Summary>);
            flush(false);
            Chunk chunk = new_chunk();
            chunk.kind = v.is_recap ? ChunkKind::Recap : ChunkKind::Compact;
            chunk.text = std::move(v.text);
            chunk.timestamp = v.timestamp;
            chunks.push_back(std::move(chunk));
          }
        },
        item);
    if (!in_run) done(item);
  }
  flush(false);
  return chunks;
}

}  // namespace

std::vector<Chunk> build_chunks(std::vector<ClassifiedItem>&& items) {
  return chunks_of(
      items.size(), [&](std::size_t k) -> ClassifiedItem& { return items[k]; },
      [](ClassifiedItem&) {});
}

std::vector<Chunk> build_chunks_from_front(std::deque<ClassifiedItem>* items, std::size_t count) {
  count = std::min(count, items->size());
  // Items are done with in order, so the one done with is the front one,
  // or follows fronts done with before it (a run's items wait for its end).
  std::size_t taken = 0;
  const auto done = [&](ClassifiedItem& item) {
    while (taken < count) {
      const bool last = &items->front() == &item;
      items->pop_front();
      ++taken;
      if (last) break;
    }
  };
  // The k-th of the items is where the taking has moved it.
  return chunks_of(
      count, [&](std::size_t k) -> ClassifiedItem& { return (*items)[k - taken]; }, done);
}

}  // namespace skrivo::parser
