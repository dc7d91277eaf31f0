/*
 * Reads typed values out of a page command's JSON arguments. Every accessor goes through find,
 * which separates three cases: no arguments at all (raw bytes), a present key, and an absent key,
 * allowed only for the optional readers, which then see a shared null. A wrong type becomes
 * invalid_type's text, and invalid wraps every reason with the key and command name. Integers pass
 * through read_unsigned, which accepts a signed value only when it is not negative.
 */
#include "desktop/command_args.h"

namespace skrivo::desktop {
namespace {

// How a JSON value is named in a type-mismatch description.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // The replace handler lets a string with invalid UTF-8 be described instead of throwing;
      // strings appear quoted, e.g. string "5".
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "bytes";
    case nlohmann::json::value_t::discarded:
      return "nothing";
  }
  // Reached only for a type value the switch does not list.
  return "a value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

constexpr std::string_view kString = "a string";
constexpr std::string_view kUnsigned = "a non-negative integer";
constexpr std::string_view kStrings = "a sequence of strings";

Result<std::uint64_t> read_unsigned(const nlohmann::json& value) {
  // Checked first because a value above the int64 range is stored unsigned and can only be read
  // this way.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // A signed value of -3 gives "invalid value: integer `-3`, expected a non-negative integer", a
    // value error rather than a type error.
    if (value.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return Error{"invalid value: integer `" + value.dump() + "`, expected " +
                 std::string(kUnsigned)};
  }
  // Floats, strings and every other kind end here; 1.0 is a float, so it is refused even though it
  // is whole.
  return Error{invalid_type(value, kUnsigned)};
}

}  // namespace

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
               "`: " + std::string(reason)};
}

Result<const nlohmann::json*> CommandArgs::find(std::string_view key, bool optional) const {
  // Checked before `optional`, so with a bytes payload even an optional key fails.
  if (!args_) {
    return invalid(key, "command " + std::string(command_) + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload");
  }
  // Static so the returned pointer stays valid after the call returns.
  static const nlohmann::json kNull;
  // Arguments that are not an object are treated as if the key were absent.
  if (args_->is_object()) {
    auto it = args_->find(key);
    if (it != args_->end()) return &*it;
  }
  if (optional) return &kNull;
  return invalid(key,
                 "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  Result<const nlohmann::json*> value = find(key, false);
  if (!value) return Error{value.error()};
  if (!(*value)->is_string()) return invalid(key, invalid_type(**value, kString));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  Result<const nlohmann::json*> value = find(key, true);
  if (!value) return Error{value.error()};
  // An explicit null and an absent key both give none.
  if ((*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return invalid(key, invalid_type(**value, kString));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  Result<const nlohmann::json*> value = find(key, false);
  if (!value) return Error{value.error()};
  Result<std::uint64_t> number = read_unsigned(**value);
  // read_unsigned's reason is wrapped with the key and command name.
  if (!number) return invalid(key, number.error());
  return *number;
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_unsigned_integer(
    std::string_view key) const {
  Result<const nlohmann::json*> value = find(key, true);
  if (!value) return Error{value.error()};
  if ((*value)->is_null()) return std::optional<std::uint64_t>();
  Result<std::uint64_t> number = read_unsigned(**value);
  if (!number) return invalid(key, number.error());
  return std::optional<std::uint64_t>(*number);
}

Result<std::vector<std::string>> CommandArgs::strings(std::string_view key) const {
  Result<const nlohmann::json*> value = find(key, false);
  if (!value) return Error{value.error()};
  if (!(*value)->is_array()) return invalid(key, invalid_type(**value, kStrings));
  std::vector<std::string> list;
  list.reserve((*value)->size());
  for (const nlohmann::json& item : **value) {
    // The first item that is not a string fails the whole list, and the reason describes that
    // item: [1] gives "invalid type: integer `1`, expected a string".
    if (!item.is_string()) return invalid(key, invalid_type(item, kString));
    list.push_back(item.get<std::string>());
  }
  return list;
}

}  // namespace skrivo::desktop
