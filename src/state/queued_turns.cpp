// src/state/queued_turns.cpp
#include "state/queued_turns.h"

#include <set>
#include <utility>

namespace skrivo::state {

std::size_t QueuedTurns::group_at(std::size_t place) {
  const auto [it, added] = by_place_.try_emplace(place, groups_.size());
  if (added) groups_.push_back(Group{groups_.size(), place, std::nullopt});
  return it->second;
}

std::size_t QueuedTurns::root(std::size_t group) {
  std::size_t top = group;
  while (groups_[top].into != top) top = groups_[top].into;
  while (groups_[group].into != top) group = std::exchange(groups_[group].into, top);
  return top;
}

std::optional<std::size_t> QueuedTurns::enqueue(std::optional<std::string> shown) {
  if (!shown) {
    slots_.push_back(std::nullopt);
    return std::nullopt;
  }
  // It stands before this line until a "remove" line or a result moves it.
  const std::size_t number = prompts_.size();
  prompts_.push_back(Prompt{*shown, false, group_at(line_)});
  waiting_[std::move(*shown)].push_back(number);
  slots_.push_back(number);
  return number;
}

void QueuedTurns::remove() {
  if (slots_.empty()) return;
  const std::optional<std::size_t> front = slots_.front();
  slots_.pop_front();
  if (front) prompts_[*front].group = group_at(line_);
}

void QueuedTurns::call(const std::string& id) {
  if (!id.empty()) open_calls_.insert_or_assign(id, line_);
}

void QueuedTurns::result(const std::string& id) {
  const auto call = open_calls_.find(id);
  if (call == open_calls_.end()) return;
  const std::size_t called = call->second;
  open_calls_.erase(call);
  // The prompts placed after the call and before this result move on past
  // it, all to one place.
  auto moved = by_place_.upper_bound(called);
  if (moved == by_place_.end()) return;
  std::vector<std::size_t> groups;
  for (auto it = moved; it != by_place_.end(); ++it) groups.push_back(it->second);
  by_place_.erase(moved, by_place_.end());
  const std::size_t into = group_at(line_ + 1);
  for (const std::size_t group : groups) groups_[group].into = into;
}

void QueuedTurns::agent_line(bool counted) {
  ++replies_;
  // The groups without an answer yet are the newest, at the latest places.
  for (auto it = by_place_.rbegin(); it != by_place_.rend(); ++it) {
    Group& group = groups_[it->second];
    if (group.first_reply) break;
    group.first_reply = Reply{replies_, counted};
  }
}

void QueuedTurns::shown_again(std::string_view text) {
  const auto found = waiting_.find(std::string(text));
  if (found == waiting_.end()) return;
  for (const std::size_t number : found->second) prompts_[number].repeated = true;
  waiting_.erase(found);
}

std::int32_t QueuedTurns::turns() {
  std::int32_t turns = 0;
  std::set<std::size_t> answered;  // agent lines that count because of a queued prompt
  for (const Prompt& prompt : prompts_) {
    if (prompt.repeated) continue;
    ++turns;
    const std::optional<Reply>& reply = groups_[root(prompt.group)].first_reply;
    if (reply && !reply->counted && answered.insert(reply->number).second) ++turns;
  }
  return turns;
}

}  // namespace skrivo::state
