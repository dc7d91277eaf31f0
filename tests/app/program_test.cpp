// build/skrivo as a person starts it: the panic report of a bad command
// line, headless mode serving a temporary Corvin home over HTTP, with live
// events for a watched session and for the session list, and scripts/run.sh
// showing the examples on a machine without a Corvin home.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/temp_dir.h"

extern char** environ;

namespace skrivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes; a file that cannot be opened, such as an err file the child has
// not yet created, gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens in append mode so the text lands after what the session file already holds, the way a
// session grows while it is being watched.
void append(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// The command line of build/skrivo with `args`, run by `wrapper` (for
// example a virtual display) when one is given.
std::vector<std::string> skrivo_command(std::vector<std::string> args,
                                        std::vector<std::string> wrapper = {}) {
  // The wrapper's words come first and the binary follows as the command it runs: {"xvfb-run",
  // "-a", "dbus-run-session", "--"} with {"--web"} gives xvfb-run -a dbus-run-session -- <binary>
  // --web.
  wrapper.push_back(SKRIVO_BINARY);
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  return wrapper;
}

// `command` started with the environment changed by `env` (a null value
// unsets), its standard error going to a file. It runs in a process group of
// its own, which the destructor ends.
class Program {
 public:
  Program(std::vector<std::string> command, const std::map<std::string, const char*>& env,
          fs::path err_file)
      : err_file_(std::move(err_file)) {
    // argv points into the strings of `command`, a by-value parameter that lives until
    // posix_spawnp has returned; the array ends with the null entry exec requires.
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // Each inherited entry is kept unless its name, the text before the first '=', is a key of
    // `env`; a listed name is dropped even when its value is null, which is how a null value
    // unsets it.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    // Overrides with a value are added after the inherited entries, in the map's name order.
    for (const auto& [name, value] : env) {
      if (value != nullptr) env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child reads from and writes its standard output to /dev/null, so it never waits on a
    // terminal; standard error is truncated into err_file_, so each run starts with an empty file
    // for err() and wait_for_err().
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // POSIX_SPAWN_SETPGROUP with group 0 makes the child lead a new group whose id is its pid;
    // this is what lets kill(-pid_) in the destructor reach the wrapper and everything it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned =
        posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // After a failed spawn pid_ is -1, so started() reports false and the destructor signals
    // nothing.
    if (spawned != 0) pid_ = -1;
  }
  ~Program() {
    // No signal is sent when the spawn failed or when wait() has already reaped the child, whose
    // pid may since belong to another process.
    if (pid_ <= 0 || exit_code_) return;
    // The group: a wrapper's display server and bus end with the program.
    kill(-pid_, SIGTERM);
    // The group gets ten seconds to end on SIGTERM before it is killed, and the kill is then
    // waited for as well.
    if (!wait(10s)) {
      kill(-pid_, SIGKILL);
      wait(10s);
    }
  }

  bool started() const { return pid_ > 0; }
  std::string err() const { return read_file(err_file_); }

  // The exit code, or nothing when the program still runs after `limit`.
  std::optional<int> wait(Clock::duration limit) {
    // Polls with WNOHANG every 20 ms instead of blocking, so the limit is kept. Once exit_code_ is
    // set it is returned without calling waitpid again.
    const auto deadline = Clock::now() + limit;
    while (!exit_code_ && Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A death by signal is given shell-style as 128 plus the signal number: SIGTERM (15) gives
        // 143, so callers always get one integer.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return exit_code_;
  }

  // Waits until standard error holds `text`.
  bool wait_for_err(std::string_view text, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      // Re-reads the whole file on each pass, so text written in several pieces is still found
      // once it is complete.
      if (err().find(text) != std::string::npos) return true;
      // Gives up early when an exit has been recorded, since an ended program adds nothing more to
      // its standard error.
      if (wait(0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// One header line with its CRLF, handed to test::http_request together with a JSON body.
constexpr std::string_view kJson = "Content-Type: application/json\r\n";

// A loopback port another program listens on, for as long as this lives.
class HeldPort {
 public:
  HeldPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 1) == 0;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  // Closing the socket frees the port again when the holder goes out of scope.
  ~HeldPort() { close(fd_); }
  // Not copyable, so only one object closes the descriptor.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

 private:
  int fd_;
  bool listening_ = false;
  std::uint16_t port_ = 0;
};

// A loopback port nothing listens on (unless another program takes it now).
std::uint16_t free_port() { return HeldPort().port(); }

// The data of the last event `name` in an event stream's text.
std::optional<nlohmann::json> last_event(const std::string& stream, const std::string& name) {
  // Searches backwards for "event: NAME\ndata: ", so the newest event of that name wins. The data
  // runs to the next newline, which means it must be JSON on one line: "event: x\ndata: {}\n"
  // gives {}.
  const std::string marker = "event: " + name + "\ndata: ";
  const std::size_t at = stream.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + marker.size();
  return nlohmann::json::parse(stream.substr(begin, stream.find('\n', begin) - begin));
}

// A subscription to /api/events.
class EventStream {
 public:
  // Sends the request head by hand and reads only the response head. The connection stays open so
  // until() can go on reading events as they arrive.
  explicit EventStream(std::uint16_t port) : connection_(port) {
    connection_.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\n\r\n");
    head_status_ = connection_.read_stream_head().status;
  }
  int status() const { return head_status_; }
  // Everything the stream carried, once `text` has appeared in it; "" when
  // it did not within `limit`.
  std::string until(std::string_view text, std::chrono::milliseconds limit) {
    return connection_.read_stream_until(text, limit);
  }

 private:
  test::HttpConnection connection_;
  int head_status_ = 0;
};

// Turn n of a conversation: a prompt answered by the agent, each line the
// child of the one before.
std::string user_line(int n) {
  // Turn 1 has a null parent, and turn n's user line hangs from the agent line of turn n-1: n = 3
  // gives parentUuid "a2". Appended turns therefore chain onto the last one.
  const std::string parent = n == 1 ? "null" : "\"a" + std::to_string(n - 1) + "\"";
  return R"({"type":"user","uuid":"u)" + std::to_string(n) + R"(","parentUuid":)" + parent +
         R"(,"timestamp":"2026-01-01T10:00:00.000Z","cwd":"/w",)"
         R"("sessionId":"s","message":{"role":"user","content":"question )" +
         std::to_string(n) + "\"}}\n";
}

std::string agent_line(int n, int input, int output) {
  // The agent line's uuid is "a<n>" and its parent is "u<n>"; `input` and `output` become its
  // usage counts, from which the session totals are summed.
  return R"({"type":"assistant","uuid":"a)" + std::to_string(n) + R"(","parentUuid":"u)" +
         std::to_string(n) +
         R"(","timestamp":"2026-01-01T10:00:01.000Z","cwd":"/w","sessionId":"s",)"
         R"("requestId":"r)" +
         std::to_string(n) + R"(","message":{"id":"m)" + std::to_string(n) +
         R"(","role":"assistant","model":"corvin-quill-4-5","stop_reason":"end_turn",)"
         R"("content":[{"type":"text","text":"answer"}],"usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

TEST(Program, ArgumentThatIsNotUnicodePanicsWithExitCode101) {
  // An empty temporary home keeps the run away from any real user's files.
  test::TempDir dir;
  // The byte 0xff cannot appear in UTF-8, so the argument fails to decode. The report shows it
  // replaced by U+FFFD, which is the bytes EF BF BD in the pattern.
  Program program(skrivo_command({"--headless", "bad\xff"}), {{"HOME", dir.path().c_str()}},
                  dir.path() / "err.txt");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.wait(60s), std::optional<int>(101));
  const std::string err = program.err();
  // The group captures file:line:column from the first line, and the backreference \1 requires the
  // closing "at" line to repeat it exactly.
  const std::regex form(
      "PANIC: panicked at (src/app/run\\.cpp:[0-9]+:[0-9]+):\n"
      "argument is not valid Unicode: bad\xEF\xBF\xBD\n"
      "  at \\1\n");
  EXPECT_TRUE(std::regex_match(err, form)) << err;
}

TEST(Program, DesktopModeWithoutADisplaySaysSoAndPanicsWithExitCode101) {
  test::TempDir dir;
  // DISPLAY and WAYLAND_DISPLAY are unset, so desktop mode, chosen when no flag is given, finds no
  // display even on a machine that has one.
  Program program(skrivo_command({}),
                  {{"HOME", dir.path().c_str()},
                   {"XDG_CONFIG_HOME", (dir.path() / "config").c_str()},
                   {"DISPLAY", nullptr},
                   {"WAYLAND_DISPLAY", nullptr}},
                  dir.path() / "err.txt");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.wait(60s), std::optional<int>(101)) << program.err();
  const std::string err = program.err();
  const std::regex form(
      "no display could be opened; `skrivo --headless` serves the page without one\n"
      "PANIC: panicked at (src/app/run\\.cpp:[0-9]+:[0-9]+):\n"
      "error while running the application: no display could be opened\n"
      "  at \\1\n");
  EXPECT_TRUE(std::regex_match(err, form)) << err;
}

// Web mode on a virtual display, with an xdg-open of ours that notes what it
// was asked to open.
class WebModeProgram : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    // A shell script named xdg-open, placed first on PATH, appends its first argument to
    // xdg-open.log next to itself ($0.log); opened() reads that log back.
    test::write_file(bin_ / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"$0.log\"\n");
    // owner_all includes the execute bit, so the script can be run by name.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    // Runs under a virtual X server and a private session bus, so the window can open without a
    // real display. SKRIVO_HTTP_HOST is unset because the tests expect the address 127.0.0.1.
    program_.emplace(
        skrivo_command(std::move(args), {"xvfb-run", "-a", "dbus-run-session", "--"}),
        std::map<std::string, const char*>{{"HOME", home_.path().c_str()},
                                           {"XDG_CONFIG_HOME", (home_.path() / "config").c_str()},
                                           {"PATH", path_.c_str()},
                                           {"SKRIVO_HTTP_PORT", port_text_.c_str()},
                                           {"SKRIVO_HTTP_HOST", nullptr}},
        home_.path() / "err.txt");
    ASSERT_TRUE(program_->started());
  }
  std::string opened() const { return read_file(bin_ / "xdg-open.log"); }

  test::TempDir home_;
  // Members are initialised in declaration order, so home_ exists before bin_, path_ and the rest
  // are built from it.
  fs::path bin_ = home_.path() / "bin";
  // The test's own PATH stays after bin_, so the wrapper tools and sh are still found.
  std::string path_ = bin_.string() + ":" + std::getenv("PATH");
  // Chosen when the fixture is built; a test may replace port_text_ before start() puts its text
  // into the environment.
  std::string port_text_ = std::to_string(free_port());
  std::string address_ = "http://127.0.0.1:" + port_text_ + "/";
  // Declared last, so it is destroyed first: the process group is stopped before the temporary
  // home is removed.
  std::optional<Program> program_;
};

