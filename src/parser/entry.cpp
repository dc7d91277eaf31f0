// src/parser/entry.cpp
//
// Records are filled straight from the text by a pull reader: one value
// reader per kind of field, one table of keys per record, and a single loop
// for the keyed and the positional form of every record. No generic document
// is built except for the fields that hold one.
#include "parser/entry.h"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/json.h"
#include "platform/json_text.h"

namespace skrivo::parser {
namespace {

using platform::JsonNumber;
using platform::JsonReader;
using platform::json_text::read_hex4;
using Step = JsonReader::Step;

// ---------------------------------------------------------------------------
// Value readers, one per kind. Each reads the value at the reader's position.

bool read_text(JsonReader& r, std::string* out) { return r.read_string(out); }

bool read_text_or_null(JsonReader& r, std::string* out) {
  if (r.peek() == 'n') {
    out->clear();
    return r.read_null();
  }
  return r.read_string(out);
}

bool read_optional_text(JsonReader& r, std::optional<std::string>* out) {
  if (r.peek() == 'n') {
    out->reset();
    return r.read_null();
  }
  return r.read_string(&out->emplace());
}

bool read_flag(JsonReader& r, bool* out) { return r.read_bool(out); }

// An integer is a number written without fraction and exponent; "-0", 2.0 and
// 2e0 are none, whatever their value.
bool read_count(JsonReader& r, std::uint32_t* out) {
  JsonNumber number;
  if (!r.read_number(&number)) return false;
  if (number.kind != JsonNumber::Kind::kUnsigned ||
      number.unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
    return r.fail("expected an integer from 0 to 4294967295");
  }
  *out = static_cast<std::uint32_t>(number.unsigned_value);
  return true;
}

bool read_optional_count(JsonReader& r, std::optional<std::uint32_t>* out) {
  if (r.peek() == 'n') {
    out->reset();
    return r.read_null();
  }
  return read_count(r, &out->emplace());
}

bool read_int64(JsonReader& r, std::int64_t* out) {
  JsonNumber number;
  if (!r.read_number(&number)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::kUnsigned:
      if (number.unsigned_value >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        break;
      }
      *out = static_cast<std::int64_t>(number.unsigned_value);
      return true;
    case JsonNumber::Kind::kSigned:
      *out = number.signed_value;
      return true;
    case JsonNumber::Kind::kDouble:
      break;
  }
  return r.fail("expected a signed 64-bit integer");
}

// A token count: null reads as 0.
bool read_token_count(JsonReader& r, std::int64_t* out) {
  if (r.peek() == 'n') {
    *out = 0;
    return r.read_null();
  }
  return read_int64(r, out);
}

// A generic value; a null at its top reads as absent.
bool read_json_value(JsonReader& r, std::optional<nlohmann::json>* out) {
  if (r.peek() == 'n') {
    out->reset();
    return r.read_null();
  }
  return r.read_value(&out->emplace());
}

// ---------------------------------------------------------------------------
// Records: a table of fields in declared order, read by key or by position.

template <class R>
struct Field {
  std::string_view key;
  bool (*read)(JsonReader&, R&);
};

template <class R, class T>
R record_of(T R::*);

// Adapts a value reader for a field's type to a reader of the whole record.
template <auto Member, auto Reader>
bool field(JsonReader& r, decltype(record_of(Member))& record) {
  return Reader(r, &(record.*Member));
}

template <class R, std::size_t N>
int find_field(const Field<R> (&fields)[N], std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view name = fields[i].key;
    if (name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// One record in its keyed form (an object) or its positional form (an array).
// `out` holds the defaults on entry; fields not in the text keep them.
template <class R, std::size_t N>
bool read_record(JsonReader& r, const Field<R> (&fields)[N], R* out) {
  static_assert(N <= 64, "seen marks are one bit per field");
  const char c = r.peek();
  if (c == '{') {
    if (!r.begin_object()) return false;
    std::uint64_t seen = 0;
    std::string_view key;
    for (;;) {
      const Step step = r.next_member(&key);
      if (step == Step::kEnd) return true;
      if (step == Step::kError) return false;
      const int index = find_field(fields, key);
      if (index < 0) {
        // Unknown keys are the agent's business: their values are checked for
        // syntax, at any depth, and dropped.
        if (!r.skip_value()) return false;
        continue;
      }
      // A repeated key is refused even when its first value was null: two
      // writers disagreeing about one field leave nothing to trust.
      const std::uint64_t bit = std::uint64_t{1} << index;
      if ((seen & bit) != 0) return r.fail("duplicate key");
      seen |= bit;
      if (!fields[index].read(r, *out)) return false;
    }
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    for (std::size_t k = 0;; ++k) {
      const Step step = r.next_element();
      if (step == Step::kEnd) return true;
      if (step == Step::kError) return false;
      if (k == N) return r.fail("more elements than the record has fields");
      if (!fields[k].read(r, *out)) return false;
    }
  }
  return r.fail("expected an object or an array");
}

constexpr Field<CacheCreationUsage> kCacheCreationFields[] = {
    {"input_tokens", field<&CacheCreationUsage::input_tokens, read_int64>},
};

bool read_cache_creation(JsonReader& r, std::optional<CacheCreationUsage>* out) {
  if (r.peek() == 'n') {
    out->reset();
    return r.read_null();
  }
  return read_record(r, kCacheCreationFields, &out->emplace());
}

constexpr Field<EntryUsage> kUsageFields[] = {
    {"input_tokens", field<&EntryUsage::input_tokens, read_token_count>},
    {"output_tokens", field<&EntryUsage::output_tokens, read_token_count>},
    {"cache_read_input_tokens", field<&EntryUsage::cache_read_input_tokens, read_token_count>},
    {"cache_creation_input_tokens",
     field<&EntryUsage::cache_creation_input_tokens, read_token_count>},
    {"cache_creation", field<&EntryUsage::cache_creation, read_cache_creation>},
};

// A null usage is the same as none.
bool read_usage(JsonReader& r, EntryUsage* out) {
  if (r.peek() == 'n') {
    *out = EntryUsage{};
    return r.read_null();
  }
  return read_record(r, kUsageFields, out);
}

constexpr Field<EntryMessage> kMessageFields[] = {
    {"role", field<&EntryMessage::role, read_text>},
    {"content", field<&EntryMessage::content, read_json_value>},
    {"model", field<&EntryMessage::model, read_text>},
    {"stop_reason", field<&EntryMessage::stop_reason, read_optional_text>},
    {"usage", field<&EntryMessage::usage, read_usage>},
};

bool read_message(JsonReader& r, EntryMessage* out) { return read_record(r, kMessageFields, out); }

// In declared order: the order of the positional form.
constexpr Field<Entry> kEntryFields[] = {
    {"type", field<&Entry::type, read_text>},
    {"uuid", field<&Entry::uuid, read_text>},
    {"parentUuid", field<&Entry::parent_uuid, read_text_or_null>},
    {"timestamp", field<&Entry::timestamp, read_text>},
    {"isSidechain", field<&Entry::is_sidechain, read_flag>},
    {"isMeta", field<&Entry::is_meta, read_flag>},
    {"message", field<&Entry::message, read_message>},
    {"cwd", field<&Entry::cwd, read_text>},
    {"gitBranch", field<&Entry::git_branch, read_text>},
    {"permissionMode", field<&Entry::permission_mode, read_text>},
    {"toolUseResult", field<&Entry::tool_use_result, read_json_value>},
    {"sourceToolUseID", field<&Entry::source_tool_use_id, read_text>},
    {"leafUuid", field<&Entry::leaf_uuid, read_text>},
    {"summary", field<&Entry::summary, read_text>},
    {"requestId", field<&Entry::request_id, read_text>},
    {"teamName", field<&Entry::team_name, read_text>},
    {"agentName", field<&Entry::agent_name, read_text>},
    {"data", field<&Entry::data, read_json_value>},
    {"subtype", field<&Entry::subtype, read_text>},
    {"hookEvent", field<&Entry::hook_event, read_text>},
    {"hookName", field<&Entry::hook_name, read_text>},
    {"hookCount", field<&Entry::hook_count, read_count>},
    {"hookInfos", field<&Entry::hook_infos, read_json_value>},
    {"preventedContinuation", field<&Entry::prevented_continuation, read_flag>},
    {"attachment", field<&Entry::attachment, read_json_value>},
    {"content", field<&Entry::content, read_text>},
    {"logicalParentUuid", field<&Entry::logical_parent_uuid, read_text_or_null>},
    {"isCompactSummary", field<&Entry::is_compact_summary, read_flag>},
    {"forkedFrom", field<&Entry::forked_from, read_json_value>},
    {"forkedSessionId", field<&Entry::forked_session_id, read_text>},
    {"upToMessageId", field<&Entry::up_to_message_id, read_text>},
    {"effort", field<&Entry::effort, read_json_value>},
    {"terminalSequence", field<&Entry::terminal_sequence, read_optional_text>},
    {"background_tasks", field<&Entry::background_tasks, read_json_value>},
    {"session_crons", field<&Entry::session_crons, read_json_value>},
    {"hookSpecificOutput", field<&Entry::hook_specific_output, read_json_value>},
    {"workflowId", field<&Entry::workflow_id, read_text>},
    {"workflowName", field<&Entry::workflow_name, read_text>},
    {"workflowRunUrl", field<&Entry::workflow_run_url, read_text>},
    {"workflowStatus", field<&Entry::workflow_status, read_text>},
    {"agentDepth", field<&Entry::agent_depth, read_optional_count>},
    {"parentAgentName", field<&Entry::parent_agent_name, read_text>},
    {"rewindToUuid", field<&Entry::rewind_to_uuid, read_text_or_null>},
    {"rewindable", field<&Entry::rewindable, read_flag>},
    {"checkpointUuid", field<&Entry::checkpoint_uuid, read_text_or_null>},
    {"version", field<&Entry::version, read_text>},
    {"entrypoint", field<&Entry::entrypoint, read_text>},
    {"sessionId", field<&Entry::session_id, read_text>},
    {"agentId", field<&Entry::agent_id, read_text>},
    {"userType", field<&Entry::user_type, read_text>},
    {"attributionSkill", field<&Entry::attribution_skill, read_optional_text>},
    {"lastPrompt", field<&Entry::last_prompt, read_text>},
    {"reason", field<&Entry::reason, read_text>},
    {"toolName", field<&Entry::tool_name, read_text>},
    {"sourceAgentName", field<&Entry::source_agent_name, read_text>},
    {"requestingAgentUuid", field<&Entry::requesting_agent_uuid, read_text>},
};
static_assert(std::size(kEntryFields) == 56);

// toolUseResult repeats a tool's whole output (about half of a transcript's
// bytes), and the conversation reads only these members of it.
bool is_used_result_member(std::string_view key) {
  return key == "agentId" || key == "agent_id" || key == "color" || key == "matches";
}

// toolUseResult in its kUsedMembers form. What is dropped is still checked as the
// whole value would be read, so the same lines are refused.
bool read_tool_result_used(JsonReader& r, std::optional<nlohmann::json>* out) {
  const char c = r.peek();
  if (c == 'n') {
    out->reset();
    return r.read_null();
  }
  if (c != '{') {
    out->emplace();  // null
    return r.check_value();
  }
  if (!r.begin_object()) return false;
  nlohmann::json& object = out->emplace(nlohmann::json::object());
  std::string_view key;
  for (;;) {
    const Step step = r.next_member(&key);
    if (step == Step::kEnd) return true;
    if (step == Step::kError) return false;
    if (!is_used_result_member(key)) {
      if (!r.check_value()) return false;
      continue;
    }
    // A repeated name lands on the same member, so the last value wins.
    if (!r.read_value(&object[std::string(key)])) return false;
  }
}

constexpr std::size_t kToolResultField = 10;
static_assert(kEntryFields[kToolResultField].key == "toolUseResult");

struct EntryFieldTable {
  Field<Entry> fields[std::size(kEntryFields)];
};

constexpr EntryFieldTable kEntryFieldsUsedResult = [] {
  EntryFieldTable table{};
  for (std::size_t i = 0; i < std::size(kEntryFields); ++i) table.fields[i] = kEntryFields[i];
  table.fields[kToolResultField].read = field<&Entry::tool_use_result, read_tool_result_used>;
  return table;
}();

constexpr Field<SidecarMeta> kSidecarFields[] = {
    {"agentType", field<&SidecarMeta::agent_type, read_text>},
    {"sessionTitle", field<&SidecarMeta::session_title, read_optional_text>},
    {"model", field<&SidecarMeta::model, read_optional_text>},
    {"gitBranch", field<&SidecarMeta::git_branch, read_optional_text>},
};

}  // namespace

std::optional<Entry> parse_entry_line(std::string_view line, ToolResultForm form) {
  // The reader decodes every escape of a lone surrogate half as U+FFFD, which
  // is what reading repair_lone_surrogates(line) would give, without a second
  // pass or a copy of the line. Invalid UTF-8 anywhere in the line fails it:
  // inside strings the reader checks it, outside them it is a syntax error.
  JsonReader reader(line, platform::kMaxJsonDepth, /*repair_lone_surrogates=*/true);
  Entry entry;
  const bool read = form == ToolResultForm::kWhole
                        ? read_record(reader, kEntryFields, &entry)
                        : read_record(reader, kEntryFieldsUsedResult.fields, &entry);
  if (!read || !reader.at_end()) return std::nullopt;
  if (entry.type.empty() || (entry.uuid.empty() && entry.leaf_uuid.empty())) return std::nullopt;
  return entry;
}

Result<SidecarMeta> deserialize_sidecar_meta(std::string_view document) {
  JsonReader reader(document);
  SidecarMeta meta;
  if (!read_record(reader, kSidecarFields, &meta)) return Error{reader.error()};
  if (!reader.at_end()) {
    reader.fail("unexpected text after the value");
    return Error{reader.error()};
  }
  return meta;
}

std::optional<std::string> repair_lone_surrogates(std::string_view line) {
  std::optional<std::string> copy;
  const char* data = line.data();
  const std::size_t n = line.size();
  std::size_t copied = 0;  // bytes of `line` before this offset are in the copy
  std::size_t p = 0;
  while (p < n) {
    const void* hit = std::memchr(data + p, '\\', n - p);
    if (hit == nullptr) break;
    p = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    unsigned v;
    if (p + 6 > n || data[p + 1] != 'u' || !read_hex4(data + p + 2, &v)) {
      // Any other escape goes with the byte after the backslash, so the second
      // half of an escaped backslash never starts an escape of its own.
      p += 2;
      continue;
    }
    bool lone = false;
    if (v >= 0xD800 && v <= 0xDBFF) {
      unsigned low;
      const bool paired = p + 12 <= n && data[p + 6] == '\\' && data[p + 7] == 'u' &&
                          read_hex4(data + p + 8, &low) && low >= 0xDC00 && low <= 0xDFFF;
      if (paired) {
        p += 12;
        continue;
      }
      lone = true;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      lone = true;
    }
    if (!lone) {
      p += 6;
      continue;
    }
    if (!copy) copy.emplace().reserve(n);
    copy->append(data + copied, p - copied);
    copy->append("\\uFFFD");
    p += 6;
    copied = p;
  }
  if (copy) copy->append(data + copied, n - copied);
  return copy;
}

}  // namespace skrivo::parser
