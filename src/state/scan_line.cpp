// src/state/scan_line.cpp
#include "state/scan_line.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "parser/sanitize.h"
#include "platform/json.h"
#include "util/saturating.h"

namespace skrivo::state {
namespace {

using platform::JsonReader;
using Step = JsonReader::Step;

// Each reader below reads one value; a member of another JSON type than the
// one looked for counts as absent, and a later repeat of a member replaces an
// earlier one.
bool read_text(JsonReader& r, std::optional<std::string>* out) {
  // A member of another type clears what an earlier repeat of the same key left, so "cwd":"/a"
  // followed by "cwd":5 leaves cwd absent; the value is still skipped so reading goes on.
  if (r.peek() != '"') {
    out->reset();
    return r.skip_value();
  }
  // The output is assigned only once the whole string has read; a failure returns false, which
  // discards the entire line.
  std::string text;
  if (!r.read_string(&text)) return false;
  *out = std::move(text);
  return true;
}

bool read_true(JsonReader& r, bool* out) {
  const char c = r.peek();
  // Only a literal beginning with t or f is read as a bool, so null, 1 or "true" all give false.
  if (c != 't' && c != 'f') {
    *out = false;
    return r.skip_value();
  }
  return r.read_bool(out);
}

// Unlike the other readers, any JSON type is kept here, as a parsed value for later inspection.
bool read_any(JsonReader& r, std::optional<nlohmann::json>* out) {
  nlohmann::json value;
  if (!r.read_value(&value)) return false;
  *out = std::move(value);
  return true;
}

// Reads the members of an object whose '{' is consumed, handing each key to
// `member`, which must read the value.
template <class Member>
bool read_members(JsonReader& r, Member&& member) {
  std::string_view key;
  // Each call of `member` must consume exactly one value, or the next next_member call would start
  // inside it; a failing callback ends the object as a failure.
  for (;;) {
    const Step step = r.next_member(&key);
    if (step == Step::kEnd) return true;
    if (step == Step::kError) return false;
    if (!member(key)) return false;
  }
}

bool read_source(JsonReader& r, std::optional<std::string>* media_type) {
  // Only "media_type" is taken from a nested source object; a source that is no object leaves it
  // absent.
  media_type->reset();
  if (r.peek() != '{') return r.skip_value();
  if (!r.begin_object()) return false;
  return read_members(r, [&](std::string_view key) {
    return key == "media_type" ? read_text(r, media_type) : r.skip_value();
  });
}

bool read_block(JsonReader& r, ScanBlock* block) {
  if (!r.begin_object()) return false;
  return read_members(r, [&](std::string_view key) {
    if (key == "type") return read_text(r, &block->type);
    if (key == "text") return read_text(r, &block->text);
    if (key == "thinking") return read_text(r, &block->thinking);
    if (key == "id") return read_text(r, &block->id);
    if (key == "name") return read_text(r, &block->name);
    if (key == "input") return read_any(r, &block->input);
    if (key == "source") return read_source(r, &block->source_media_type);
    // The flag is set whenever the key appears, even with a non-string value, in which case
    // tool_use_id is "" and the block still counts as a tool result.
    if (key == "tool_use_id") {
      std::optional<std::string> id;
      if (!read_text(r, &id)) return false;
      block->has_tool_use_id = true;
      block->tool_use_id = id.value_or("");
      return true;
    }
    return r.skip_value();
  });
}

// A "toolUseResult": kept when a string; of an object, only the agent it
// names.
bool read_tool_use_result(JsonReader& r, ScanLine* line) {
  line->tool_use_result.reset();
  line->result_agent_id.clear();
  const char c = r.peek();
  if (c == '"') return read_text(r, &line->tool_use_result);
  if (c != '{') return r.skip_value();
  if (!r.begin_object()) return false;
  // The nested optional tells "agentId present but not a string" apart from absent: a present
  // agentId always wins, so {"agentId":3,"agent_id":"x"} leaves result_agent_id empty.
  std::optional<std::optional<std::string>> camel;  // "agentId", when present
  std::optional<std::string> snake;                 // "agent_id"
  const bool ok = read_members(r, [&](std::string_view key) {
    if (key == "agentId") return read_text(r, &camel.emplace());
    if (key == "agent_id") return read_text(r, &snake);
    return r.skip_value();
  });
  if (!ok) return false;
  const std::optional<std::string>& named = camel ? *camel : snake;
  if (named) line->result_agent_id = *named;
  return true;
}

bool read_content(JsonReader& r, ScanContent* content) {
  *content = ScanContent{};
  const char c = r.peek();
  if (c == '"') {
    content->kind = ScanContent::Kind::kString;
    return r.read_string(&content->text);
  }
  if (c != '[') {
    content->kind = ScanContent::Kind::kOther;
    return r.skip_value();
  }
  content->kind = ScanContent::Kind::kArray;
  if (!r.begin_array()) return false;
  for (;;) {
    const Step step = r.next_element();
    if (step == Step::kEnd) return true;
    if (step == Step::kError) return false;
    // Non-object elements keep an empty slot, so the block list matches the array's length and
    // order; the text and estimate functions pass over empty slots.
    if (r.peek() != '{') {
      content->blocks.emplace_back();
      if (!r.skip_value()) return false;
      continue;
    }
    ScanBlock block;
    if (!read_block(r, &block)) return false;
    content->blocks.emplace_back(std::move(block));
  }
}

bool read_message(JsonReader& r, std::optional<ScanMessage>* out) {
  // A message that is no object clears an earlier one, as the other readers do.
  if (r.peek() != '{') {
    out->reset();
    return r.skip_value();
  }
  ScanMessage message;
  if (!r.begin_object()) return false;
  const bool ok = read_members(r, [&](std::string_view key) {
    if (key == "model") return read_text(r, &message.model);
    if (key == "stop_reason") return read_text(r, &message.stop_reason);
    if (key == "usage") return read_any(r, &message.usage);
    if (key == "content") return read_content(r, &message.content);
    return r.skip_value();
  });
  // The message is stored only after every member read, so a failed one never leaves a half-filled
  // message.
  if (!ok) return false;
  *out = std::move(message);
  return true;
}

}  // namespace

std::optional<ScanLine> read_scan_line(std::string_view text) {
  // Values the scan never looks into are skipped at any depth; the nesting
  // limit applies to what is read.
  JsonReader r(text);
  // A line must be one JSON object; anything else gives no ScanLine, which the file scanner counts
  // only as a plain line.
  if (!r.begin_object()) return std::nullopt;
  ScanLine line;
  const bool ok = read_members(r, [&](std::string_view key) {
    // Dispatching on the first character keeps most keys to one or two comparisons; an empty key
    // falls to the default and its value is skipped.
    switch (key.empty() ? '\0' : key[0]) {
      case 't':
        if (key == "type") return read_text(r, &line.type);
        if (key == "timestamp") return read_text(r, &line.timestamp);
        if (key == "toolUseResult") return read_tool_use_result(r, &line);
        break;
      case 'u':
        if (key == "uuid") return read_text(r, &line.uuid);
        break;
      case 'c':
        if (key == "cwd") return read_text(r, &line.cwd);
        if (key == "content") return read_text(r, &line.content);
        break;
      case 'o':
        if (key == "operation") return read_text(r, &line.operation);
        break;
      case 'g':
        if (key == "gitBranch") return read_text(r, &line.git_branch);
        break;
      case 'p':
        if (key == "permissionMode") return read_text(r, &line.permission_mode);
        break;
      case 'r':
        if (key == "requestId") return read_text(r, &line.request_id);
        break;
      case 's':
        if (key == "subtype") return read_text(r, &line.subtype);
        if (key == "sourceToolUseID") return read_text(r, &line.source_tool_use_id);
        break;
      case 'f':
        // The key's presence alone marks the line forked, whatever its value, null and false
        // included.
        if (key == "forkedFrom") {
          line.forked = true;
          return r.skip_value();
        }
        break;
      case 'i':
        if (key == "isSidechain") return read_true(r, &line.is_sidechain);
        if (key == "isMeta") return read_true(r, &line.is_meta);
        break;
      case 'm':
        if (key == "message") return read_message(r, &line.message);
        break;
      default:
        break;
    }
    return r.skip_value();
  });
  // Text after the closing brace, as in "{} x", rejects the whole line.
  if (!ok || !r.at_end()) return std::nullopt;
  return line;
}

std::string scan_content_text(const ScanContent& content) {
  // String content comes back as is, untrimmed; content of any other non-array kind gives "".
  if (content.kind == ScanContent::Kind::kString) return content.text;
  if (content.kind != ScanContent::Kind::kArray) return "";
  std::string out;
  for (const std::optional<ScanBlock>& block : content.blocks) {
    if (!block || !block->type) continue;
    // Each block passes its type, its text and the media type of its source, so the appended text
    // for a block depends on what its type calls for.
    parser::ContentBlockText piece{*block->type, {}, std::nullopt};
    if (block->text) piece.text = *block->text;
    if (block->source_media_type) piece.media_type = *block->source_media_type;
    parser::append_content_block_text(&out, piece);
  }
  return out;
}

std::int64_t scan_output_estimate(const ScanContent& content) {
  if (content.kind != ScanContent::Kind::kArray) return 0;
  std::int64_t bytes = 0;
  // Sizes are clamped to the int64 range and added with saturation, so the sum never overflows.
  auto add = [&](std::size_t n) {
    bytes = sat_add(bytes, static_cast<std::int64_t>(std::min<std::size_t>(
                               n, std::numeric_limits<std::int64_t>::max())));
  };
  for (const std::optional<ScanBlock>& block : content.blocks) {
    if (!block || !block->type) continue;
    if (*block->type == "text") {
      if (block->text) add(block->text->size());
    } else if (*block->type == "thinking") {
      if (block->thinking) add(block->thinking->size());
    } else if (*block->type == "tool_use") {
      // Each tool call counts a flat 20 bytes plus the compact JSON of its input.
      add(20);
      if (block->input) add(platform::to_compact_json(*block->input).size());
    }
  }
  // Four bytes make one token of the estimate: a 10-byte text block and a tool call with input {}
  // give 10 + 20 + 2 = 32 bytes, so 8.
  return bytes / 4;
}

}  // namespace skrivo::state