TEST_F(WebModeProgram, OpensThePagesAddressInTheBrowser) {
  start({"--web"});
  ASSERT_TRUE(
      program_->wait_for_err("Web mode: opening " + address_ + " in your browser...\n", 60s))
      << program_->err();
  // The log is written by a separate process after the message appears, so it is polled for up to
  // 30 s instead of read once.
  const auto deadline = Clock::now() + 30s;
  while (opened().empty() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(opened(), address_ + "\n");
  EXPECT_FALSE(program_->wait(0ms)) << "web mode runs until it is ended from outside";
}

TEST_F(WebModeProgram, NoOpenPrintsTheBackgroundLineAndOpensNothing) {
  start({"--no-open", "--web"});
  ASSERT_TRUE(program_->wait_for_err("Web mode: " + address_ + " (background, no browser)\n", 60s))
      << program_->err();
  // Waiting for the listening line as well means any open that was going to follow would already
  // have happened when opened() is checked.
  ASSERT_TRUE(program_->wait_for_err("HTTP API: listening on", 30s)) << program_->err();
  EXPECT_EQ(opened(), "");
  EXPECT_EQ(program_->err().find("Web mode: opening"), std::string::npos);
}

TEST_F(WebModeProgram, HeldPortEndsWithTheServersErrorAndOpensNothing) {
  // Another program listens on the port the server would take.
  const HeldPort held;
  ASSERT_TRUE(held.listening());
  // Changed before start(), which is where port_text_'s text is put into the environment.
  port_text_ = held.port_text();
  start({"--web"});
  const std::optional<int> code = program_->wait(60s);
  ASSERT_TRUE(code) << "web mode without its server must end: " << program_->err();
  EXPECT_NE(*code, 0);
  const std::string err = program_->err();
  // The leading newline requires the error to begin a line of its own.
  EXPECT_NE(err.find("\nthe HTTP server is not running: failed to bind 127.0.0.1:" + port_text_ +
                     ": "),
            std::string::npos)
      << err;
  // No "Web mode:" line at all means no page address was announced before the failure.
  EXPECT_EQ(err.find("Web mode:"), std::string::npos) << err;
  EXPECT_EQ(opened(), "");
}

class HeadlessProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // One session file holding a single turn (100 input and 10 output tokens) in a project folder
    // named -w. CORVIN_PROJECTS_DIR is unset in start(), so the folder is found under HOME.
    fs::create_directories(project_);
    test::write_file(session_, user_line(1) + agent_line(1, 100, 10));
  }
  void start() {
    program_.emplace(
        skrivo_command({"--headless"}),
        std::map<std::string, const char*>{{"HOME", home_.path().c_str()},
                                           {"XDG_CONFIG_HOME", (home_.path() / "config").c_str()},
                                           {"SKRIVO_HTTP_PORT", port_text_.c_str()},
                                           {"SKRIVO_HTTP_HOST", nullptr},
                                           {"SKRIVO_STATIC_DIR", nullptr},
                                           {"CORVIN_PROJECTS_DIR", nullptr},
                                           // Headless mode needs no display.
                                           {"DISPLAY", nullptr},
                                           {"WAYLAND_DISPLAY", nullptr}},
        home_.path() / "err.txt");
    ASSERT_TRUE(program_->started());
  }
  // Starts the program and waits for its headless line.
  void start_serving() {
    // ASSERT_NO_FATAL_FAILURE is needed because an ASSERT inside start() returns only from
    // start(); this stops start_serving() too.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(program_->wait_for_err("Headless mode: ", 60s)) << program_->err();
  }

  test::TempDir home_;
  // The port is picked when the fixture is built, and port_text_, declared after it, is made from
  // it.
  std::uint16_t port_ = free_port();
  std::string port_text_ = std::to_string(port_);
  fs::path project_ = home_.path() / ".corvin" / "projects" / "-w";
  fs::path session_ = project_ / "s.jsonl";
  std::optional<Program> program_;
};

