// fuzz/fuzz_entry_line.cpp
//
// Any bytes as a transcript line, a metadata document and a JSON document.
// Besides not crashing, the readers must agree with each other:
// - reading a line equals reading its escape-repaired copy (the line reader
//   repairs while it decodes instead of copying the line first);
// - the repair leaves nothing to repair;
// - a line whose tool result keeps only its used members is read exactly when
//   the whole line is, with the same other fields;
// - a parsed document written compactly reads back to the same value;
// - the strict reader accepts what nlohmann's own parser accepts, and reads
//   the same value, except for the nesting limit (nlohmann has none) and a
//   leading byte-order mark (nlohmann skips it) and NUL bytes (nlohmann takes
//   one for the end of the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "parser/entry.h"
#include "platform/json.h"

namespace {

using skrivo::parser::Entry;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string compact(const std::optional<nlohmann::json>& value) {
  return value ? skrivo::platform::to_compact_json(*value) : "absent";
}

void check_same_entry(const std::optional<Entry>& a, const std::optional<Entry>& b) {
  check(a.has_value() == b.has_value());
  if (!a) return;
  check(a->type == b->type && a->uuid == b->uuid && a->leaf_uuid == b->leaf_uuid);
  check(a->content == b->content && a->message.role == b->message.role);
  check(compact(a->message.content) == compact(b->message.content));
  check(compact(a->tool_use_result) == compact(b->tool_use_result));
  check(compact(a->data) == compact(b->data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<Entry> entry = skrivo::parser::parse_entry_line(text);
  const std::optional<Entry> used =
      skrivo::parser::parse_entry_line(text, skrivo::parser::ToolResultForm::kUsedMembers);
  check(used.has_value() == entry.has_value());
  if (used) {
    check(used->type == entry->type && used->uuid == entry->uuid);
    check(compact(used->message.content) == compact(entry->message.content));
    check(used->tool_use_result.has_value() == entry->tool_use_result.has_value());
  }
  const std::optional<std::string> repaired = skrivo::parser::repair_lone_surrogates(text);
  if (repaired) {
    check(repaired->size() == text.size());
    check(!skrivo::parser::repair_lone_surrogates(*repaired).has_value());
    check_same_entry(entry, skrivo::parser::parse_entry_line(*repaired));
  }

  (void)skrivo::parser::deserialize_sidecar_meta(text);

  const skrivo::Result<nlohmann::json> value = skrivo::platform::parse_json(text);
  if (text.substr(0, 3) != "\xef\xbb\xbf" && text.find('\0') == std::string_view::npos) {
    const nlohmann::json reference =
        nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value) {
      check(!reference.is_discarded() && reference == *value);
    } else if (!reference.is_discarded()) {
      check(value.error().rfind("nesting too deep", 0) == 0);
    }
  }
  if (value) {
    const std::string once = skrivo::platform::to_compact_json(*value);
    const skrivo::Result<nlohmann::json> again = skrivo::platform::parse_json(once);
    check(again.ok());
    check(skrivo::platform::to_compact_json(*again) == once);
    (void)skrivo::platform::to_pretty_json(*value);
  }
  return 0;
}
