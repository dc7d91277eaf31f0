// src/platform/json_write.cpp
//
// JSON text out: generic values through nlohmann's writer, single strings by
// hand for writers that build their text piece by piece.
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/json_text.h"

namespace skrivo::platform {

using Json = nlohmann::json;

std::string to_compact_json(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    // Only invalid UTF-8 makes dump throw, and the readers refuse it; should a
    // value be built elsewhere, replace the bad bytes rather than lose it.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string to_pretty_json(const Json& value) {
  try {
    return value.dump(2);
  } catch (const Json::exception&) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
  }
}

void append_json_string(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* special = json_text::find_escape_needed(p, end);
    out->append(p, static_cast<std::size_t>(special - p));
    if (special == end) break;
    const auto c = static_cast<unsigned char>(*special);
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\r':
        out->append("\\r");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out->append(escape, sizeof escape);
        break;
      }
    }
    p = special + 1;
  }
  out->push_back('"');
}

}  // namespace skrivo::platform