TEST_F(HeadlessProgram, NamesTheAddressItServesOnceBoundAndServesTheApi) {
  // SKRIVO_HTTP_PORT is a free port, not the default one.
  ASSERT_NE(port_, 11423);
  start_serving();
  // All of standard error must be exactly these two lines, with the listening line first.
  EXPECT_EQ(program_->err(), "HTTP API: listening on http://127.0.0.1:" + port_text_ +
                                 "\nHeadless mode: HTTP API on http://127.0.0.1:" + port_text_ +
                                 "\n");
  const test::HttpResponse dirs = test::http_request(port_, "GET", "/api/project-dirs");
  EXPECT_EQ(dirs.status, 200);
  // The only project folder is the one SetUp created, returned as a JSON array with one element.
  EXPECT_EQ(dirs.body, nlohmann::json::array({project_.string()}).dump());
}

TEST_F(HeadlessProgram, HeldPortSaysTheServerIsNotRunningAndEnds) {
  const HeldPort held;
  ASSERT_TRUE(held.listening());
  port_text_ = held.port_text();
  start();
  // Headless mode ends with exit code 0 here, unlike web mode, which ends with a nonzero code when
  // the port is held.
  ASSERT_EQ(program_->wait(60s), std::optional<int>(0)) << program_->err();
  // The server's line, then the one that takes the place of the headless
  // line, with the same reason.
  const std::regex form("HTTP API: (failed to bind 127\\.0\\.0\\.1:" + port_text_ +
                        ": [^\n]+)\n"
                        "the HTTP server is not running: \\1\n");
  EXPECT_TRUE(std::regex_match(program_->err(), form)) << program_->err();
}

