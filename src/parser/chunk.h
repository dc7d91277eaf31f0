// src/parser/chunk.h
//
// Chunks and agent turns. build_chunks cuts a list of classified items into
// the units the conversation shows: one chunk per user prompt, notice and
// summary, and one agent chunk per run of agent activity between them, with
// paired tool calls and results, summaries and categories. Pure functions;
// the items are handed over and taken apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/boxed.h"
#include "parser/classify.h"
#include "parser/short_text.h"
#include "parser/taxonomy.h"
#include "platform/time.h"

namespace skrivo::parser {

enum class ChunkKind : std::uint8_t { User = 0, Ai = 1, System = 2, Compact = 3, Recap = 4 };

enum class ItemType : std::uint8_t {
  Thinking = 0,
  Output = 1,
  ToolCall = 2,
  Subagent = 3,
  TeammateMessage = 4,
  HookEvent = 5,
};

// "Thinking", "Output", "ToolCall", "Subagent", "TeammateMessage", "HookEvent".
std::string_view item_type_name(ItemType type);

// The texts of a row, in the order of their JSON keys.
enum class ItemText : std::uint8_t {
  kId,
  kText,
  kToolName,
  kToolSummary,
  kToolInput,  // pretty JSON, or "" when there was none (display rows only)
  kToolResult,
  kSubagentType,
  kSubagentDesc,
  kTeamMemberName,
  kTeammateId,
  kTeamColor,
  kAgentId,  // display rows only
  kHookEvent,
  kHookName,
  kHookCommand,
  kHookMetadata,    // pretty JSON, or "" (display rows only)
  kToolResultJson,  // pretty JSON, or "" (display rows only)
  kSubagentPrompt,  // display rows only
  kHookSourceAgentName,
  kHookRequestingAgentUuid,
};

// The non-empty texts of a row, each with its field, in field order. A row
// fills three or four of its twenty texts, so only those are held, in one
// block: a short text (an id, a hook's event and name) in its slot, a longer
// one taken over whole, never copied. A row of one short text (the output
// rows of a chat of short turns) holds it in place, without a block. The
// list moves from a chunk row to its display row as it is. A session can
// have a million rows.
class ItemTexts {
 public:
  ItemTexts() = default;
  ItemTexts(const ItemTexts& other);
  ItemTexts(ItemTexts&& other) noexcept;
  ItemTexts& operator=(const ItemTexts& other);
  ItemTexts& operator=(ItemTexts&& other) noexcept;
  ~ItemTexts() { clear(); }

  // The text, or "" when it is empty.
  std::string_view get(ItemText field) const;
  // Sets a text; the empty text removes it.
  void set(ItemText field, std::string text);
  // The text, moved out ("" when it is empty); the field is removed.
  std::string take(ItemText field);
  bool empty() const { return count() == 0; }

 private:
  // A field and its text: up to kSmall bytes in place, else a heap string
  // of its own.
  struct Slot {
    alignas(std::string*) unsigned char bytes[24];
  };
  static constexpr std::size_t kSmall = 22;
  static constexpr unsigned char kLarge = 0xff;
  // The longest text held in place, and the mark of a text held so.
  static constexpr std::size_t kInPlace = 13;
  static constexpr unsigned char kInPlaceMark = 0x80;

  static Slot make_slot(ItemText field, std::string&& text);
  static ItemText field_of(const Slot& slot) { return static_cast<ItemText>(slot.bytes[0]); }
  static std::string* large_of(const Slot& slot);
  static std::string_view text_of(const Slot& slot);
  static void release(Slot& slot);

  std::uint8_t count() const { return held_[15] & ~kInPlaceMark; }
  bool in_place() const { return (held_[15] & kInPlaceMark) != 0; }
  std::string_view text_in_place() const {
    return std::string_view(reinterpret_cast<const char*>(held_ + 2), held_[1]);
  }
  void place(ItemText field, std::string_view text);
  // The block of count() slots, in field order.
  Slot* block() const;
  void set_block(Slot* block, std::size_t count);
  // A text held in place moves to a block of one slot, which the block's
  // operations work on, and back when the list is one short text again.
  void to_block();
  void to_place();
  // The block with the slot at `at` removed (`added` null), or with *added
  // put in at `at`.
  void rebuild(std::size_t at, const Slot* added);
  void clear();

