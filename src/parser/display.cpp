#include "parser/display.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "parser/ongoing.h"
#include "parser/subagent.h"
#include "platform/json.h"
#include "platform/memory.h"
#include "util/ascii.h"
#include "util/saturating.h"
#include "util/take.h"

namespace skrivo::parser {

namespace {

constexpr std::size_t kMaxLastToolCalls = 5;

MessageRole message_role(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::User:
      return MessageRole::User;
    case ChunkKind::Ai:
      return MessageRole::Corvin;
    case ChunkKind::System:
      return MessageRole::System;
    case ChunkKind::Compact:
      return MessageRole::Compact;
    case ChunkKind::Recap:
      return MessageRole::Recap;
  }
  return MessageRole::User;
}

// The turn's part of an agent chunk: to take apart, or to copy from.
AgentTurn& turn_of(Chunk& chunk) { return chunk.edit_turn(); }
const AgentTurn& turn_of(const Chunk& chunk) { return chunk.turn(); }

bool is_call(const ChunkItem& item) {
  return item.item_type == ItemType::ToolCall || item.item_type == ItemType::Subagent;
}

std::optional<LastOutput> choose_last_output(const std::vector<ChunkItem>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->item_type == ItemType::Output && !it->text().empty()) {
      LastOutput out;
      out.output_type = OutputType::Text;
      out.text = it->text();
      return out;
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (is_call(*it) && !it->tool_result().empty()) {
      LastOutput out;
      out.output_type = OutputType::ToolResult;
      out.tool_name = it->tool_name();
      out.tool_result = it->tool_result();
      out.is_error = it->tool_error;
      return out;
    }
  }
  LastOutput out;
  for (const ChunkItem& item : items) {
    if (out.tool_calls.size() == kMaxLastToolCalls) break;
    if (is_call(item))
      out.tool_calls.push_back({std::string(item.tool_name()), std::string(item.tool_summary())});
  }
  if (out.tool_calls.empty()) return std::nullopt;
  out.output_type = OutputType::ToolCalls;
  return out;
}

// Builds the records of one top-level call, nested conversations included.
// The ongoing flag of a process's tree depends only on the process (a walk
// with a fresh visited set reaches the same processes every time), so it is
// worked out once per process; and each process is expanded at most
// kMaxExpansionsPerProcess times.
//
// The builder takes the index over. It first plans every expansion, so that
// a process's last expansion can move its texts out of the process instead
// of copying them; the ongoing flags are settled during planning, before any
// text has moved.
class Builder {
 public:
  Builder(SubagentIndex& index, const ToolUseColors& colors, UtcTime now)
      : index_(index),
        colors_(colors),
        now_(now),
        ongoing_(index.processes.size(), kUnknown),
        expansions_(index.processes.size(), 0),
        planned_(index.processes.size(), 0) {}

  // `C` is `const Chunk` (copying) or `Chunk` (taking the texts over).
  template <class C>
  std::vector<DisplayMessage> build(std::span<C> chunks, const StringSet& ancestors) {
    std::vector<DisplayMessage> messages;
    messages.reserve(chunks.size());
    std::size_t color_counter = 0;
    for (C& chunk : chunks) {
      messages.push_back(chunk.kind == ChunkKind::Ai
                             ? agent_message<C>(chunk, ancestors, &color_counter)
                             : plain_message<C>(chunk));
      if constexpr (!std::is_const_v<C>) {
        // Nothing reads a chunk once its record is built (the ongoing flags
        // were settled while planning); freeing it now keeps the chunks and
        // the records from being held whole at the same time. What the
        // chunks leave is handed back now and then: chunks read on other
        // threads were made in heaps this thread does not reuse.
        chunk = Chunk();
        if (++freed_chunks_ % kReleaseEvery == 0) platform::release_free_memory();
      }
    }
    return messages;
  }