TEST_F(HeadlessProgram, WatchedSessionAndListSendTheirEvents) {
  start_serving();
  // The event stream is opened before the watch is requested, so no event sent after the watch can
  // be missed.
  EventStream events(port_);
  ASSERT_EQ(events.status(), 200);
  const test::HttpResponse watched =
      test::http_request(port_, "POST", "/api/session/watch", kJson,
                         nlohmann::json{{"path", session_.string()}}.dump());
  ASSERT_EQ(watched.body, R"({"ok":true})") << watched.status;

  // The watch is in place when the request returns: a turn appended at once
  // is seen, and the update shows the totals of the whole session.
  append(session_, user_line(2) + agent_line(2, 1000, 50));
  const std::string stream = events.until("\"input_tokens\":1100,", 30s);
  ASSERT_FALSE(stream.empty()) << program_->err();
  const std::optional<nlohmann::json> update = last_event(stream, "session-update");
  ASSERT_TRUE(update) << program_->err();
  EXPECT_EQ((*update)["session_totals"]["output_tokens"], 60);
  EXPECT_EQ((*update)["session_totals"]["total_tokens"], 1160);
  EXPECT_EQ((*update)["count"], 4);

  const test::HttpResponse picker =
      test::http_request(port_, "POST", "/api/picker/watch", kJson,
                         nlohmann::json{{"projectDirs", {project_.string()}}}.dump());
  ASSERT_EQ(picker.body, R"({"ok":true})") << picker.status;
  // A new session file in the watched folder must bring a picker-refresh event whose data is an
  // empty object.
  test::write_file(project_ / "new.jsonl", user_line(1));
  const std::optional<nlohmann::json> refresh =
      last_event(events.until("event: picker-refresh\n", 30s), "picker-refresh");
  ASSERT_TRUE(refresh) << program_->err();
  EXPECT_EQ(*refresh, nlohmann::json::object());
}