  // Bytes 0-14: the block's address, or the text in place (its field, its
  // size and its bytes); byte 15: the count, marked for a text in place.
  alignas(Slot*) unsigned char held_[16] = {};
};

// The texts every row, chunk or display, is read by, for a `Row` that has
// get(ItemText).
template <class Row>
class RowTexts {
 public:
  std::string_view text() const { return get(ItemText::kText); }
  std::string_view tool_name() const { return get(ItemText::kToolName); }
  std::string_view tool_summary() const { return get(ItemText::kToolSummary); }
  std::string_view tool_result() const { return get(ItemText::kToolResult); }
  std::string_view subagent_type() const { return get(ItemText::kSubagentType); }
  std::string_view subagent_desc() const { return get(ItemText::kSubagentDesc); }
  std::string_view team_member_name() const { return get(ItemText::kTeamMemberName); }
  std::string_view teammate_id() const { return get(ItemText::kTeammateId); }
  std::string_view team_color() const { return get(ItemText::kTeamColor); }
  std::string_view hook_event() const { return get(ItemText::kHookEvent); }
  std::string_view hook_name() const { return get(ItemText::kHookName); }
  std::string_view hook_command() const { return get(ItemText::kHookCommand); }
  std::string_view hook_source_agent_name() const { return get(ItemText::kHookSourceAgentName); }
  std::string_view hook_requesting_agent_uuid() const {
    return get(ItemText::kHookRequestingAgentUuid);
  }

 private:
  std::string_view get(ItemText field) const { return static_cast<const Row&>(*this).get(field); }
};

// The JSON values of a row, held apart (only calls and some hooks have one).
enum class ItemPayload : std::uint8_t { kToolInput, kHookMetadata, kToolResultJson };

// One row of an agent turn. Texts and payloads a row's kind does not use
// are empty and cost nothing: a session can have a million rows.
class ChunkItem : public RowTexts<ChunkItem> {
 public:
  ItemType item_type = ItemType::Thinking;
  ToolCategory tool_category = ToolCategory::Other;
  bool tool_error = false;
  bool is_orphan = false;
  bool is_deferred = false;
  std::int64_t duration_ms = 0;
  std::uint64_t token_count = 0;
  ItemTexts texts;

  std::string_view get(ItemText field) const { return texts.get(field); }
  void set(ItemText field, std::string text) { texts.set(field, std::move(text)); }

  std::string_view id() const { return get(ItemText::kId); }  // tool-use id (ToolCall, Subagent)

  // The value, or an absent one.
  const std::optional<nlohmann::json>& payload(ItemPayload which) const;
  // Sets a value; an absent one removes it.
  void set_payload(ItemPayload which, std::optional<nlohmann::json> value);

  const std::optional<nlohmann::json>& tool_input() const {
    return payload(ItemPayload::kToolInput);
  }
  const std::optional<nlohmann::json>& hook_metadata() const {
    return payload(ItemPayload::kHookMetadata);
  }
  const std::optional<nlohmann::json>& tool_result_json() const {
    return payload(ItemPayload::kToolResultJson);
  }

 private:
  struct Payloads {
    std::optional<nlohmann::json> values[3];
  };
  Boxed<Payloads> payloads_;  // empty when no value is present
};

// What only an agent turn has beside its rows.
struct AgentTurn {
  ShortText model;
  std::string text;                   // output texts joined by '\n'
  std::vector<ToolUseRef> tool_uses;
  ShortText stop_reason;
  std::uint64_t thinking_count = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t duration_ms = 0;  // first message to last
};

// One chunk. The turn's figures and texts are held only by agent chunks (a
// chunk without them reads as zeros and empty texts): a session can have a
// million chunks, most of them prompts.
struct Chunk {
  std::string text;              // User: the prompt; System, Compact, Recap: its text
  std::vector<ChunkItem> items;  // Ai
  UtcTime timestamp;             // when the chunk began
  bool is_error = false;         // System
  ChunkKind kind = ChunkKind::User;

  // The turn's part; a shared empty one when there is none.
  const AgentTurn& turn() const;
  // The turn's part to fill, made on first use.
  AgentTurn& edit_turn();
  bool has_turn() const { return static_cast<bool>(turn_); }

 private:
  Boxed<AgentTurn> turn_;
};

// Every text and list empty, counters 0, timestamp now, kind User.
Chunk new_chunk();

// The chunks of the items, taking the items apart: their texts and payloads
// move into the chunks instead of being copied. The items are left valid but
// unspecified. A run of agent activity ended by a user prompt marks its
// unanswered calls as orphaned, any other run as deferred.
std::vector<Chunk> build_chunks(std::vector<ClassifiedItem>&& items);

// The chunks of the first `count` items of `items` (all of them when there
// are fewer), taking those items off the list as they become chunks and
// rows: a long list is never held twice. The chunks are those build_chunks
// gives for the same items.
std::vector<Chunk> build_chunks_from_front(std::deque<ClassifiedItem>* items, std::size_t count);

}  // namespace skrivo::parser
