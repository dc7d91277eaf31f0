// src/state/scan_line.h
//
// The members of a transcript line that the session list and the token
// tallies look at, read straight from the line's text. Everything else (tool
// results, tool-use results, attachments: most of a transcript's bytes) is
// only checked for its syntax, never decoded.
//
// The line must be one strict JSON object; a repeated member name keeps its
// last value, as in a generic JSON value. Pure and re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace skrivo::state {

// An object element of a message's content array.
struct ScanBlock {
  std::optional<std::string> type;  // each text member: only when a string
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<nlohmann::json> input;  // any value
  bool has_tool_use_id = false;
  std::string tool_use_id;  // "" when not a string
  std::optional<std::string> source_media_type;  // "source"."media_type"
};

struct ScanContent {
  enum class Kind { kAbsent, kString, kArray, kOther };
  Kind kind = Kind::kAbsent;
  std::string text;                             // kString
  std::vector<std::optional<ScanBlock>> blocks;  // kArray; nothing for non-objects
};

// The line's "message", when it is an object.
struct ScanMessage {
  std::optional<std::string> model;
  std::optional<std::string> stop_reason;
  std::optional<nlohmann::json> usage;  // any value
  ScanContent content;
};

struct ScanLine {
  std::optional<std::string> type;
  std::optional<std::string> uuid;
  std::optional<std::string> timestamp;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  std::optional<std::string> permission_mode;
  std::optional<std::string> request_id;
  std::optional<std::string> tool_use_result;  // only when a string
  // The agent a "toolUseResult" object names: its "agentId", else its
  // "agent_id", when a non-empty string; "" otherwise.
  std::string result_agent_id;
  std::optional<std::string> source_tool_use_id;  // "sourceToolUseID"
  std::optional<std::string> subtype;
  std::optional<std::string> operation;        // of a queue line
  std::optional<std::string> content;          // the line's own "content", when a string
  bool forked = false;                         // has "forkedFrom", any value
  bool is_sidechain = false;                   // true, not just present
  bool is_meta = false;
  std::optional<ScanMessage> message;
};

// Nothing when the text is not one JSON object.
std::optional<ScanLine> read_scan_line(std::string_view text);

// The plain text of a content as the transcript reader gives it: a string
// as it is; for an array, its blocks joined by parser::append_content_block_text;
// "" otherwise.
std::string scan_content_text(const ScanContent& content);

// A quarter of the bytes of the text, thinking and tool inputs (as compact
// JSON, 20 more per tool call) of a content array.
std::int64_t scan_output_estimate(const ScanContent& content);

}  // namespace skrivo::state
