// tests/support/random_session.cpp
#include "support/random_session.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace skrivo::test {
namespace {

using Json = nlohmann::json;

// There are six texts, matching the `% 6` used at most picks. Some picks use `% 4` or `% 3` and so
// draw only from the first four or three.
const char* const kTexts[] = {
    "plain words",
    "line one\nline two\ttabbed \"quoted\" back\\slash",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
    "<command-name>/model</command-name>",
    "[Request interrupted by user]",
    "a longer text that goes on and on so that the stretches of a file end inside it "
    "more often than not, with a few more words to be sure",
};

}  // namespace

RandomSession::RandomSession(std::filesystem::path dir, std::uint32_t seed)
    : dir_(std::move(dir)), path_(dir_ / "s.jsonl"), random_(seed) {
  write_file(dir_ / "saved" / "kept.txt", "saved output text\n");
}

std::string RandomSession::uuid() {
  // Ids run u1, u2, … because counter_ is incremented first; add_subagent and typed text also read
  // counter_.
  std::string id = "u";
  id += std::to_string(++counter_);
  return id;
}

std::string RandomSession::time() {
  // Now and then a step back in time.
  seconds_ += static_cast<int>(random_() % 7) - 1;
  if (seconds_ < 0) seconds_ = 0;
  char text[40];
  // Minutes wrap at 60. For example, seconds_ 3725 prints minute (3725/60)%60 = 2 and second 5,
  // with random milliseconds.
  std::snprintf(text, sizeof text, "2025-03-01T10:%02d:%02d.%03dZ", (seconds_ / 60) % 60,
                seconds_ % 60, static_cast<int>(random_() % 1000));
  return text;
}

void RandomSession::add_subagent() {
  std::string id = "a";
  // The id adds the pending count to counter_: 2 pending with counter_ 7 gives "a9".
  id += std::to_string(pending_agents_.size() + counter_);
  pending_agents_.push_back(id);
  std::string text;
  std::string parent;
  // Writes 1 to 6 lines, with user lines at even i and assistant lines at odd i. Each line is
  // chained to the one before and marked sidechain.
  const int n = 1 + static_cast<int>(random_() % 6);
  for (int i = 0; i < n; ++i) {
    const std::string u = id + "-" + std::to_string(i);
    Json j;
    if (i % 2 == 0) {
      j = {{"type", "user"},
           {"message", {{"role", "user"}, {"content", kTexts[random_() % 6]}}}};
      // One user line in three becomes a tool result naming kept.txt inside persisted-output.
      if (random_() % 3 == 0) {
        j["message"]["content"] =
            Json::array({{{"type", "tool_result"},
                          {"tool_use_id", "x" + u},
                          {"content", "<persisted-output>Full output saved to: " +
                                          (dir_ / "saved" / "kept.txt").string() +
                                          "\n</persisted-output>"}}});
      }
    } else {
      j = {{"type", "assistant"},
           {"message",
            {{"role", "assistant"},
             {"model", "corvin-alpha-1"},
             {"content", Json::array({{{"type", "text"}, {"text", kTexts[random_() % 6]}}})},
             {"usage", {{"input_tokens", 10 + i}, {"output_tokens", 3}}}}}};
    }
    j["uuid"] = u;
    j["parentUuid"] = parent.empty() ? Json(nullptr) : Json(parent);
    j["isSidechain"] = true;
    j["timestamp"] = time();
    text += j.dump() + "\n";
    parent = u;
  }
  // Older versions of the agent wrote the transcript beside the session.
  const std::filesystem::path folder = random_() % 4 == 0 ? dir_ : dir_ / "s" / "subagents";
  // Only the transcript is written here; next_line later emits the call and result that name this
  // agent.
  write_file(folder / ("agent-" + id + ".jsonl"), text);
}

std::string RandomSession::queue_line(const std::string& operation, const std::string& content) {
  Json j = {{"type", "queue-operation"},
            {"operation", operation},
            {"timestamp", time()},
            {"sessionId", "s"}};
  // With empty content the field is left out entirely, as on "remove" lines.
  if (!content.empty()) j["content"] = content;
  return j.dump();
}

std::string RandomSession::cut(std::string* text) {
  if (text->empty()) return {};
  // `at` lies in [0, size). With size 10 and at 4, text keeps 4 bytes and the other 6 are
  // returned, so a non-empty text always gives a non-empty rest.
  const std::size_t at = random_() % text->size();
  std::string rest = text->substr(at);
  text->resize(at);
  return rest;
}

