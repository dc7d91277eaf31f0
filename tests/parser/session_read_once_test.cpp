// A session read on several threads reads each of its lines once: a line far
// longer than a stretch is neither read again by each stretch it covers nor
// by the stretch before it. One thread hands a long file's entries on in
// parts as it reads; the parts join up as the threads' stretches do.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "parser/display.h"
#include "parser/session.h"
#include "support/random_session.h"
#include "support/temp_dir.h"

namespace skrivo::parser {
namespace {

const UtcTime kNow = *utc_from_civil(2025, 3, 1, 12, 0, 0, 0);

// Bytes this process has read through system calls so far.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

std::string prompt_line(int n, const std::string& text) {
  std::string line = R"({"type":"user","uuid":"u)";
  line += std::to_string(n);
  line += R"(","parentUuid":)";
  line += n == 0 ? std::string("null") : "\"u" + std::to_string(n - 1) + '"';
  line += R"(,"timestamp":"2025-03-01T10:00:00.000Z","message":{"role":"user","content":")";
  line += text;
  line += "\"}}\n";
  return line;
}

std::string messages_json(const std::string& path, const ParseOptions& options) {
  Result<ParsedSession> session = parse_session(path, TimeFilter{}, kNow, options);
  if (!session) return "error: " + session.error();
  std::string json;
  write_display_messages_json(&json, session->messages);
  return json;
}

TEST(SessionReadOnce, LongLineIsReadOnce) {
  test::TempDir dir;
  const std::string path = (dir.path() / "s.jsonl").string();
  // The first stretch ends in the first line, so the second starts right at
  // the long line: the first must stop before it.
  std::string text = prompt_line(0, std::string(5000, 'a'));
  text += prompt_line(1, std::string(std::size_t{4} << 20, 'p'));
  for (int n = 2; n < 80; ++n) text += prompt_line(n, "short prompt " + std::to_string(n));
  test::write_file(path, text);

  const std::string one = messages_json(path, ParseOptions{1});
  ParseOptions options{8};
  options.slice_bytes = 4096;  // a thousand stretches, nearly all inside the long line
  const std::uint64_t before = bytes_read();
  EXPECT_EQ(messages_json(path, options), one);
  // Finding the cuts goes through the long line once, reading it once more.
  EXPECT_LT(bytes_read() - before, 5 * text.size() / 2);
}

TEST(SessionReadOnce, LongSessionReadInPartsGivesTheThreadsResult) {
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    test::TempDir dir;
    test::RandomSession session(dir.path(), seed);
    std::string text;
    for (int round = 0; round < 10; ++round) {
      session.add_subagent();
      text += session.lines(1500);
    }
    test::write_file(session.path(), text);
    const std::string one = messages_json(session.path().string(), ParseOptions{1});
    ASSERT_EQ(one.rfind("error", 0), std::string::npos) << one;
    ParseOptions options{4};
    options.slice_bytes = 64 << 10;
    EXPECT_EQ(messages_json(session.path().string(), options), one);
  }
}

}  // namespace
}  // namespace skrivo::parser
