// Reading a session on several threads, in stretches of any size, gives what
// one thread gives: the same messages, teams, permission mode and ongoing
// flag, written as JSON.
#include <string>

#include <gtest/gtest.h>

#include "parser/display.h"
#include "parser/session.h"
#include "support/random_session.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

const UtcTime kNow = *utc_from_civil(2025, 3, 1, 12, 0, 0, 0);

std::string parsed_json(const std::string& path, const ParseOptions& options) {
  Result<ParsedSession> session = parse_session(path, TimeFilter{}, kNow, options);
  if (!session) return "error: " + session.error();
  std::string json;
  write_display_messages_json(&json, session->messages);
  json += "\nteams:" + std::to_string(session->teams.size());
  for (const TeamInfo& team : session->teams) json += " " + team.name;
  json += "\nmode:" + session->permission_mode;
  json += session->ongoing ? "\nongoing" : "\nidle";
  return json;
}

TEST(ParallelParse, AnyThreadsAndStretchesGiveTheOneThreadResult) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    test::TempDir dir;
    test::RandomSession session(dir.path(), seed);
    std::string text;
    for (int round = 0; round < 4; ++round) {
      if (session.random()() % 2) session.add_subagent();
      text += session.lines(5 + static_cast<int>(session.random()() % 30));
    }
    // Now and then a last line still being written.
    if (seed % 3 == 0) text += "{\"type\":\"user\",\"uuid\":\"half";
    test::write_file(session.path(), text);

    const std::string one = parsed_json(session.path().string(), ParseOptions{1});
    ASSERT_EQ(one.rfind("error", 0), std::string::npos) << one;
    for (const unsigned threads : {2u, 4u}) {
      for (const std::uint64_t slice : {1u, 97u, 1000u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, stretches of " << slice);
        ParseOptions options{threads};
        options.slice_bytes = slice;
        EXPECT_EQ(parsed_json(session.path().string(), options), one);
      }
    }
  }
}

}  // namespace
}  // namespace skrivo::parser
