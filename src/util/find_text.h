// src/util/find_text.h
//
// contains_text: whether a text holds a given part, for the tests that look
// for a short fixed phrase in tool outputs and transcript lines hundreds of
// KB long. Pure and thread-safe; AVX2 is used where the processor has it.
#pragma once

#include <string_view>

namespace skrivo {

// True when `part` occurs in `text` (always for an empty `part`). Sixteen
// places are tried at once by their first and last byte; only where both
// match are the bytes between compared.
bool contains_text(std::string_view text, std::string_view part);

}  // namespace skrivo