  // Walks the links exactly as build will, counting each process's expansions.
  void plan(std::span<const Chunk> chunks, const StringSet& ancestors) {
    for (const Chunk& chunk : chunks) {
      if (chunk.kind != ChunkKind::Ai) continue;
      for (const ChunkItem& item : chunk.items) {
        const std::optional<std::size_t> pos = linked_position(item);
        if (!pos) continue;
        tree_ongoing(*pos);
        const SubagentProcess& process = index_.processes[*pos];
        if (string_set_contains(ancestors, process.id) ||
            planned_[*pos] >= kMaxExpansionsPerProcess) {
          continue;
        }
        ++planned_[*pos];
        StringSet nested = ancestors;
        nested.insert(process.id);
        plan(std::span<const Chunk>(process.chunks), nested);
      }
    }
  }

 private:
  static constexpr signed char kUnknown = -1;
  static constexpr std::size_t kReleaseEvery = 4096;  // chunks freed

  // The position of the process an item links to: only Subagent rows and rows
  // with an id are looked up.
  std::optional<std::size_t> linked_position(const ChunkItem& item) const {
    if (item.item_type != ItemType::Subagent && item.id().empty()) return std::nullopt;
    const SubagentProcess* process = find_subagent_by_tool_use_id(index_, item.id());
    if (process == nullptr) return std::nullopt;
    return static_cast<std::size_t>(process - index_.processes.data());
  }

  template <class C>
  DisplayMessage plain_message(C& chunk) {
    DisplayMessage m;
    m.role = message_role(chunk.kind);
    m.content = take(chunk.text);
    m.timestamp = format_local_timestamp(chunk.timestamp);
    m.is_error = chunk.kind == ChunkKind::System && chunk.is_error;
    return m;
  }

  template <class C>
  DisplayMessage agent_message(C& chunk, const StringSet& ancestors, std::size_t* color_counter) {
    DisplayMessage m;
    m.role = message_role(chunk.kind);
    AgentPart& a = m.edit_agent();
    auto& turn = turn_of(chunk);
    a.thinking_count = turn.thinking_count;
    a.tool_call_count = turn.tool_uses.size();
    a.input_tokens = turn.input_tokens;
    a.output_tokens = turn.output_tokens;
    a.cache_read_tokens = turn.cache_read_tokens;
    a.cache_creation_tokens = turn.cache_creation_tokens;
    a.context_tokens =
        sat_add(sat_add(turn.input_tokens, turn.cache_read_tokens), turn.cache_creation_tokens);
    a.tokens_raw = sat_add(a.context_tokens, turn.output_tokens);
    a.duration_ms = turn.duration_ms;

    std::unordered_set<std::string_view> teammates;
    for (const ChunkItem& item : chunk.items) {
      if (item.item_type == ItemType::Subagent && item.tool_input() &&
          item.tool_input()->is_object() && item.tool_input()->contains("name")) {
        ++a.teammate_spawns;
      } else if (item.item_type == ItemType::TeammateMessage && !item.teammate_id().empty()) {
        teammates.insert(item.teammate_id());
      }
      if (item.item_type == ItemType::Output) ++a.output_count;
    }
    a.teammate_messages = teammates.size();
    a.last_output = choose_last_output(chunk.items);
    a.model = model_label(turn.model);
    m.content = take(turn.text);
    m.timestamp = format_local_timestamp(chunk.timestamp);

    a.items.reserve(chunk.items.size());
    for (std::size_t n = 0; n < chunk.items.size(); ++n) {
      a.items.push_back(display_item<C>(chunk.items[n], n, ancestors));
    }
    for (DisplayItem& item : a.items) {
      if (item.team_color().empty() &&
          (!item.subagent_messages.empty() || item.type == ItemType::Subagent)) {
        item.set(ItemText::kTeamColor, SUBAGENT_COLORS[*color_counter % 8]);
        ++*color_counter;
      }
    }
    return m;
  }

