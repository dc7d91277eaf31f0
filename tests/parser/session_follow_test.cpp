// A session that grows by appends, followed by a SessionFollower, reads the
// same as a fresh parse of the same bytes after every append: messages,
// teams, permission mode and ongoing flag, written as JSON. Where the
// follower gives up, a fresh parse of its own must take over.
#include "parser/session_follow.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/display.h"
#include "parser/session.h"
#include "support/random_session.h"
#include "support/temp_dir.h"
#include "support/team_helpers.h"

namespace skrivo::parser {
namespace {

namespace fs = std::filesystem;

std::string session_json(const std::vector<DisplayMessage>& messages,
                         const std::vector<TeamInfo>& teams, const std::string& mode,
                         bool ongoing) {
  std::string json;
  write_display_messages_json(&json, messages);
  json += "\nteams:" + teams_json(teams);
  json += "\nmode:" + mode;
  json += ongoing ? "\nongoing" : "\nidle";
  return json;
}

std::string fresh_json(const std::string& path, UtcTime now) {
  Result<ParsedSession> session = parse_session(path, TimeFilter{}, now, ParseOptions{1});
  if (!session) return "error: " + session.error();
  return session_json(session->messages, session->teams, session->permission_mode,
                      session->ongoing);
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// A view of the session as a viewer keeps it: the follower's messages, put
// together from its updates, and a fresh parse whenever it gives up.
class Follow {
 public:
  explicit Follow(std::string path) : path_(std::move(path)) {}

  std::string parse(UtcTime now) {
    Result<ParsedSession> parsed = follower_.parse(path_, now, ParseOptions{2, 97});
    if (!parsed) return "error: " + parsed.error();
    messages_ = std::move(parsed->messages);
    teams_ = std::move(parsed->teams);
    mode_ = std::move(parsed->permission_mode);
    ongoing_ = parsed->ongoing;
    return json();
  }

  // The follower's update when it gives one (counted in *grown), else a
  // fresh parse.
  std::string update(UtcTime now, int* grown) {
    std::optional<SessionGrowth> growth = follower_.update(path_, now);
    if (!growth) return parse(now);
    ++*grown;
    EXPECT_LE(growth->kept, messages_.size());
    messages_.resize(std::min(growth->kept, messages_.size()));
    for (DisplayMessage& m : growth->added) messages_.push_back(std::move(m));
    teams_ = std::move(growth->teams);
    mode_ = std::move(growth->permission_mode);
    ongoing_ = growth->ongoing;
    return json();
  }

 private:
  std::string json() const { return session_json(messages_, teams_, mode_, ongoing_); }

  std::string path_;
  SessionFollower follower_;
  std::vector<DisplayMessage> messages_;
  std::vector<TeamInfo> teams_;
  std::string mode_;
  bool ongoing_ = false;
};

// Random byte positions, some at line ends and some inside lines.
std::vector<std::size_t> cut_points(const std::string& text, std::mt19937& random) {
  const int pieces = 2 + static_cast<int>(random() % 5);
  std::vector<std::size_t> cuts;
  for (int i = 1; i < pieces; ++i) {
    std::size_t at = random() % (text.size() + 1);
    if (random() % 2) {
      const std::size_t line_end = text.find('\n', at);
      at = line_end == std::string::npos ? text.size() : line_end + 1;
    }
    cuts.push_back(at);
  }
  cuts.push_back(text.size());
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

TEST(SessionFollower, AppendsReadAsAFreshParse) {
  const UtcTime start = utc_now();
  int grown = 0;
  for (std::uint32_t seed = 1; seed <= 160; ++seed) {
    SCOPED_TRACE(seed);
    test::TempDir dir;
    test::RandomSession session(dir.path(), seed);
    std::mt19937& random = session.random();
    const std::string path = session.path().string();
    std::string text;
    for (int round = 0; round < 3; ++round) {
      if (random() % 3 == 0) session.add_subagent();
      text += session.lines(4 + static_cast<int>(random() % 20));
    }
    const std::vector<std::size_t> cuts = cut_points(text, random);
    test::write_file(session.path(), text.substr(0, cuts[0]));

    Follow follow(path);
    UtcTime now = start;
    ASSERT_EQ(follow.parse(now), fresh_json(path, now));
    for (std::size_t k = 1; k < cuts.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "append " << k);
      append(session.path(), text.substr(cuts[k - 1], cuts[k] - cuts[k - 1]));
      const unsigned change = random() % 8;
      if (change == 0) {
        // A new subagent, started by lines that follow.
        session.add_subagent();
        append(session.path(), session.lines(1 + static_cast<int>(random() % 3)));
      } else if (change == 1 || change == 2) {
        // A subagent transcript grows, in the subagents' folder or beside
        // the session.
        const fs::path folder = change == 1 ? dir.path() / "s" / "subagents" : dir.path();
        std::error_code ec;
        for (fs::directory_iterator agents(folder, ec); !ec && agents != fs::directory_iterator();
             agents.increment(ec)) {
          if (!agents->path().filename().string().starts_with("agent-")) continue;
          append(agents->path(),
                 "{\"type\":\"assistant\",\"uuid\":\"late\",\"isSidechain\":true,\"timestamp\":\"2025-03-01T11:00:00Z\","
                 "\"message\":{\"role\":\"assistant\",\"content\":\"late\"}}\n");
          break;
        }
      }
      // Time goes on, now and then past the minute that keeps a file fresh.
      now.seconds += static_cast<std::int64_t>(random() % 3) * 40;
      EXPECT_EQ(follow.update(now, &grown), fresh_json(path, now));
    }
  }
  // The appends must have been taken up by the follower often, not only by
  // its fresh parses.
  EXPECT_GT(grown, 20);
}


// Lines of a small session that starts a subagent "A" with the call
// "call-A"; its transcript is one prompt the agent has not answered yet, so
// the subagent is at work for a minute after its file was written.
std::string line(const std::string& body) { return "{" + body + "}\n"; }

const std::string kPrompt =
    line(R"("type":"user","uuid":"u1","timestamp":"2025-03-01T10:00:00Z",)"
         R"("message":{"role":"user","content":"go"})");
const std::string kStart =
    line(R"("type":"assistant","uuid":"u2","parentUuid":"u1","timestamp":"2025-03-01T10:00:01Z",)"
         R"("message":{"role":"assistant","model":"corvin-alpha-1","stop_reason":"tool_use",)"
         R"("content":[{"type":"tool_use","id":"call-A","name":"Task",)"
         R"("input":{"description":"job","prompt":"do it"}}]})") +
    line(R"("type":"user","uuid":"u3","parentUuid":"u2","timestamp":"2025-03-01T10:00:02Z",)"
         R"("toolUseResult":{"agentId":"A"},"message":{"role":"user","content":)"
         R"([{"type":"tool_result","tool_use_id":"call-A","content":"done"}]})");
const std::string kNext =
    line(R"("type":"user","uuid":"u4","parentUuid":"u3","timestamp":"2025-03-01T10:00:03Z",)"
         R"("message":{"role":"user","content":"next"})");
std::string answer(const std::string& parent) {
  return line(R"("type":"assistant","uuid":"u5","parentUuid":")" + parent +
              R"(","timestamp":"2025-03-01T10:00:04Z","message":{"role":"assistant",)"
              R"("model":"corvin-alpha-1","stop_reason":"end_turn",)"
              R"("content":[{"type":"text","text":"ok"}]})");
}
const std::string kAgent =
    line(R"("type":"user","uuid":"a1","isSidechain":true,"timestamp":"2025-03-01T10:00:01Z",)"
         R"("message":{"role":"user","content":"work"})");

std::string timeless(const std::string& parent) {
  return line(R"("type":"assistant","uuid":"u3","parentUuid":")" + parent +
              R"(","message":{"role":"assistant","model":"corvin-alpha-1",)"
              R"("content":[{"type":"text","text":"no time"}]})");
}

// What the old messages depend on beyond the file's own lines: the
// subagents' transcripts and ongoing flags, and the clock reading that an
// entry without a time takes.
TEST(SessionFollower, ChangesBeyondTheNewLinesReadAsAFreshParse) {
  struct Case {
    const char* name;
    std::string before;
    std::string agent;  // the subagent's transcript; "" for none
    bool agent_late;    // written after the first parse
    std::string appended;
    std::int64_t later_seconds;  // how much later the update runs
    std::string then = "";       // appended for a second update, later again
  };
  const Case cases[] = {
      // The subagent's minute runs out: its flag in an old message turns.
      {"stale subagent", kPrompt + kStart + kNext, kAgent, false, answer("u4"), 90},
      // Its call is in the agent run that the new lines go on with.
      {"open run linked", kPrompt + kStart, kAgent, false, answer("u3"), 0},
      // Its transcript shows up after the session was read.
      {"late transcript", kPrompt + kStart + kNext, kAgent, true, answer("u4"), 0},
      // Entries without a time take the clock reading of each parse.
      {"timeless entry", kPrompt + kStart.substr(0, kStart.find('\n') + 1) + timeless("u2") + kNext, "",
       false, answer("u4"), 5},
      {"timeless subagent entry", kPrompt + kStart + kNext,
       line(R"("type":"user","uuid":"a1","isSidechain":true,)"
            R"("message":{"role":"user","content":"work"})"),
       false, answer("u4"), 5},
      // The next update must not keep it.
      {"timeless new entry", kPrompt, "", false, timeless("u1"), 5, answer("u3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "s.jsonl";
    const fs::path agent = dir.path() / "s" / "subagents" / "agent-A.jsonl";
    if (!c.agent.empty() && !c.agent_late) test::write_file(agent, c.agent);
    test::write_file(path, c.before);
    Follow follow(path.string());
    UtcTime now = utc_now();
    ASSERT_EQ(follow.parse(now), fresh_json(path.string(), now));
    if (!c.agent.empty() && c.agent_late) test::write_file(agent, c.agent);
    append(path, c.appended);
    now.seconds += c.later_seconds;
    int grown = 0;
    EXPECT_EQ(follow.update(now, &grown), fresh_json(path.string(), now));
    if (c.then.empty()) continue;
    append(path, c.then);
    now.seconds += c.later_seconds;
    EXPECT_EQ(follow.update(now, &grown), fresh_json(path.string(), now));
  }
}

// The lines of a call "b1" that runs while the user types "check again":
// the call, the queued prompt and a progress line; then the call's result,
// the queue's "remove" line, an answer.
const std::string kCall =
    line(R"("type":"assistant","uuid":"u2","parentUuid":"u1","timestamp":"2025-03-01T10:00:01Z",)"
         R"("message":{"role":"assistant","model":"corvin-alpha-1","stop_reason":"tool_use",)"
         R"("content":[{"type":"tool_use","id":"b1","name":"Bash","input":{"command":"make"}}]})");
const std::string kTyped =
    line(R"("type":"queue-operation","operation":"enqueue","timestamp":"2025-03-01T10:00:05Z",)"
         R"("content":"check again")") +
    line(R"("type":"progress","uuid":"p1","parentUuid":"u2","timestamp":"2025-03-01T10:00:06Z",)"
         R"("toolUseID":"b1","data":{"type":"bash_progress","output":"working"})");
const std::string kResult =
    line(R"("type":"user","uuid":"u3","parentUuid":"u2","timestamp":"2025-03-01T10:01:20Z",)"
         R"("message":{"role":"user","content":)"
         R"([{"type":"tool_result","tool_use_id":"b1","content":"built"}]})");
const std::string kRemove =
    line(R"("type":"queue-operation","operation":"remove","timestamp":"2025-03-01T10:01:21Z")");
// A second call "b2" and its result, after the first one's result.
const std::string kSecondCall =
    line(R"("type":"assistant","uuid":"v1","parentUuid":"u3","timestamp":"2025-03-01T10:01:30Z",)"
         R"("message":{"role":"assistant","model":"corvin-alpha-1","stop_reason":"tool_use",)"
         R"("content":[{"type":"tool_use","id":"b2","name":"Bash","input":{"command":"test"}}]})") +
    line(R"("type":"user","uuid":"v2","parentUuid":"v1","timestamp":"2025-03-01T10:02:00Z",)"
         R"("message":{"role":"user","content":)"
         R"([{"type":"tool_result","tool_use_id":"b2","content":"passed"}]})");
const std::string kLastPrompt =
    line(R"("type":"user","uuid":"u6","parentUuid":"u5","timestamp":"2025-03-01T10:03:00Z",)"
         R"("message":{"role":"user","content":"thanks"})");

// A queued prompt already shown moves when later lines deliver it: its
// "remove" line, or the result of a call it follows. The follower must read
// those as a fresh parse does, and take up what does not move it.
TEST(SessionFollower, QueuedPromptsMoveWithTheLinesThatDeliverThem) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> appends;
    int taken_up;  // updates the follower gives without a fresh parse
  };
  const std::string enqueued = kTyped.substr(0, kTyped.find('\n') + 1);
  const Case cases[] = {
      {"the result of the call it follows", kPrompt + kCall + kTyped,
       {kResult, kRemove, answer("u3")}, 1},
      {"its remove line after a later call's result", kPrompt + kCall + kResult + enqueued,
       {kSecondCall, kRemove, answer("v2")}, 2},
      {"nothing that moves it", kPrompt + kCall + kTyped + kResult + kRemove,
       {answer("u3"), kLastPrompt}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "s.jsonl";
    test::write_file(path, c.before);
    Follow follow(path.string());
    const UtcTime now = utc_now();
    ASSERT_EQ(follow.parse(now), fresh_json(path.string(), now));
    int grown = 0;
    for (const std::string& more : c.appends) {
      append(path, more);
      EXPECT_EQ(follow.update(now, &grown), fresh_json(path.string(), now));
    }
    EXPECT_EQ(grown, c.taken_up);
  }
}

// "same" when `growth` brings the messages of the last parse to a fresh
// parse of `path`.
std::string growth_json(std::vector<DisplayMessage> messages,
                        const std::optional<SessionGrowth>& growth, const std::string& path,
                        UtcTime now) {
  if (!growth) return "no growth";
  messages.resize(std::min(growth->kept, messages.size()));
  for (const DisplayMessage& message : growth->added) messages.push_back(message);
  const std::string grown = session_json(messages, {}, "", false);
  const Result<ParsedSession> fresh = parse_session(path, TimeFilter{}, now, ParseOptions{1});
  if (!fresh) return "error: " + fresh.error();
  const std::string expected = session_json(fresh->messages, {}, "", false);
  return grown == expected ? "same" : grown + "\n" + expected;
}

// A tail read once for several followers is taken up only by a follower
// that stands at its mark; one read from anywhere else is read again from
// the follower's own mark, so no new line is lost or read twice.
TEST(SessionFollower, TakesUpATailFromItsOwnMarkOnly) {
  struct Case {
    const char* name;
    int from;  // the tail's mark: 0 the follower's own, 1 a fresh reader's, 2 one further on
    bool long_answer = false;  // too long for the tail to hold: read from the file
  };
  const Case cases[] = {{"its own mark", 0},
                        {"a fresh reader's", 1},
                        {"further on", 2},
                        {"its own mark, an append too long to hold", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir.path() / "s.jsonl";
    test::write_file(path, kPrompt);
    SessionFollower follower;
    const UtcTime now = utc_now();
    Result<ParsedSession> first = follower.parse(path.string(), now, ParseOptions{1});
    ASSERT_TRUE(first);
    ASSERT_NE(follower.mark(), nullptr);
    std::string added = answer("u1");
    if (c.long_answer) {
      added.replace(added.find("\"ok\""), 4, "\"" + std::string(kHeldTailBytes, 'o') + "\"");
    }
    append(path, added);
    TailMark mark = *follower.mark();
    if (c.from == 1) mark = TailMark{};
    if (c.from == 2) {
      const SessionTail read = read_session_tail(path.string(), mark);
      mark = *read.mark_at(read.end);
      append(path, kNext.substr(0, kNext.find("uuid")));
    }
    const SessionTail tail = read_session_tail(path.string(), mark);
    if (c.long_answer) EXPECT_FALSE(tail.held);
    const std::optional<SessionGrowth> growth = follower.update(path.string(), tail, now);
    EXPECT_EQ(growth_json(std::move(first->messages), growth, path.string(), now), "same");
    if (c.long_answer) EXPECT_EQ(follower.mark()->consumed, fs::file_size(path));
  }
}

}  // namespace
}  // namespace skrivo::parser