// scripts/run.sh --headless for a user whose home folder is `home_`, with
// the program already built (a build folder holding a link to it), so the
// script installs and builds nothing.
class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // home_ starts empty, and the first test checks again at its end that it still is.
    fs::create_directories(home_);
    fs::create_directories(build_);
    // The build folder holds only a link to the built binary, which is what the script finds as
    // the program.
    fs::create_symlink(SKRIVO_BINARY, build_ / "skrivo");
  }
  void start() {
    // XDG data, cache and state are unset, so those locations can only come from HOME or the
    // program's defaults.
    program_.emplace(
        std::vector<std::string>{"bash", SKRIVO_SOURCE_DIR "/scripts/run.sh", "--headless"},
        std::map<std::string, const char*>{{"HOME", home_.c_str()},
                                           {"XDG_CONFIG_HOME", config_.c_str()},
                                           {"XDG_DATA_HOME", nullptr},
                                           {"XDG_CACHE_HOME", nullptr},
                                           {"XDG_STATE_HOME", nullptr},
                                           {"SKRIVO_BUILD_DIR", build_.c_str()},
                                           {"SKRIVO_HTTP_PORT", port_text_.c_str()},
                                           {"SKRIVO_HTTP_HOST", nullptr},
                                           {"SKRIVO_STATIC_DIR", nullptr},
                                           {"CORVIN_PROJECTS_DIR", nullptr},
                                           {"DISPLAY", nullptr},
                                           {"WAYLAND_DISPLAY", nullptr}},
        dir_.path() / "err.txt");
    ASSERT_TRUE(program_->started());
    // The listening line shows the server accepts requests, so the API calls that follow can be
    // made.
    ASSERT_TRUE(program_->wait_for_err("HTTP API: listening on", 60s)) << program_->err();
  }
  // The session list of every project folder the program finds.
  nlohmann::json sessions() {
    // Two requests: first the project folders the program discovered, then the session list for
    // exactly those folders.
    const test::HttpResponse dirs = test::http_request(port_, "GET", "/api/project-dirs");
    EXPECT_EQ(dirs.status, 200) << dirs.body;
    const test::HttpResponse list = test::http_request(
        port_, "POST", "/api/sessions", kJson,
        nlohmann::json{{"dirs", nlohmann::json::parse(dirs.body)}}.dump());
    EXPECT_EQ(list.status, 200) << list.body;
    return nlohmann::json::parse(list.body);
  }

  test::TempDir dir_;
  // dir_ is declared first, so every path below can be built from it.
  fs::path home_ = dir_.path() / "home";
  std::string config_ = (home_ / ".config").string();
  fs::path build_ = dir_.path() / "build";
  std::uint16_t port_ = free_port();
  std::string port_text_ = std::to_string(port_);
  std::optional<Program> program_;
};