  template <class C>
  DisplayItem display_item(std::conditional_t<std::is_const_v<C>, const ChunkItem, ChunkItem>& item,
                           std::size_t n, const StringSet& ancestors) {
    // Looked up before the id may move into the record.
    const std::optional<std::size_t> linked = linked_position(item);
    DisplayItem d;
    const bool has_id = !item.id().empty();
    // The colour map is keyed by the item's own id ("" when it has none).
    const std::string own_id = colors_.empty() ? std::string() : std::string(item.id());
    // The row's texts are the record's, under the same fields; only the
    // payloads are added, as pretty text.
    d.take_texts(take(item.texts));
    if (!has_id) d.set_position_id(static_cast<std::uint32_t>(n));
    d.type = item.item_type;
    d.category = item.tool_category;
    d.set(ItemText::kToolInput, pretty_json_or_empty(item.tool_input()));
    d.tool_error = item.tool_error;
    d.duration_ms = item.duration_ms;
    d.token_count = item.token_count;
    d.set(ItemText::kHookMetadata, pretty_json_or_empty(item.hook_metadata()));
    d.set(ItemText::kToolResultJson, pretty_json_or_empty(item.tool_result_json()));
    d.is_orphan = item.is_orphan;
    d.is_deferred = item.is_deferred;
    if constexpr (!std::is_const_v<C>) {
      // The payloads are text now; free the parsed values early.
      item.set_payload(ItemPayload::kToolInput, std::nullopt);
      item.set_payload(ItemPayload::kHookMetadata, std::nullopt);
      item.set_payload(ItemPayload::kToolResultJson, std::nullopt);
    }

    if (item.item_type != ItemType::Subagent && !has_id) return d;
    if (linked) {
      const std::size_t pos = *linked;
      const SubagentProcess* process = &index_.processes[pos];
      d.subagent_ongoing = tree_ongoing(pos);
      d.set(ItemText::kAgentId, process->id);
      d.set(ItemText::kSubagentPrompt, process->prompt);
      if (d.subagent_desc().empty() && !process->prompt.empty()) {
        d.set(ItemText::kSubagentDesc, short_prompt_description(process->prompt));
      }
      if (!process->team_color.empty()) d.set(ItemText::kTeamColor, process->team_color);
      if (!string_set_contains(ancestors, process->id) &&
          expansions_[pos] < kMaxExpansionsPerProcess) {
        ++expansions_[pos];
        StringSet nested = ancestors;
        nested.insert(process->id);
        if (expansions_[pos] == planned_[pos]) {
          // Nothing reads this process's chunks after its last expansion:
          // their list is freed with them.
          std::vector<Chunk>& chunks = index_.processes[pos].chunks;
          d.subagent_messages = build(std::span<Chunk>(chunks), nested);
          std::vector<Chunk>().swap(chunks);
        } else {
          d.subagent_messages = build(std::span<const Chunk>(process->chunks), nested);
        }
      }
    }
    if (d.team_color().empty() && !colors_.empty()) {
      const auto it = colors_.find(own_id);
      if (it != colors_.end()) d.set(ItemText::kTeamColor, it->second);
    }
    return d;
  }

  bool tree_ongoing(std::size_t pos) {
    if (ongoing_[pos] == kUnknown) {
      StringSet visited;
      ongoing_[pos] = subagent_tree_ongoing(index_.processes[pos], index_, &visited, now_) ? 1 : 0;
    }
    return ongoing_[pos] == 1;
  }

  SubagentIndex& index_;
  const ToolUseColors& colors_;
  UtcTime now_;
  std::vector<signed char> ongoing_;     // per process: -1 unknown, 0, 1
  std::vector<std::size_t> expansions_;  // per process, so far
  std::vector<std::size_t> planned_;     // per process, in all
  std::size_t freed_chunks_ = 0;
};

}  // namespace

// --- DisplayItem ---

std::string DisplayItem::id() const {
  const std::string_view stored = get(ItemText::kId);
  if (!stored.empty() || position_ == kNoPosition) return std::string(stored);
  return std::string(item_type()) + "-" + std::to_string(position_);
}

