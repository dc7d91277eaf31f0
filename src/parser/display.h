// src/parser/display.h
//
// Display messages: the self-contained records the viewer shows, one per
// chunk, with every text taken out of the chunks, JSON payloads as pretty
// text, times as local wall-clock text and the conversation of each subagent
// nested under the item that started it. The records are held compactly (a
// session can have a million of them): texts that are empty are not stored,
// and the figures of agent messages are held only by agent messages. And their compact JSON form,
// written either to a growable string or to a bounded HTTP response body; both writers produce the
// same bytes.
//
// Nothing here fails but the bounded body, which reports "failed to write
// whole buffer" when it is full. Pure functions, safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/chunk.h"
#include "parser/short_text.h"
#include "parser/subagent_records.h"
#include "parser/taxonomy.h"
#include "platform/time.h"
#include "util/result.h"

namespace skrivo::parser {

enum class OutputType : std::uint8_t { Text = 0, ToolResult = 1, ToolCalls = 2 };

// "Text", "ToolResult", "ToolCalls".
std::string_view output_type_name(OutputType type);

struct ToolCallSummary {
  std::string name;
  std::string summary;
};

// How an agent turn ended. Fields its kind does not fill stay empty.
struct LastOutput {
  OutputType output_type = OutputType::Text;  // written as its name
  std::string text;
  std::string tool_name;
  std::string tool_result;
  bool is_error = false;
  std::vector<ToolCallSummary> tool_calls;  // at most 5
};

class DisplayMessage;

// One row of an agent message. Most rows fill three or four of the twenty
// texts, so only the non-empty ones are kept (each taken over whole, never
// copied); the type and category are kept as their enums and written as
// their names. An id made from the row's position ("Output-3") is not
// stored: the row keeps its position instead.
class DisplayItem : public RowTexts<DisplayItem> {
  static constexpr std::uint32_t kNoPosition = 0xffffffffu;
  // First, so that it shares eight bytes with the small fields below: a
  // session can have a million rows.
  std::uint32_t position_ = kNoPosition;

 public:
  ItemType type = ItemType::Thinking;
  ToolCategory category = ToolCategory::Other;
  bool tool_error : 1 = false;
  bool subagent_ongoing : 1 = false;
  bool is_orphan : 1 = false;
  bool is_deferred : 1 = false;
  std::int64_t duration_ms = 0;
  std::uint64_t token_count = 0;
  std::vector<DisplayMessage> subagent_messages;

  // The text, or "" when it is empty. kId gives the stored id only; id()
  // gives the row's id in all cases.
  std::string_view get(ItemText field) const { return texts_.get(field); }
  // Sets a text; the empty text removes it.
  void set(ItemText field, std::string text) { texts_.set(field, std::move(text)); }
  // Takes over a chunk row's texts as they are, in place of this row's.
  void take_texts(ItemTexts&& texts) { texts_ = std::move(texts); }
  const ItemTexts& texts() const { return texts_; }

  // The stored id, else (for a row given a position) "<ItemType>-<position>".
  std::string id() const;
  // The id is "<ItemType>-<position>" from now on.
  void set_position_id(std::uint32_t position);
  // The position of a row whose id is made from it; nothing for a stored id.
  std::optional<std::uint32_t> position_id() const;

  std::string_view item_type() const { return item_type_name(type); }
  std::string_view tool_category() const { return tool_category_name(category); }
  // The texts only display rows have; the others come with RowTexts.
  std::string_view tool_input() const { return get(ItemText::kToolInput); }
  std::string_view agent_id() const { return get(ItemText::kAgentId); }
  std::string_view hook_metadata() const { return get(ItemText::kHookMetadata); }
  std::string_view tool_result_json() const { return get(ItemText::kToolResultJson); }
  std::string_view subagent_prompt() const { return get(ItemText::kSubagentPrompt); }

 private:
  ItemTexts texts_;
};

enum class MessageRole : std::uint8_t { User = 0, Corvin = 1, System = 2, Compact = 3, Recap = 4 };

// "user", "corvin", "system", "compact", "recap".
std::string_view role_name(MessageRole role);

// The figures and rows that only agent messages carry.
struct AgentPart {
  ShortText model;
  std::uint64_t thinking_count = 0;
  std::uint64_t tool_call_count = 0;
  std::uint64_t output_count = 0;
  std::int64_t tokens_raw = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::int64_t context_tokens = 0;
  std::int64_t duration_ms = 0;
  std::vector<DisplayItem> items;
  std::optional<LastOutput> last_output;
  std::uint64_t teammate_spawns = 0;
  std::uint64_t teammate_messages = 0;
  ShortText subagent_label;
};

// One chunk. A user, system, compact or recap message is its role, content
// and time; the agent part is held only when one of its fields was set (a
// message without it reads as zeros, empty texts and no rows). The JSON
// form is the same either way.
class DisplayMessage {
 public:
  DisplayMessage() = default;
  DisplayMessage(const DisplayMessage& other);
  DisplayMessage(DisplayMessage&&) noexcept = default;
  DisplayMessage& operator=(const DisplayMessage& other);
  DisplayMessage& operator=(DisplayMessage&&) noexcept = default;
  ~DisplayMessage();

