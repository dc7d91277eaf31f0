// src/desktop/command_args.h
//
// Reading a page command's arguments. The page sends one JSON object with
// camelCase keys; each command reads the keys it needs, in a fixed order, and
// the first one that fails ends the command with the invalid-args text:
//
//   invalid args `start` for command `load_session`: invalid type: string "5",
//   expected a non-negative integer
//
// A missing key (or arguments that are no object at all) gives the reason
// "command <name> missing required key <key>"; arguments sent as raw bytes
// give "command <name> expected a value for key <key> but the IPC call used a
// bytes payload". For optional keys a missing key or null gives none. Keys a
// command does not read are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace skrivo::desktop {

class CommandArgs {
 public:
  // `args` none: the page sent raw bytes. Both must outlive the reader.
  CommandArgs(std::string_view command, const std::optional<nlohmann::json>& args)
      : command_(command), args_(args) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_unsigned_integer(std::string_view key) const;
  Result<std::vector<std::string>> strings(std::string_view key) const;

 private:
  // The value at `key`: null when it is absent and `optional`; an error when
  // it is absent (or there are no arguments) and required.
  Result<const nlohmann::json*> find(std::string_view key, bool optional) const;
  Error invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const std::optional<nlohmann::json>& args_;
};

}  // namespace skrivo::desktop
