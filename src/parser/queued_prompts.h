// src/parser/queued_prompts.h
//
// Prompts the user typed while the agent was at work. The agent notes such a
// prompt as a "queue-operation" line ("operation": "enqueue", the prompt in
// "content", no uuid) and often never writes it again as a user entry. A
// queued prompt is shown as an ordinary user prompt at its time, unless a
// later user entry of the session repeats its text (then that entry alone
// shows it). Queue lines whose text is a task notification, or empty, are
// no prompts.
//
// Pure functions over one line or one item list; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/classify.h"
#include "parser/entry.h"
#include "platform/time.h"

namespace skrivo::parser {

// The key a prompt's text is compared by: a hash of the text trimmed of
// white space at both ends.
using PromptKey = std::uint64_t;
PromptKey prompt_key(std::string_view text);

struct QueuedPrompt {
  UserPrompt prompt;
  PromptKey key = 0;
  bool own_time = false;     // false: the line's time could not be read, `now` stands in
  std::size_t entries_before = 0;  // entries of the file read before the line (set by the reader)
};

// The prompt a line (without its line ending) queues, or nothing when the
// line is no "queue-operation" "enqueue" object with a prompt. A line with
// no readable time takes `now`. Lines that do not name the type are passed
// over at the cost of two searches.
std::optional<QueuedPrompt> queued_prompt(std::string_view line, UtcTime now);

// The key of a user entry's text (its content as plain text), or nothing
// when the entry is no user entry or its trimmed text is empty.
std::optional<PromptKey> user_entry_key(const Entry& entry);

// How far a queued prompt moves from where its line stands to reach its
// place in time among the items around it.
inline constexpr std::size_t kQueuedPromptReach = 64;

// Where a queued prompt goes among `items`: starting at `at` (the items
// from entries before its line), it moves back past items later than it,
// or else on past items earlier than it, at most kQueuedPromptReach places.
// *open is set when it moved on to the end of the list with reach left, so
// that items added later may still move it.
std::size_t queued_prompt_place(const std::deque<ClassifiedItem>& items, std::size_t at,
                                UtcTime time, bool* open);

// Inserts each prompt at its place (queued_prompt_place, worked out against
// the list without the prompts); prompts with the same place keep their
// order. `places` and `prompts` are parallel, in file order of the lines.
void insert_queued_prompts(std::deque<ClassifiedItem>* items, std::vector<std::size_t> places,
                           std::vector<UserPrompt> prompts);

}  // namespace skrivo::parser
