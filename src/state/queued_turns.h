// src/state/queued_turns.h
//
// The turns that prompts queued while the agent worked add to the session
// list's count, counted where the session view shows them
// (parser/queued_prompts.h): where the agent delivered each one, after the
// "remove" line that took it off the queue, else where its own line stands,
// and in either case after the results of the calls still open there. A
// prompt that a later user line shows again counts only there. Each prompt
// counts as a turn, and so does the agent line that answers it, unless an
// ordinary prompt or another queued one already made that line count.
//
// Fed the lines of one file in order, each announced by next_line(); a
// place is a number of lines. The work per line does not grow with the
// number of prompts queued. Copyable; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skrivo::state {

class QueuedTurns {
 public:
  // The next line of the file begins.
  void next_line() { ++line_; }

  // An "enqueue" line: `shown` is the prompt as the view shows it (trimmed),
  // nothing for a notice or an empty text. Gives the prompt's number.
  std::optional<std::size_t> enqueue(std::optional<std::string> shown);
  // A "remove" line: the front of the queue was handed over here.
  void remove();
  // A call of the agent's own, and a result answering one.
  void call(const std::string& id);
  void result(const std::string& id);
  // An agent line that answers prompts; `counted`: an ordinary prompt
  // already made it count.
  void agent_line(bool counted);

  // Whether a queued prompt may still be shown again by a later user line.
  bool waiting() const { return !waiting_.empty(); }
  // A user line that shows `text` (trimmed) as a prompt.
  void shown_again(std::string_view text);
  // Whether prompt `number` was shown again by a later user line.
  bool repeated(std::size_t number) const { return prompts_[number].repeated; }

  // The turns the queued prompts add.
  std::int32_t turns();

 private:
  struct Reply {
    std::size_t number = 0;  // among the agent lines that answer prompts
    bool counted = false;
  };
  // Prompts standing at one place move together; a group that moved into
  // another points to it.
  struct Group {
    std::size_t into;  // itself while it has not moved
    std::size_t place;
    std::optional<Reply> first_reply;  // the first agent line after the place
  };
  struct Prompt {
    std::string text;
    bool repeated = false;
    std::size_t group = 0;
  };

  std::size_t group_at(std::size_t place);
  std::size_t root(std::size_t group);

  std::size_t line_ = 0;
  std::size_t replies_ = 0;
  std::vector<Prompt> prompts_;
  std::vector<Group> groups_;
  std::map<std::size_t, std::size_t> by_place_;  // the groups that have not moved
  std::deque<std::optional<std::size_t>> slots_;  // the queue, front first: its prompts
  std::unordered_map<std::string, std::size_t> open_calls_;  // the line of each open call
  std::unordered_map<std::string, std::vector<std::size_t>> waiting_;  // by text
};

}  // namespace skrivo::state
