// A session read on several threads reads each of its lines once: a line far
// longer than a stretch is neither read again by each stretch it covers nor
// by the stretch before it.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "parser/display.h"
#include "parser/session.h"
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
  const std::string uuid = "u" + std::to_string(n);
  const std::string parent = n == 0 ? "null" : "\"u" + std::to_string(n - 1) + "\"";
  return R"({"type":"user","uuid":")" + uuid + R"(","parentUuid":)" + parent +
         R"(,"timestamp":"2025-03-01T10:00:00.000Z","message":{"role":"user","content":")" +
         text + "\"}}\n";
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

}  // namespace
}  // namespace skrivo::parser
