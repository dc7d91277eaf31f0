/*
 * Runs real system programs through run_process and checks what comes back: stdout, optional
 * stderr, the exit code, and the error texts for a missing program and for a timeout. Most cases
 * sit in one table of argv, options and expected results. The table is built from small helpers
 * that each set a single option over the defaults. Separate tests cover output larger than a pipe
 * buffer and children that outlive their time limit.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace skrivo::platform {
namespace {

using std::chrono::milliseconds;

// Expected results per case; err stays empty unless the options capture stderr.
struct RunCase {
  const char* name;
  std::vector<std::string> argv;
  ProcessOptions options;
  int exit_code;
  std::string out;
  std::string err;
};

// Each helper sets one option and leaves the rest at their defaults.
ProcessOptions with_stderr() {
  ProcessOptions o;
  o.capture_stderr = true;
  return o;
}

ProcessOptions with_env(std::string name, std::string value) {
  ProcessOptions o;
  o.env = {{std::move(name), std::move(value)}};
  return o;
}

ProcessOptions with_timeout(milliseconds timeout) {
  ProcessOptions o;
  o.timeout = timeout;
  return o;
}

TEST(RunProcess, CapturesOutputAndExitCode) {
  // Arguments reach the program as separate strings with no shell in between, so "$HOME;" and the
  // backquotes reach echo as plain text. The output string is built with length 4 so the NUL byte
  // from printf is kept. cat ends at once because stdin is empty. A death by signal 9 reads as
  // exit code 128 + 9.
  const RunCase cases[] = {
      {"output", {"printf", "a\\0b\\n"}, {}, 0, std::string("a\0b\n", 4), ""},
      {"exit code", {"sh", "-c", "echo x; exit 3"}, {}, 3, "x\n", ""},
      {"argument is not a shell string", {"echo", "$HOME;", "`id`"}, {}, 0, "$HOME; `id`\n", ""},
      {"stderr discarded", {"sh", "-c", "echo e >&2; echo o"}, {}, 0, "o\n", ""},
      {"stderr captured", {"sh", "-c", "echo e >&2; echo o"}, with_stderr(), 0, "o\n", "e\n"},
      {"stdin is empty", {"cat"}, {}, 0, "", ""},
      {"environment added",
       {"sh", "-c", "echo $SKRIVO_T"},
       with_env("SKRIVO_T", "1"),
       0,
       "1\n",
       ""},
      {"environment replaced", {"sh", "-c", "echo $HOME"}, with_env("HOME", "/x"), 0, "/x\n", ""},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, {}, 128 + 9, "", ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT stops at the first case that fails to start, since the field checks below would read
    // an error result.
    Result<ProcessOutput> r = run_process(c.argv, c.options);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
  }
}

TEST(RunProcess, ReadsOutputLargerThanAPipe) {
  // Three million bytes is far more than a pipe buffer holds, so this passes only if the output is
  // drained while the child still runs.
  Result<ProcessOutput> r = run_process({"head", "-c", "3000000", "/dev/zero"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 3000000u);
}

TEST(RunProcess, ReportsAMissingProgram) {
  Result<ProcessOutput> r = run_process({"skrivo-no-such-program"});
  ASSERT_FALSE(r.ok());
  // The error text is compared exactly, so it must stay "not found".
  EXPECT_EQ(r.error(), "not found");
}

TEST(RunProcess, StopsAProgramThatRunsTooLong) {
  // The second case leaves a background child holding the output pipe open
  // after the shell itself has exited.
  const std::vector<std::string> cases[] = {
      {"sleep", "30"},
      {"sh", "-c", "sleep 30 & echo started"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.back());
    // With a 200 ms limit the second case must still time out after the shell has exited, so
    // run_process does not return on the shell's exit alone.
    Result<ProcessOutput> r = run_process(argv, with_timeout(milliseconds(200)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "timed out");
  }
}

}  // namespace
}  // namespace skrivo::platform