  MessageRole role = MessageRole::User;
  bool is_error = false;
  ShortText timestamp;  // local wall-clock time
  std::string content;

  std::string_view role_text() const { return role_name(role); }
  // The agent part; a shared empty one when there is none.
  const AgentPart& agent() const;
  // The agent part to fill, made on first use.
  AgentPart& edit_agent();
  bool has_agent_part() const { return agent_ != nullptr; }

  const std::vector<DisplayItem>& items() const { return agent().items; }
  const std::optional<LastOutput>& last_output() const { return agent().last_output; }

 private:
  std::unique_ptr<AgentPart> agent_;
};

inline constexpr const char* SUBAGENT_COLORS[8] = {"blue",   "green", "red",    "yellow",
                                                   "purple", "cyan",  "orange", "pink"};

// How many times one build embeds the conversation of any one subagent
// process. A process linked from several items is expanded under each of them,
// and such links can repeat at every level of nesting, so without a limit a
// crafted session would grow exponentially; with it the records stay within
// a fixed multiple of the transcripts. Links beyond the limit still carry the
// process's id, prompt and ongoing flag, with no nested messages.
inline constexpr std::size_t kMaxExpansionsPerProcess = 4;

// One record per chunk, in chunk order. Subagent processes linked from an
// item (through `index`) are nested under it, except those in `ancestor_ids`
// (the processes whose conversations enclose this one); `now` is the current
// time for the subagents' ongoing flags. The chunks and the index are taken
// over: their texts and payloads move into the records instead of being
// copied (a process expanded more than once is copied for all but its last
// expansion). Both inputs are left empty.
std::vector<DisplayMessage> build_display_messages(std::vector<Chunk>&& chunks,
                                                   SubagentIndex&& index,
                                                   const ToolUseColors& tool_use_colors,
                                                   const StringSet& ancestor_ids, UtcTime now);

// The display label of a model id: "corvin-alpha-1-2-20250101" gives "alpha1.2".
std::string model_label(std::string_view model);

// False only for a text of exactly 8 ASCII digits (a date stamp in a model id).
bool is_date_free_part(std::string_view part);

// Pretty JSON text (two-space indent, keys sorted); "" for an absent value.
std::string pretty_json_or_empty(const std::optional<nlohmann::json>& value);

// "%Y-%m-%d %H:%M:%S" in the machine's local time zone.
std::string format_local_timestamp(UtcTime t);

// --- JSON ---

// String writer: appends compact JSON to `out`; cannot fail.
void write_display_messages_json(std::string* out, const std::vector<DisplayMessage>& messages);
void write_display_message_json(std::string* out, const DisplayMessage& message);

// Which form of the records a writer gives. The light form is what a view
// of many messages needs: every row's tool input, tool result and pretty
// result written as "" and every message's last output as null, in nested
// messages too; it is the whole form of the records with those emptied.
enum class JsonForm : std::uint8_t { kWhole, kLight };
// The row texts the light form empties.
inline constexpr ItemText kLightFormOmits[] = {ItemText::kToolInput, ItemText::kToolResult,
                                               ItemText::kToolResultJson};
inline bool light_form_omits(ItemText field) {
  return std::find(std::begin(kLightFormOmits), std::end(kLightFormOmits), field) !=
         std::end(kLightFormOmits);
}

// Where a message list's JSON array written in parts stands: the lists being
// written, from the outer one down to the nested messages of a row. A
// cursor belongs to one list, passed unchanged to every part, which must
// not change while parts are written.
struct MessagesJsonCursor {
  struct Level {
    std::span<const DisplayMessage> messages;
    std::size_t message = 0;  // the message being written, or the next one
    std::size_t item = 0;     // its next row, while in_message
    bool in_message = false;  // the message's head is out, its rows are not
  };
  std::vector<Level> levels;
  bool started = false;  // the "[" is out
  bool done = false;     // the closing "]" is out
};

// Appends the next part of the JSON array of `messages` to `out` in `form`:
// the "[" first, then the list a piece at a time (a message's own members,
// a row's own members, the ends of rows, messages and nested lists), ending
// at the end of the first row or message, at any depth of nesting, that
// leaves `out` holding at least `min_size` bytes; and the "]" after the last
// message, when `cursor->done` becomes true. Every part ends at least one
// row or message. So neither a message of many rows nor a row holding many
// subagent messages is ever written whole at once. The parts together are
// the bytes of write_display_messages_json (for the whole form). Nothing is
// appended once done.
void write_display_messages_json_part(std::string* out, std::span<const DisplayMessage> messages,
                                      std::size_t min_size, MessagesJsonCursor* cursor,
                                      JsonForm form = JsonForm::kWhole);

}  // namespace skrivo::parser
