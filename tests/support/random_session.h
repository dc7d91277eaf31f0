// tests/support/random_session.h
//
// Random session folders for differential tests: a transcript with prompts,
// answers, tool calls and results (some naming saved outputs), subagent
// starts, summaries (repeated), rewinds, compactions, sidechain lines,
// damaged lines, CR LF endings, blank lines, non-ASCII text, prompts queued
// between calls and while a call runs (handed over with its result or not),
// a queued command the agent runs, and subagent transcripts (in its
// "subagents" folder, or beside it as older versions of the agent wrote
// them). The same seed gives the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace skrivo::test {

class RandomSession {
 public:
  // Files go under `dir`: the transcript is dir/s.jsonl.
  RandomSession(std::filesystem::path dir, std::uint32_t seed);

  const std::filesystem::path& path() const { return path_; }

  // `count` more lines for the transcript (text only; nothing is written).
  std::string lines(int count);
  // A whole new subagent transcript written beside the session, started by
  // a call in the next lines.
  void add_subagent();
  // A line cut at a random byte, for a half-written last line; the rest
  // comes with the next call.
  std::string cut(std::string* text);

  std::mt19937& random() { return random_; }

 private:
  std::string next_line();
  std::string queue_line(const std::string& operation, const std::string& content);
  std::string uuid();
  std::string time();

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::mt19937 random_;
  std::vector<std::string> uuids_;  // of the main conversation, in order
  std::vector<std::string> pending_agents_;
  // Results of calls still running, with the "remove" line that follows
  // each ("" for none).
  struct PendingResult {
    nlohmann::json result;
    std::string handed_over;
  };
  std::vector<PendingResult> pending_results_;
  std::string parent_;
  int counter_ = 0;
  int seconds_ = 0;
  int saved_ = 0;
};

}  // namespace skrivo::test
