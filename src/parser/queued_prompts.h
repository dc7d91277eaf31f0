// src/parser/queued_prompts.h
//
// Prompts the user typed while the agent was at work. The agent notes such a
// prompt as a "queue-operation" line ("operation": "enqueue", the prompt in
// "content", no uuid) and often never writes it again as a user entry. When
// it hands queued prompts to the model together with a tool's result, it
// notes that with a "remove" line right after the result; each "remove"
// takes the oldest slot off the queue (task notifications take slots too).
//
// A queued prompt is shown as an ordinary user prompt where it was
// delivered, unless a later user entry of the session shows the same text
// (then that entry alone shows it): right after where its "remove" line
// stands; without one, at its time. Either way it never stands between a
// tool call and its result: it goes after the results of the calls still
// open there, and it shows no time earlier than an item before it. Queue
// lines whose text is a task notification, or empty, are no prompts.
//
// Pure functions over one line or one item list; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/classify.h"
#include "platform/time.h"

namespace skrivo::parser {

// The key a prompt's text is compared by: a hash of the text as shown,
// trimmed of white space at both ends.
using PromptKey = std::uint64_t;
PromptKey prompt_key(std::string_view text);

struct QueuedPrompt {
  UserPrompt prompt;
  PromptKey key = 0;
  bool own_time = false;     // false: the line's time could not be read, `now` stands in
  std::size_t entries_before = 0;  // entries of the file read before the line (set by the reader)
  // Entries read before the "remove" line that took it off the queue;
  // nothing while none has.
  std::optional<std::size_t> removed_before;
};

// One line of the agent's prompt queue.
struct QueueLine {
  enum class Op : std::uint8_t { kEnqueue, kRemove };
  Op op = Op::kEnqueue;
  std::optional<QueuedPrompt> prompt;  // an enqueue's prompt; nothing for a notice or no text
  std::size_t entries_before = 0;  // entries of the file read before the line (set by the reader)
};

// The queue line a line (without its line ending) is, or nothing when it is
// no "queue-operation" object that enqueues or removes. A prompt with no
// readable time takes `now`. Lines that do not name the type are passed over
// at the cost of two searches.
std::optional<QueueLine> queue_line(std::string_view line, UtcTime now);

// The key of what an item shows as a user prompt, or nothing when it is no
// prompt or shows no text.
std::optional<PromptKey> shown_prompt_key(const ClassifiedItem& item);

// The agent's queue, front first: each slot holds the position of the
// prompt queued there among the reading's queued prompts, or nothing for a
// slot taken by a notice.
using QueueSlots = std::deque<std::optional<std::size_t>>;

// Takes one queue line, in file order: an enqueue takes a slot at the back
// (its prompt, when it has one, joins *prompts); a remove takes the front
// slot off and notes on its prompt where that happened. A remove on an empty
// queue does nothing.
void take_queue_line(QueueLine line, std::vector<QueuedPrompt>* prompts, QueueSlots* slots);

// How far a queued prompt moves from where its line stands to reach its
// place in time among the items around it.
inline constexpr std::size_t kQueuedPromptReach = 64;

// Where a queued prompt goes by its time among `items`: starting at `at`
// (the items from entries before its line), it moves back past items later
// than it, or else on past items earlier than it, at most kQueuedPromptReach
// places. *open is set when it moved on to the end of the list with reach
// left, so that items added later may still move it.
std::size_t queued_prompt_place(const std::deque<ClassifiedItem>& items, std::size_t at,
                                UtcTime time, bool* open);

// The tool calls of an item list and the results that answer them: which
// places stand between a call and its result.
class CallSpans {
 public:
  explicit CallSpans(const std::deque<ClassifiedItem>& items);

  // The first place at or after `place` (a place being the position an
  // item inserted there takes) that stands between no call before it and
  // that call's result after it.
  std::size_t after_open_calls(std::size_t place) const;

  // The ids of the calls before `place` that nothing in the list answers.
  std::vector<std::string> unanswered_before(std::size_t place) const;

 private:
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // call, result; by call
  std::vector<std::size_t> reach_;  // per span: the latest result of it and those before
  std::vector<std::pair<std::size_t, std::string>> unanswered_;  // call, id; by call
};

// The latest time of the items before each place of `places` (sorted),
// nothing where no item comes before.
std::vector<std::optional<UtcTime>> latest_times_before(const std::deque<ClassifiedItem>& items,
                                                        const std::vector<std::size_t>& places);

// Inserts each prompt at its place (worked out against the list without the
// prompts); prompts with the same place keep their order. `places` and
// `prompts` are parallel, in file order of the lines.
void insert_queued_prompts(std::deque<ClassifiedItem>* items, std::vector<std::size_t> places,
                           std::vector<UserPrompt> prompts);

}  // namespace skrivo::parser