void DisplayItem::set_position_id(std::uint32_t position) {
  set(ItemText::kId, std::string());
  position_ = position;
}

std::optional<std::uint32_t> DisplayItem::position_id() const {
  if (position_ == kNoPosition || !get(ItemText::kId).empty()) return std::nullopt;
  return position_;
}

// --- DisplayMessage ---

std::string_view role_name(MessageRole role) {
  switch (role) {
    case MessageRole::User:
      return "user";
    case MessageRole::Corvin:
      return "corvin";
    case MessageRole::System:
      return "system";
    case MessageRole::Compact:
      return "compact";
    case MessageRole::Recap:
      return "recap";
  }
  return "user";
}

DisplayMessage::DisplayMessage(const DisplayMessage& other)
    : role(other.role),
      is_error(other.is_error),
      timestamp(other.timestamp),
      content(other.content),
      agent_(other.agent_ ? std::make_unique<AgentPart>(*other.agent_) : nullptr) {}

DisplayMessage& DisplayMessage::operator=(const DisplayMessage& other) {
  if (this != &other) *this = DisplayMessage(other);
  return *this;
}

DisplayMessage::~DisplayMessage() = default;

const AgentPart& DisplayMessage::agent() const {
  static const AgentPart kNone;
  return agent_ ? *agent_ : kNone;
}

AgentPart& DisplayMessage::edit_agent() {
  if (!agent_) agent_ = std::make_unique<AgentPart>();
  return *agent_;
}

std::string_view output_type_name(OutputType type) {
  switch (type) {
    case OutputType::Text:
      return "Text";
    case OutputType::ToolResult:
      return "ToolResult";
    case OutputType::ToolCalls:
      return "ToolCalls";
  }
  return "";
}

std::vector<DisplayMessage> build_display_messages(std::vector<Chunk>&& chunks,
                                                   SubagentIndex&& index,
                                                   const ToolUseColors& tool_use_colors,
                                                   const StringSet& ancestor_ids, UtcTime now) {
  Builder builder(index, tool_use_colors, now);
  builder.plan(std::span<const Chunk>(chunks), ancestor_ids);
  // The records show a process's id, prompt, colour and conversation only;
  // the rest is freed before they are built, so that they can take its room.
  for (SubagentProcess& process : index.processes) {
    for (std::string* unshown : {&process.path, &process.description, &process.agent_type,
                                 &process.summary, &process.parent_tool_use_id}) {
      std::string().swap(*unshown);
    }
  }
  std::vector<DisplayMessage> messages = builder.build(std::span<Chunk>(chunks), ancestor_ids);
  chunks.clear();
  index = SubagentIndex{};
  return messages;
}

bool is_date_free_part(std::string_view part) {
  if (part.size() != 8) return true;
  return !std::all_of(part.begin(), part.end(), is_ascii_digit);
}

std::string model_label(std::string_view m) {
  if (const std::size_t bracket = m.find('['); bracket != std::string_view::npos) {
    m = m.substr(0, bracket);
  }
  constexpr std::string_view kPrefix = "corvin-";
  if (m.starts_with(kPrefix)) m.remove_prefix(kPrefix.size());
  const std::size_t dash = m.find('-');
  if (dash == std::string_view::npos) return std::string(m);
  std::string label(m.substr(0, dash));
  std::string_view rest = m.substr(dash + 1);
  int kept = 0;
  while (kept < 2) {
    const std::size_t next = rest.find('-');
    const std::string_view part = rest.substr(0, next);
    if (is_date_free_part(part)) {
      if (kept > 0) label += '.';
      label += part;
      ++kept;
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return label;
}

std::string pretty_json_or_empty(const std::optional<nlohmann::json>& value) {
  if (!value) return "";
  try {
    return platform::to_pretty_json(*value);
  } catch (const std::exception&) {
  }
  try {
    return platform::to_compact_json(*value);
  } catch (const std::exception&) {
  }
  return "";
}

std::string format_local_timestamp(UtcTime t) { return format_local(t); }

}  // namespace skrivo::parser
