// src/platform/json.h
//
// JSON for the whole program. Reading is strict RFC 8259 (no byte-order mark,
// no comments, no trailing commas, no escapes of lone surrogate halves) and
// iterative, so deep nesting cannot exhaust the stack. Generic values are
// nlohmann::json: objects keep their members sorted by name, a repeated name
// keeps its last value, and a number is unsigned, signed or double by its
// written form (-0 and anything with a fraction or exponent is a double; an
// integer beyond 64 bits is a double).
//
// Writing: compact and pretty (two-space indent) through nlohmann, which
// writes doubles in their shortest round-trip form and non-finite ones as null.
//
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace skrivo::platform {

constexpr int kMaxJsonDepth = 127;  // the outer value counts as level 1

// One whole JSON document (white space around it allowed, nothing else).
// Arrays and objects deeper than `max_depth` fail the document.
Result<nlohmann::json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Compact text: no white space between tokens.
std::string to_compact_json(const nlohmann::json& value);

// Pretty text: two spaces per level, ": " after keys, "[]" and "{}" when empty.
std::string to_pretty_json(const nlohmann::json& value);

// Appends `text` as a JSON string literal: `"` and `\` escaped, \b \t \n \f \r,
// other control characters as \u00xx (lower-case hex), everything else
// (including "/", U+007F and non-ASCII) as its UTF-8 bytes.
// REQUIRES: `text` is valid UTF-8.
void append_json_string(std::string* out, std::string_view text);

}  // namespace skrivo::platform
