// Where a templated JSON writer sends its bytes: a growable string, or a
// bounded HTTP body. Both offer raw(bytes) and string(text), each returning
// whether writing may go on.
#pragma once

#include <string>
#include <string_view>

#include "parser/display.h"
#include "platform/json.h"

namespace skrivo::parser {

// Appends to a growable string; never fails.
struct JsonStringSink {
  std::string* out;

  bool raw(std::string_view bytes) {
    out->append(bytes);
    return true;
  }
  bool string(std::string_view text) {
    platform::append_json_string(out, text);
    return true;
  }
};

// Appends to a bounded body; keeps the first error and stops there.
struct JsonBodySink {
  HttpBodyBuffer* body;
  Result<void> status;

  bool raw(std::string_view bytes) { return keep(body->write_all(bytes)); }
  bool string(std::string_view text) { return keep(body->write_json_string(text)); }
  bool keep(Result<void> r) {
    if (!r) status = std::move(r);
    return status.ok();
  }
};

}  // namespace skrivo::parser