std::string RandomSession::next_line() {
  const std::string u = uuid();
  Json j;
  // Kinds 0–19 map as follows: 0–2 prompt, 3–6 assistant, 7 title, 8 rewind, 9 compaction, 10
  // sidechain, 11–13 odd lines, 14 queue and 15–19 a plain reply.
  const unsigned kind = random_() % 20;
  // Gives the entry uuid u and links it to the last chained entry. It then makes u the new parent
  // and records it for later rewinds and titles.
  const auto with_parent = [&](Json value) {
    value["uuid"] = u;
    value["parentUuid"] = parent_.empty() ? Json(nullptr) : Json(parent_);
    value["timestamp"] = time();
    parent_ = u;
    uuids_.push_back(u);
    return value;
  };
  // A deferred result is emitted half the time, ahead of any other choice, followed by its
  // "remove" line when one was set.
  if (!pending_results_.empty() && random_() % 2 == 0) {
    PendingResult pending = std::move(pending_results_.front());
    pending_results_.erase(pending_results_.begin());
    return with_parent(std::move(pending.result)).dump() + pending.handed_over;
  }
  // This check runs before the switch, so while agents wait, kinds 0–3 emit an agent call instead
  // of their usual line.
  if (!pending_agents_.empty() && kind < 4) {
    const std::string agent = pending_agents_.back();
    pending_agents_.pop_back();
    // The call id ties the tool_use to its tool_result, and agentId ties the result to the
    // transcript add_subagent wrote.
    const std::string call = "call-" + agent;
    std::string text = with_parent({{"type", "assistant"},
                                    {"message",
                                     {{"role", "assistant"},
                                      {"model", "corvin-alpha-1"},
                                      {"stop_reason", "tool_use"},
                                      {"content",
                                       Json::array({{{"type", "tool_use"},
                                                     {"id", call},
                                                     {"name", "Task"},
                                                     {"input",
                                                      {{"description", "job " + agent},
                                                       {"prompt", "do it"},
                                                       {"subagent_type", "worker"}}}}})}}}})
                           .dump() +
                       "\n";
    text += with_parent({{"type", "user"},
                         {"toolUseResult", {{"agentId", agent}, {"status", "completed"}}},
                         {"message",
                          {{"role", "user"},
                           {"content", Json::array({{{"type", "tool_result"},
                                                     {"tool_use_id", call},
                                                     {"content", "agent done"}}})}}}})
                .dump();
    return text;
  }
  switch (kind) {
    case 0:
    case 1:
    case 2: {
      j = with_parent({{"type", "user"},
                       {"message", {{"role", "user"}, {"content", kTexts[random_() % 6]}}}});
      // One prompt in three carries a permission mode.
      if (random_() % 3 == 0) j["permissionMode"] = random_() % 2 ? "plan" : "acceptEdits";
      break;
    }
    case 3:
    case 4:
    case 5:
    case 6: {
      const std::string call = "t" + u;
      Json blocks = Json::array({{{"type", "text"}, {"text", kTexts[random_() % 6]}}});
      if (random_() % 2) {
        blocks.push_back({{"type", "tool_use"},
                          {"id", call},
                          {"name", random_() % 2 ? "Bash" : "Read"},
                          {"input", {{"command", "ls"}, {"file_path", "/tmp/x"}}}});
      }
      j = with_parent({{"type", "assistant"},
                       {"message",
                        {{"role", "assistant"},
                         {"model", "corvin-alpha-1"},
                         {"stop_reason", blocks.size() > 1 ? "tool_use" : "end_turn"},
                         {"content", blocks},
                         {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}}}});
      if (blocks.size() > 1) {
        std::string text = j.dump() + "\n";
        // The user may type while the call runs: the prompt is queued among
        // the call's progress lines, and when the agent hands it over with
        // the result it writes a "remove" line right after that.
        std::string handed_over;
        // In one call in three, the user types during the call.
        if (random_() % 3 == 0) {
          // Its text may come again as a prompt later, or never.
          const std::string typed =
              random_() % 2 ? kTexts[random_() % 4] : "typed " + std::to_string(counter_);
          text += queue_line("enqueue", typed) + "\n";
          text += Json{{"type", "progress"},
                       {"uuid", uuid()},
                       {"parentUuid", u},
                       {"timestamp", time()},
                       {"toolUseID", call},
                       {"data", {{"type", "bash_progress"}, {"output", "working"}}}}
                      .dump() +
                  "\n";
          // Two times in three, the hand-over "remove" line follows the result.
          if (random_() % 3 != 0) handed_over = "\n" + queue_line("remove", "");
        }
        std::string content = kTexts[random_() % 6];
        // One result in three points at a saved file; half of those get a fresh 200-byte file,
        // own1, own2, and so on.
        if (random_() % 3 == 0) {
          // The same saved file named again and again: only the first
          // result of a parse shows it.
          content = "<persisted-output>Full output saved to: " +
                    (dir_ / "saved" / "kept.txt").string() + "\n</persisted-output>";
          if (random_() % 2) {
            const std::string own = (dir_ / "saved" / ("own" + std::to_string(++saved_))).string();
            write_file(own, std::string(200, 'o'));
            content = "<persisted-output>Full output saved to: " + own + "\n</persisted-output>";
          }
        }
        Json result = {{"type", "user"},
                       {"message",
                        {{"role", "user"},
                         {"content", Json::array({{{"type", "tool_result"},
                                                   {"tool_use_id", call},
                                                   {"content", content},
                                                   {"is_error", random_() % 5 == 0}}})}}}};
        if (random_() % 4 == 0) {
          // A long call: its result comes some lines later.
          text.pop_back();
          pending_results_.push_back(PendingResult{std::move(result), std::move(handed_over)});
          return text;
        }
        // The result is chained after the call, with its uuid taken at this point.
        return text + with_parent(std::move(result)).dump() + handed_over;
      }
      break;
    }
    case 7: {
      // A title, often repeated, naming some entry (or none of this file).
      const std::string leaf =
          uuids_.empty() || random_() % 4 == 0 ? "elsewhere" : uuids_[random_() % uuids_.size()];
      j = {{"type", "summary"},
           {"summary", "Title " + std::to_string(random_() % 3)},
           {"leafUuid", leaf}};
      break;
    }
    case 8: {
      // A rewind: a new prompt continues from an earlier entry.
      if (!uuids_.empty()) parent_ = uuids_[random_() % uuids_.size()];
      j = with_parent({{"type", "user"},
                       {"message", {{"role", "user"}, {"content", "again, differently"}}}});
      break;
    }
    case 9: {
      // A compaction: a fresh chain whose logical parent is the last entry.
      const std::string last = parent_;
      // Clearing parent_ gives the boundary a null parentUuid; logicalParentUuid keeps the link to
      // the old chain.
      parent_.clear();
      j = with_parent({{"type", "system"},
                       {"subtype", "compact_boundary"},
                       {"content", "Conversation compacted"}});
      j["logicalParentUuid"] = last;
      break;
    }
    case 10:
      // This line skips with_parent, so it is not recorded, does not move parent_, and gets an
      // empty-string parentUuid when the chain is empty.
      j = {{"type", "assistant"},
           {"uuid", u},
           {"parentUuid", parent_},
           {"isSidechain", true},
           {"timestamp", time()},
           {"message", {{"role", "assistant"}, {"content", "side"}}}};
      break;
    case 11:
      // Either a truncated JSON line or a whitespace-only line.
      return random_() % 2 ? "{\"type\": \"user\", broken" : "   ";
    case 12:
      // A fixed line with raw bytes in its content and a uuid outside the chain.
      return "{\"type\":\"user\",\"uuid\":\"bad\",\"message\":{\"content\":\"\xff\xfe\"}}";
    case 13:
      j = with_parent({{"type", "system"}, {"subtype", "informational"}, {"content", "note"}});
      // The "\r" before the newline gives this line a CRLF ending.
      return j.dump() + "\r";
    case 14: {
      // A prompt queued while the agent works (its text often comes again
      // as a prompt later), taken off the queue, a task's notice, or a
      // command the agent then runs and writes as command entries.
      const unsigned op = random_() % 5;
      if (op == 0) return queue_line("remove", "");
      if (op == 3) return queue_line("enqueue", "<task-notification>done</task-notification>");
      if (op != 4) return queue_line("enqueue", kTexts[random_() % 3]);
      std::string text = queue_line("enqueue", "/mcp") + "\n";
      const std::string command =
          "<command-name>/mcp</command-name>\n<command-message>mcp</command-message>\n"
          "<command-args></command-args>";
      const std::string output = "<local-command-stdout>No servers</local-command-stdout>";
      // Half the time the command is written as a user entry first; the system entry then carries
      // either the output or the command text.
      if (random_() % 2) {
        const Json user = {{"type", "user"}, {"message", {{"role", "user"}, {"content", command}}}};
        text += with_parent(user).dump() + "\n";
      }
      j = with_parent({{"type", "system"}, {"subtype", "local_command"}, {"content", output}});
      if (random_() % 2) j["content"] = command;
      return text + j.dump();
    }
    default:
      j = with_parent({{"type", "assistant"},
                       {"message",
                        {{"role", "assistant"},
                         {"model", "corvin-alpha-1"},
                         {"stop_reason", "end_turn"},
                         {"content", Json::array({{{"type", "text"}, {"text", "ok " + u}}})},
                         {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}}}});
      break;
  }
  return j.dump();
}

std::string RandomSession::lines(int count) {
  std::string text;
  // One next_line may return several lines joined by "\n", and a newline follows each returned
  // string.
  for (int i = 0; i < count; ++i) text += next_line() + "\n";
  return text;
}

}  // namespace skrivo::test
