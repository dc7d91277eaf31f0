// The command line's flags and the mode they choose, and the panic report's
// form.
#include "app/run.h"

#include <gtest/gtest.h>

#include "platform/panic.h"
#include "support/temp_dir.h"

namespace skrivo::app {
namespace {

// One row: the name for the trace, the arguments as main receives them, and the flags and mode
// expected.
struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  Flags flags;
  Mode mode;
};

// From the rows, the field order is web, headless, no-open: --no-open --web gives {true, false,
// true}. Headless beats web in either order, and --no-open alone leaves desktop mode.
const FlagCase kFlagCases[] = {
    {"nothing", {"skrivo"}, {}, Mode::Desktop},
    {"no-open alone", {"skrivo", "--no-open"}, {false, false, true}, Mode::Desktop},
    {"web", {"skrivo", "--web"}, {true, false, false}, Mode::Web},
    {"web and no-open", {"skrivo", "--no-open", "--web"}, {true, false, true}, Mode::Web},
    {"headless then web", {"skrivo", "--headless", "--web"}, {true, true, false}, Mode::Headless},
    {"web then headless", {"skrivo", "--web", "--headless"}, {true, true, false}, Mode::Headless},
    {"all three",
     {"skrivo", "--no-open", "--headless", "--web"},
     {true, true, true},
     Mode::Headless},
    {"repeated", {"skrivo", "--web", "--web"}, {true, false, false}, Mode::Web},
    {"letter case", {"skrivo", "--Web", "--HEADLESS"}, {}, Mode::Desktop},
    {"one dash", {"skrivo", "-web", "-headless"}, {}, Mode::Desktop},
    {"with a value", {"skrivo", "--web=1", "--headless=yes"}, {}, Mode::Desktop},
    {"blank around", {"skrivo", " --web", "--headless "}, {}, Mode::Desktop},
    {"program path", {"--headless"}, {false, true, false}, Mode::Headless},
    {"other arguments", {"skrivo", "file.jsonl", "--web", "-x"}, {true, false, false}, Mode::Web},
};

TEST(ReadFlags, EachFlagIsAWholeArgumentAnywhere) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    // Each argument, including the first, is compared whole and case-sensitively, so "--headless"
    // given as the program path still counts.
    const Flags flags = read_flags(c.args);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(mode_of(flags), c.mode);
  }
}

TEST(OpenBrowserUi, OpensWhereTheServerListensAndNothingWhenItDoesNot) {
  EXPECT_EQ(page_address(8080), "http://127.0.0.1:8080/");
  // Given the server's error instead of a port, open_browser_ui fails with that same text,
  // unchanged.
  const Result<void> opened = open_browser_ui(
      Error{"the HTTP server is not running: failed to bind 127.0.0.1:11423: in use"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "the HTTP server is not running: failed to bind 127.0.0.1:11423: in use");
}

TEST(PanicText, LocationEndsTheFirstLineAndTheMessageFollows) {
  EXPECT_EQ(platform::panic_text({"it broke", {"src/app/run.cpp", 12, 7}}),
            "PANIC: panicked at src/app/run.cpp:12:7:\nit broke\n  at src/app/run.cpp:12:7\n");
  // With an empty message, the first line loses its trailing colon and no message line follows.
  EXPECT_EQ(platform::panic_text({"", {"a.cpp", 1, 2}}),
            "PANIC: panicked at a.cpp:1:2\n  at a.cpp:1:2\n");
}

}  // namespace
}  // namespace skrivo::app