TEST_F(RunScript, WithoutCorvinHomeShowsTheExamplesFromAHomeInTheBuildFolder) {
  start();
  // The build folder is used in canonical form, with links in the temporary path resolved, before
  // it is looked for in the script's message.
  const fs::path example_home = fs::canonical(build_) / "example-home";
  EXPECT_NE(program_->err().find("with " + example_home.string() + " as the home folder"),
            std::string::npos)
      << program_->err();
  // fs::equivalent accepts the example home's folder either as a link to the examples directory or
  // as that directory itself.
  EXPECT_TRUE(fs::equivalent(example_home / ".corvin", test::examples_dir()));

  // The webshop session with its name from .corvin/sessions and its debug
  // log from .corvin/debug.
  const nlohmann::json list = sessions();
  const auto webshop = std::find_if(list.begin(), list.end(), [](const nlohmann::json& row) {
    return row["session_id"] == "1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13";
  });
  ASSERT_NE(webshop, list.end()) << list.dump();
  EXPECT_EQ((*webshop)["name"], "Cart discount fix");
  const std::string path = (*webshop)["path"];
  // rfind at position 0 is a starts-with check: the session path must lie under the example home's
  // projects folder.
  EXPECT_EQ(path.rfind((example_home / ".corvin" / "projects").string(), 0), 0u) << path;
  const test::HttpResponse log =
      test::http_request(port_, "GET", "/api/debug-log?path=" + path + "&minLevel=error");
  ASSERT_EQ(log.status, 200) << log.body;
  const nlohmann::json entries = nlohmann::json::parse(log.body);
  ASSERT_EQ(entries.size(), 1u) << log.body;
  EXPECT_EQ(entries[0]["message"], "upload failed: connection refused");

  // Settings saved in this run stay in the example home; the user's home
  // folder and config folder get nothing.
  const test::HttpResponse saved = test::http_request(port_, "POST", "/api/wsl/distros", kJson,
                                                      R"({"distros":["Ubuntu"]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The saved distribution must appear in the example home's settings file, and the user's home
  // must stay empty.
  EXPECT_NE(read_file(example_home / ".config" / "skrivo" / "settings.json").find("Ubuntu"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(RunScript, WithCorvinHomeShowsTheUsersOwnSessions) {
  const fs::path project = home_ / ".corvin" / "projects" / "-w";
  test::write_file(project / "s.jsonl", user_line(1) + agent_line(1, 100, 10));
  start();
  // With a projects folder already in the user's home, the script never mentions examples and
  // creates no example home.
  EXPECT_EQ(program_->err().find("example"), std::string::npos) << program_->err();
  EXPECT_FALSE(fs::exists(build_ / "example-home"));
  const nlohmann::json list = sessions();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // The single session listed is the user's own file.
  EXPECT_EQ(list[0]["path"], (project / "s.jsonl").string());
}

}  // namespace
}  // namespace skrivo
