// src/parser/classify.h
//
// The entry classifier: decides for one transcript Entry what, if anything,
// the conversation view shows of it, as at most one ClassifiedItem. The rules
// form one ordered list; the first that applies decides.
//
// Classifying reads no shared state but the compiled patterns. It may read
// files that an entry names (persisted tool output, hook output), and only
// regular files of at most 64 MiB below the agent's folders
// (parser/named_files.h); an unreadable one leaves the entry's own text in
// place. Safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "parser/boxed.h"
#include "parser/entry.h"
#include "parser/short_text.h"
#include "platform/file.h"
#include "platform/time.h"

namespace skrivo::parser {

// One tool call of an agent message; both fields non-empty.
struct ToolUseRef {
  std::string id;
  std::string name;
};

// What a hook's transcript line says of where it ran; most say nothing.
struct HookOrigin {
  std::string source_agent_name;
  std::string requesting_agent_uuid;
  std::optional<nlohmann::json> metadata;
};

// What a block holds beside its type and text; only calls, results, hook
// events and teammate messages have any of it.
struct BlockDetails {
  std::string id;
  std::string name;
  std::string result;
  std::optional<nlohmann::json> input;
  std::optional<nlohmann::json> result_json;
  bool is_error = false;
  ShortText teammate_id;
  ShortText color;
  Boxed<HookOrigin> hook;  // empty when none of its fields is set
};

// One block of an AgentMessage. Which fields a block type uses:
//   "text", "thinking", other: text
//   "tool_use": id, name, input
//   "tool_result": id (the call it answers), result, result_json, is_error
//   "teammate": text, teammate_id, color
//   "hook_event": id (event), name (hook name), text (command), and the
//                 hook's metadata, source_agent_name, requesting_agent_uuid
// All but the text are details, held only by the blocks that have some: a
// message can have thousands of text blocks, a session a million.
struct ContentBlock {
  ShortText block_type;
  std::string text;

  // The details; shared empty ones when there are none.
  const BlockDetails& details() const;
  // The details to fill, made on first use.
  BlockDetails& edit_details();

 private:
  Boxed<BlockDetails> details_;
};

struct UserPrompt {
  std::string text;
  std::string permission_mode;
  UtcTime timestamp;
};

struct AgentMessage {
  std::string model;
  std::string text;
  std::vector<ToolUseRef> tool_uses;
  std::vector<ContentBlock> blocks;
  std::string stop_reason;
  std::uint32_t thinking_count = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  UtcTime timestamp;
  bool is_tool_result = false;
};

struct Notice {
  std::string text;
  UtcTime timestamp;
  bool is_error = false;
};

// The short texts of the small items are ShortTexts: the list of a
// session's items is sized by its largest item, and a session can have a
// million of them.
struct TeammateMessage {
  std::string text;
  ShortText teammate_id;
  ShortText color;
  UtcTime timestamp;
};

struct Summary {
  std::string text;
  UtcTime timestamp;
  bool is_recap = false;
};

struct HookEvent {
  ShortText hook_event;
  ShortText hook_name;
  std::string hook_command;
  UtcTime timestamp;
  Boxed<HookOrigin> origin;  // empty when none of its fields is set

  // Sets the origin; it stays empty when all its fields are.
  void set_origin(HookOrigin given) {
    if (given.source_agent_name.empty() && given.requesting_agent_uuid.empty() && !given.metadata) {
      origin.reset();
    } else {
      origin = std::move(given);
    }
  }
};

// The six variants, in this order. An agent message is boxed: it is twice
// the size of the others, and a session can have a million items.
using ClassifiedItem =
    std::variant<UserPrompt, Boxed<AgentMessage>, Notice, TeammateMessage, Summary, HookEvent>;

// The agent message an item holds, or nullptr.
inline AgentMessage* agent_message_of(ClassifiedItem& item) {
  Boxed<AgentMessage>* boxed = std::get_if<Boxed<AgentMessage>>(&item);
  return boxed != nullptr ? boxed->get() : nullptr;
}
inline const AgentMessage* agent_message_of(const ClassifiedItem& item) {
  const Boxed<AgentMessage>* boxed = std::get_if<Boxed<AgentMessage>>(&item);
  return boxed != nullptr ? boxed->get() : nullptr;
}

// The files that the entries of one parse name: the outputs that its tool
// results name (the agent saves large tool output to a file and keeps only a
// note naming it), and hook output files. Files are read only below
// named_file_folders(transcript_path) (parser/named_files.h). Each saved
// output is read at most once per parse: a later result naming it again keeps
// its note, so a crafted session cannot multiply one large file. At most
// `max_bytes` (normally kMaxSavedOutputBytes) of saved output are read in
// all; past that, results keep their notes.
// One per parse; not for several threads at once.
class SavedOutputs {
 public:
  static constexpr std::size_t kMaxSavedOutputBytes = std::size_t{256} << 20;  // 256 MiB

  explicit SavedOutputs(std::size_t max_bytes = kMaxSavedOutputBytes,
                        std::string transcript_path = {})
      : max_bytes_(max_bytes), transcript_path_(std::move(transcript_path)) {}

  // One that reads nothing and only notes that it was asked: a reader on
  // another thread classifies with it, and the entries that asked are
  // classified again later, in file order, with the parse's own.
  static SavedOutputs deferring() {
    SavedOutputs outputs(0);
    outputs.defer_ = true;
    return outputs;
  }

  // The text saved at `path` (read whole, at most 64 MiB, valid UTF-8), or
  // nothing when it cannot or may not be read, was read before, or the budget
  // is spent.
  std::optional<std::string> read(const std::string& path);

  // The text of the hook output file at `path` (whole, at most 64 MiB, valid
  // UTF-8), or nothing when it cannot or may not be read. A deferring one
  // reads nothing and notes that it was asked.
  std::optional<std::string> read_hook_file(const std::string& path);

  // Whether a deferring one was asked since the last take_asked().
  bool take_asked() { return std::exchange(asked_, false); }

  // Every path read() was asked to read, with the file's stamp right before
  // it was first read (nothing: it could not be looked at); a deferring one
  // records none.
  const std::map<std::string, std::optional<platform::FileStamp>>& asked() const {
    return asked_paths_;
  }

 private:
  bool defer_ = false;
  bool asked_ = false;
  std::map<std::string, std::optional<platform::FileStamp>> asked_paths_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> read_;  // device and inode
  std::size_t max_bytes_;
  std::size_t bytes_read_ = 0;
  std::string transcript_path_;
  // named_file_folders(transcript_path_), found when first needed.
  std::optional<std::vector<std::filesystem::path>> folders_;
  const std::vector<std::filesystem::path>& folders();
};

// The timestamp of any variant.
UtcTime item_timestamp(const ClassifiedItem& item);

// At most one item for the entry; nothing when the entry shows nothing. The
// entry is taken apart: large texts and JSON values are moved into the item
// instead of copied, and the entry is left valid but unspecified. Saved
// outputs are read through the parse's `outputs` (without one, each file that
// a result or hook names is read afresh). An entry whose time cannot be read
// takes `now`, the parse's one clock reading, so that such entries keep their
// file order however the file is read.
std::optional<ClassifiedItem> classify_entry(Entry&& entry, SavedOutputs* outputs, UtcTime now);

// The non-empty string "text" members of the array's object elements, in
// order. The views point into `elements`.
std::vector<std::string_view> collect_text_parts(const nlohmann::json& elements);

}  // namespace skrivo::parser
