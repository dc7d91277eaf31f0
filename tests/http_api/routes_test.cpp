// Route handlers called directly, on a temporary Corvin home.
#include "http_api/routes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/session.h"
#include "http_api/request.h"
#include "support/temp_dir.h"

namespace skrivo::http_api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Name of both the example transcript and its subagent folder; use_example_session copies the two
// together.
constexpr std::string_view kExampleId = "1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13";

// A session of `n` prompts "p0".."p<n-1>", one message each, a second apart
// from 10:00:00.
std::string prompts(int n) {
  // Each record is one JSON line. For example, i=3 gets uuid "u3", timestamp 10:00:03Z and parent
  // "u2".
  std::string text;
  for (int i = 0; i < n; ++i) {
    json j = {{"type", "user"},
              {"uuid", "u" + std::to_string(i)},
              {"timestamp", "2025-03-01T10:00:" + std::string(i < 10 ? "0" : "") +
                                std::to_string(i) + "Z"},
              {"cwd", "/work"},
              {"gitBranch", "main"},
              {"message", {{"role", "user"}, {"content", "p" + std::to_string(i)}}}};
    // Only the first prompt has a null parent, so the records chain into a single thread.
    j["parentUuid"] = i == 0 ? json(nullptr) : json("u" + std::to_string(i - 1));
    text += j.dump() + "\n";
  }
  return text;
}

// Returns the file's bytes unchanged, or an empty string if the file cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs every test against a fresh home under a temporary folder, so settings, projects and debug
// logs never touch the real environment. With CORVIN_PROJECTS_DIR cleared, the default projects
// root is projects_, as the settings test confirms.
class RoutesTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so home_ exists before home_env_ reads it.
  // Moving the ScopedEnv members above the paths would pass unset values.
  RoutesTest()
      : home_env_("HOME", home_.c_str()),
        config_env_("XDG_CONFIG_HOME", (dir_.path() / "config").c_str()),
        projects_env_("CORVIN_PROJECTS_DIR", nullptr),
        tz_("TZ", "UTC") {
    // tzset makes the C library take up the TZ value that was just set.
    tzset();
    fs::create_directories(project_);
    // Each test gets its own AppState, so caches, watchers and the current session start empty.
    api_.state = std::make_shared<state::AppState>();
  }

  // Finds the route in api_routes() by exact method and path and calls its handler directly, with
  // no server involved. GET requests carry the text as the query, and all other methods carry it
  // as a JSON body.
  HttpReply call(std::string_view method, std::string_view path, std::string body_or_query = "") {
    for (const Route& route : api_routes()) {
      if (route.method != method || route.path != path) continue;
      HttpRequest request;
      request.method = std::string(method);
      request.path = std::string(path);
      if (method == "GET") {
        request.query = std::move(body_or_query);
      } else {
        request.content_type = "application/json";
        request.body = std::move(body_or_query);
      }
      HttpReply reply = route.handler(api_, request);
      // The reply body may come in parts; these two lines turn it into one plain string that the
      // tests can compare.
      reply.body = whole_body(reply);
      reply.body_parts = nullptr;
      return reply;
    }
    // An unknown route records a test failure and returns an empty reply, so the calling test
    // carries on.
    ADD_FAILURE() << "no route " << method << " " << path;
    return {};
  }
  static json body_of(const HttpReply& reply) { return json::parse(reply.body); }
  // Copies the example session (with its subagent folder) into the project.
  fs::path use_example_session() {
    // The example folder holds the transcript next to a folder of the same name; both are copied
    // so that subagent links resolve.
    const fs::path from = test::examples_dir() / "projects" / "-home-dev-webshop";
    const std::string name(kExampleId);
    fs::copy(from / (name + ".jsonl"), project_ / (name + ".jsonl"));
    fs::copy(from / name, project_ / name, fs::copy_options::recursive);
    return project_ / (name + ".jsonl");
  }

  // Owns the temporary folder; every path below derives from it, and it is removed with the
  // fixture.
  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path projects_ = home_ / ".corvin" / "projects";
  fs::path project_ = projects_ / "-work";
  test::ScopedEnv home_env_;
  test::ScopedEnv config_env_;
  test::ScopedEnv projects_env_;
  test::ScopedEnv tz_;
  ApiState api_;
};

TEST_F(RoutesTest, LoadWindowsOfASession) {
  // Ten prompts p0..p9, one message each, so count is always 10 whatever the window.
  const fs::path session = project_ / "s.jsonl";
  test::write_file(session, prompts(10));
  struct Case {
    const char* name;
    std::string extra;  // members after "path"
    std::vector<std::string> contents;
    std::size_t start;
  };
  // A limit of 0 returns only the header while still echoing the given start. A start past the end
  // is clamped to the count: start 50 gives start 10 and no messages.
  const Case cases[] = {
      {"everything", "", {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}, 0},
      {"header only", R"(,"start":0,"limit":0)", {}, 0},
      {"start past a limit of 0", R"(,"start":5,"limit":0)", {}, 5},
      {"a window", R"(,"start":3,"limit":2)", {"p3", "p4"}, 3},
      {"to the end", R"(,"start":8,"limit":100)", {"p8", "p9"}, 8},
      {"start beyond the end", R"(,"start":50)", {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = call("POST", "/api/session/load",
                           R"({"path":)" + json(session.string()).dump() + c.extra + "}");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json");
    const json view = body_of(reply);
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> contents;
    for (const json& m : view["messages"]) contents.push_back(m["content"]);
    EXPECT_EQ(contents, c.contents);
    // count, roles and meta describe the whole session, not just the returned window.
    EXPECT_EQ(view["count"], 10);
    EXPECT_EQ(view["start"], c.start);
    EXPECT_EQ(view["roles"].size(), 10u);
    EXPECT_EQ(view["path"], session.string());
    EXPECT_EQ(view["meta"]["cwd"], "/work");
  }
  // The reply's keys come in their fixed order.
  HttpReply header = call("POST", "/api/session/load",
                          R"({"path":)" + json(session.string()).dump() + R"(,"limit":0})");
  const std::string& text = header.body;
  std::size_t at = 0;
  // Each key is searched for from where the previous one was found, so the test fails if two keys
  // swap places.
  for (const char* key : {"\"messages\"", "\"teams\"", "\"path\"", "\"ongoing\"", "\"meta\"",
                          "\"session_totals\"", "\"count\"", "\"start\"", "\"roles\"",
                          "\"context_tokens\""}) {
    const std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // The command writes the same bytes.
  Result<std::string> command = commands::load_session(*api_.state, session.string(), 0, 0);
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(*command, header.body);
}

TEST_F(RoutesTest, LoadRecordsTheCurrentSessionAndDiscoveryReportsItsFlag) {
  const fs::path session = project_ / "s.jsonl";
  test::write_file(session, prompts(2));
  ASSERT_EQ(call("POST", "/api/session/load", R"({"path":)" + json(session.string()).dump() + "}")
                .status,
            200u);
  {
    // The lock is held only inside this block, so the discovery call below can read the same slot.
    auto current = api_.state->current_session.lock();
    ASSERT_TRUE(current->has_value());
    EXPECT_EQ((*current)->path, session.string());
    (*current)->ongoing = true;  // as the watcher would after a re-parse
  }
  // Discovery reads is_ongoing from the current session, which is why the flag set above shows up
  // here.
  HttpReply list = call("POST", "/api/sessions", R"({"dirs":)" + json({project_.string()}).dump() + "}");
  ASSERT_EQ(list.status, 200u) << list.body;
  ASSERT_EQ(body_of(list).size(), 1u);
  EXPECT_EQ(body_of(list)[0]["path"], session.string());
  EXPECT_EQ(body_of(list)[0]["is_ongoing"], true);
  // An empty folder list gives an empty JSON array, not an error.
  EXPECT_EQ(call("POST", "/api/sessions", R"({"dirs":[]})").body, "[]");
}

// Transcript lines after the prompt "p0" of prompts(1), from 10:00:01 on.
std::string agent_lines(std::initializer_list<std::string_view> records) {
  std::string text;
  int n = 0;
  std::string parent = "u0";
  for (std::string_view record : records) {
    // Uuids run a1, a2, ...; the first one is parented on u0, the p0 prompt. The timestamp has a
    // single seconds digit, so up to nine records keep a valid time.
    const std::string uuid = "a" + std::to_string(++n);
    text += R"({"uuid":")" + uuid + R"(","parentUuid":")" + parent +
            R"(","timestamp":"2025-03-01T10:00:0)" + std::to_string(n) + R"(Z",)" +
            std::string(record) + "}\n";
    parent = uuid;
  }
  return text;
}

// An assistant turn that stops on a Bash call meant to run in the background.
constexpr std::string_view kBackgroundCall =
    R"("type":"assistant","message":{"role":"assistant","model":"m","stop_reason":"tool_use",)"
    R"("content":[{"type":"tool_use","id":"t1","name":"Bash",)"
    R"("input":{"command":"make","run_in_background":true}}]})";
// The tool result says only that the command started; it never reports that the command finished.
constexpr std::string_view kBackgroundStarted =
    R"("type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
    R"("content":"Command running in background with ID: b1"}]})";
// The closing text of the turn, with stop_reason end_turn.
constexpr std::string_view kReply =
    R"("type":"assistant","message":{"role":"assistant","model":"m","stop_reason":"end_turn",)"
    R"("content":[{"type":"text","text":"The build runs in the background."}]})";

void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Both the access time and the modification time are set to the same whole second.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A session is active only while it is written: its agent stopped months ago
// with a background command never reported finished (which the parse alone
// takes for work still going on), and the same file is active when written
// now, or when one of its subagents writes.
TEST_F(RoutesTest, AnUnfinishedTurnIsOngoingOnlyWhileTheSessionIsWritten) {
  const fs::path session = project_ / "s.jsonl";
  test::write_file(session, prompts(1) + agent_lines({kBackgroundCall, kBackgroundStarted, kReply}));
  const fs::path subagent = project_ / "s" / "subagents" / "agent-x.jsonl";
  test::write_file(subagent, prompts(1));
  // Ninety days in seconds.
  const std::int64_t months_ago = ::time(nullptr) - 90 * 86400;
  set_mtime(session, months_ago);
  set_mtime(subagent, months_ago);
  // The flag of a load through the view cache, checked against a load by id
  // with a time bound (a parse of its own) and the current session's flag.
  const std::string load = json{{"path", session.string()}, {"limit", 0}}.dump();
  // Compares three sources for the flag: a load that goes through the view cache, a load by id
  // whose time bound forces a separate parse, and the current session recorded by the load. All
  // three must agree.
  const auto ongoing = [&] {
    const json loaded = body_of(call("POST", "/api/session/load", load));
    const json by_id = body_of(call("GET", "/api/session", "id=s&since=2025-03-01T10:00:00Z"));
    EXPECT_EQ(loaded["ongoing"], by_id["ongoing"]);
    auto current = api_.state->current_session.lock();
    EXPECT_TRUE(current->has_value() && (*current)->ongoing == by_id["ongoing"]);
    return loaded["ongoing"].get<bool>();
  };
  EXPECT_FALSE(ongoing()) << "written months ago";
  set_mtime(session, ::time(nullptr));
  EXPECT_TRUE(ongoing()) << "the same file touched now";
  // Two minutes old already counts as not being written.
  set_mtime(session, ::time(nullptr) - 120);
  EXPECT_FALSE(ongoing()) << "last written two minutes ago";
  // Only the subagent file under s/subagents is fresh, and that alone makes the session active.
  set_mtime(subagent, ::time(nullptr));
  EXPECT_TRUE(ongoing()) << "a subagent transcript written now";

  // A tool call cut off months ago, without its result: not active either.
  const fs::path cut = project_ / "cut.jsonl";
  test::write_file(cut, prompts(1) + agent_lines({kBackgroundCall}));
  set_mtime(cut, months_ago);
  EXPECT_EQ(body_of(call("POST", "/api/session/load", json{{"path", cut.string()}}.dump()))["ongoing"],
            false);
}

TEST_F(RoutesTest, PathsThatAreNoSessionGetErrorsAtOnce) {
  const fs::path fifo = project_ / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path outside = dir_.path() / "elsewhere" / "s.jsonl";
  test::write_file(outside, prompts(2));
  const fs::path link = project_ / "link.jsonl";
  fs::create_symlink(outside, link);
  const fs::path missing = project_ / "missing.jsonl";
  // A sibling whose name only starts like the root's.
  const fs::path sibling = projects_.string() + "-other/-work/s.jsonl";
  test::write_file(sibling, prompts(2));

  struct Case {
    const char* name;
    fs::path path;
    std::string error_start;
  };
  // Each path that is not allowed is reported as "No such file or directory", even when the file
  // exists. Only the fifo and the folder cases leave the OS message open.
  const Case cases[] = {
      {"missing", missing, "opening " + missing.string() + ": No such file or directory (os error 2)"},
      {"fifo", fifo, "opening " + fifo.string() + ": "},
      {"folder", project_, "opening " + project_.string() + ": "},
      {"outside the projects", outside, "opening " + outside.string() + ": No such file or directory (os error 2)"},
      {"sibling of the root", sibling,
       "opening " + sibling.string() + ": No such file or directory (os error 2)"},
      {"link leading outside", link, "opening " + link.string() + ": No such file or directory (os error 2)"},
      {"device", "/dev/zero", "opening /dev/zero: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = json(c.path.string()).dump();
    for (const char* route : {"/api/session/load", "/api/session/message"}) {
      // The same body serves both routes; the load route ignores the extra index key.
      HttpReply reply = call("POST", route, R"({"path":)" + path + R"(,"index":0})");
      EXPECT_EQ(reply.status, 500u);
      const std::string error = body_of(reply)["error"];
      EXPECT_EQ(error.substr(0, c.error_start.size()), c.error_start) << route;
    }
    // Meta does not fail: it returns 200 with empty fields for any of these paths.
    HttpReply meta = call("GET", "/api/session/meta", "path=" + c.path.string());
    EXPECT_EQ(meta.status, 200u);
    EXPECT_EQ(meta.body, R"({"cwd":"","git_branch":"","permission_mode":""})");
  }
  // A failed load never records a current session.
  EXPECT_FALSE(api_.state->current_session.lock()->has_value());

  for (const char* route : {"/api/session/load", "/api/session/message"}) {
    // An empty path is refused with 400 before any file is opened.
    HttpReply empty = call("POST", route, R"({"path":"","index":0})");
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.body, R"({"error":"no session path provided"})");
  }
  EXPECT_EQ(call("GET", "/api/session/meta", "path=").body,
            R"({"error":"no session path provided"})");
}

TEST_F(RoutesTest, SessionChangedBetweenRequestsIsReadAfresh) {
  const fs::path session = project_ / "s.jsonl";
  const std::string load = json{{"path", session.string()}, {"limit", 0}}.dump();
  test::write_file(session, prompts(5));
  // The second load must read the file afresh: if the cached view of 5 prompts were served, the
  // count would stay 5.
  EXPECT_EQ(body_of(call("POST", "/api/session/load", load))["count"], 5);
  test::write_file(session, prompts(2));
  EXPECT_EQ(body_of(call("POST", "/api/session/load", load))["count"], 2);
  fs::remove(session);
  // Once the file is deleted, load and message both fail with 500 instead of serving the old view.
  HttpReply gone = call("POST", "/api/session/load", load);
  EXPECT_EQ(gone.status, 500u);
  EXPECT_EQ(call("POST", "/api/session/message", json{{"path", session.string()}, {"index", 0}}.dump())
                .status,
            500u);
}

TEST_F(RoutesTest, MessageComesWholeAndAnIndexBeyondTheEndIsNotFound) {
  const fs::path session = use_example_session();
  HttpReply header = call("POST", "/api/session/load",
                          R"({"path":)" + json(session.string()).dump() + R"(,"limit":0})");
  const std::size_t count = body_of(header)["count"];
  ASSERT_GT(count, 1u);

  // Indexes run from 0 to count-1, so index count is the first one past the end.
  HttpReply beyond = call("POST", "/api/session/message",
                          R"({"path":)" + json(session.string()).dump() +
                              R"(,"index":)" + std::to_string(count) + "}");
  EXPECT_EQ(beyond.status, 404u);
  EXPECT_EQ(beyond.body, R"({"error":"message not found"})");

  // Light copies in the view, tool inputs in the message of its own.
  HttpReply all = call("POST", "/api/session/load", R"({"path":)" + json(session.string()).dump() + "}");
  const json messages = body_of(all)["messages"];
  // Looks for the first tool call. The view carries it with an empty input, while the message
  // route for the same index returns the full input. The test stops at the first tool call it
  // finds.
  for (std::size_t i = 0; i < count; ++i) {
    for (const json& item : messages[i]["items"]) {
      if (item["item_type"] != "ToolCall") continue;
      EXPECT_EQ(item["tool_input"], "");
      HttpReply whole = call("POST", "/api/session/message",
                             json{{"path", session.string()}, {"index", i}}.dump());
      ASSERT_EQ(whole.status, 200u);
      bool has_input = false;
      const json message = body_of(whole);
      for (const json& full : message["items"]) {
        if (full["item_type"] == "ToolCall" && full["tool_input"] != "") has_input = true;
      }
      EXPECT_TRUE(has_input) << i;
      return;
    }
  }
  FAIL() << "the example has no tool call";
}

// An older agent's session: its subagent's transcript beside it, queued
// prompts, and outputs with terminal codes, which the reply keeps as written.
TEST_F(RoutesTest, LoadAnOlderAgentsSessionAndItsSubagentOnItsOwn) {
  const fs::path from = test::examples_dir() / "projects" / "-home-dev-scraper";
  // The example folder's contents go straight into project_, so the subagent transcript sits next
  // to the session file.
  fs::copy(from, project_, fs::copy_options::recursive);
  const auto load = [&](const std::string& name) {
    HttpReply reply = call("POST", "/api/session/load",
                           json{{"path", (project_ / name).string()}}.dump());
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return body_of(reply)["messages"];
  };
  const json session = load("6e4d2b19-8a3f-4c57-b1e0-3f9a7c5d2e84.jsonl");
  std::vector<std::string> prompts;
  for (const json& m : session) {
    if (m["role"] == "user") prompts.push_back(m["content"]);
  }
  EXPECT_EQ(prompts, (std::vector<std::string>{
                         "Why does the nightly scrape fail on the product pages?",
                         "check the robots.txt too", "also keep the old selector as a fallback",
                         "/model"}));
  // Terminal escape sequences in command output reach the reply untouched.
  EXPECT_EQ(session.back()["content"], "Kept model as \x1b[1mDefault\x1b[22m");
  bool linked = false;
  for (const json& item : session[1]["items"]) {
    // The second message holds a Subagent item whose agent_id names the transcript loaded below.
    if (item["item_type"] == "Subagent") linked = item["agent_id"] == "a4f09b2";
  }
  EXPECT_TRUE(linked);

  // A subagent transcript loads like any session, by its own file name.
  const json agent = load("agent-a4f09b2.jsonl");
  ASSERT_EQ(agent.size(), 2u);
  EXPECT_EQ(agent[0]["content"],
            "Find where product pages are parsed and why that could yield nothing.");
}

TEST_F(RoutesTest, SessionByIdWithTimeBounds) {
  // Two project folders hold the id; the one listed first wins.
  test::write_file(project_ / "abc.jsonl", prompts(10));
  test::write_file(projects_ / "-other" / "abc.jsonl", prompts(10));
  // The first folder that /api/project-dirs lists is the one expected to win the lookup by id.
  const fs::path first = fs::path(body_of(call("GET", "/api/project-dirs"))[0].get<std::string>());
  const std::string since_error =
      "invalid `since` timestamp \u2014 expected ISO 8601 UTC (e.g. 2025-01-15T10:00:00Z)";
  const std::string before_error =
      "invalid `before` timestamp \u2014 expected ISO 8601 UTC (e.g. 2025-01-15T10:00:00Z)";
  // The em dash takes three bytes in UTF-8, so these sizes pin the exact text and its encoding.
  ASSERT_EQ(since_error.size(), 79u);
  ASSERT_EQ(before_error.size(), 80u);
  struct Case {
    const char* name;
    std::string query;
    unsigned status;
    std::string error;       // for errors
    std::size_t count = 0;   // for views
  };
  // An unknown id is reported before the bounds are checked, so "nope&since=x" gives 404. Ids with
  // separators are not resolved into other folders. For the bounds, since is inclusive and before
  // is exclusive. Since 10:00:07 keeps p7..p9, which is 3. Before 10:00:02 keeps p0 and p1. Since
  // 02 and before 05 keep p2..p4.
  const Case cases[] = {
      {"empty id", "id=", 400, "no session id provided"},
      {"unknown id", "id=nope", 404, "session not found: nope"},
      {"unknown id with a bad bound", "id=nope&since=x", 404, "session not found: nope"},
      {"id leading out", "id=..%5Cx", 404, "session not found: ..\\x"},
      {"id with a slash", "id=..%2F-work%2Fabc", 404, "session not found: ../-work/abc"},
      {"date only", "id=abc&since=2025-01-15", 400, since_error},
      {"no zone", "id=abc&since=2025-01-15T10:00:00", 400, since_error},
      {"empty since", "id=abc&since=", 400, since_error},
      {"bad before", "id=abc&since=2025-03-01T10:00:02Z&before=x", 400, before_error},
      {"whole session", "id=abc", 200, "", 10},
      {"since", "id=abc&since=2025-03-01T10:00:07Z", 200, "", 3},
      {"offset", "id=abc&since=2025-03-01%2012:00:07%2B02:00", 200, "", 3},
      {"before", "id=abc&before=2025-03-01T10:00:02Z", 200, "", 2},
      {"both", "id=abc&since=2025-03-01T10:00:02Z&before=2025-03-01T10:00:05Z", 200, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = call("GET", "/api/session", c.query);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(body_of(reply), json({{"error", c.error}}));
      continue;
    }
    EXPECT_EQ(body_of(reply)["count"], c.count);
    EXPECT_EQ(body_of(reply)["path"], (first / "abc.jsonl").string());
  }
  // A poisoned settings lock turns the lookup by id into an error reply.
  api_.state->settings.lock().mark_poisoned();
  EXPECT_EQ(call("GET", "/api/session", "id=abc").body,
            R"({"error":"poisoned lock: another task failed inside"})");
  HttpReply no_id = call("GET", "/api/session", "");
  EXPECT_EQ(no_id.status, 400u);
  // A missing id is refused by the query reader, so the reply is plain text and not the JSON error
  // form.
  EXPECT_EQ(no_id.body, "Failed to deserialize query string: missing field `id`");
}

TEST_F(RoutesTest, SettingsPathChecks) {
  const fs::path folder = dir_.path() / "mine";
  fs::create_directories(folder);
  test::write_file(dir_.path() / "file", "x");
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    json want;  // the error, or the reply's projects_dir
  };
  // Blanks are not trimmed, so " folder" does not exist. Both null and an absent path clear the
  // override; the cases alternate between setting it and clearing it.
  const Case cases[] = {
      {"empty text", R"({"path":""})", 400, {{"error", "path does not exist: "}}},
      {"missing", R"({"path":"/no/such/dir"})", 400, {{"error", "path does not exist: /no/such/dir"}}},
      {"a file", json{{"path", (dir_.path() / "file").string()}}.dump(), 400,
       {{"error", "path is not a directory: " + (dir_.path() / "file").string()}}},
      {"blanks kept", json{{"path", " " + folder.string()}}.dump(), 400,
       {{"error", "path does not exist:  " + folder.string()}}},
      {"a folder", json{{"path", folder.string()}}.dump(), 200, folder.string()},
      {"null", R"({"path":null})", 200, nullptr},
      {"folder again", json{{"path", folder.string()}}.dump(), 200, folder.string()},
      {"absent", "{}", 200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = call("POST", "/api/settings/dir", c.body);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(body_of(reply), c.want);
      continue;
    }
    EXPECT_EQ(body_of(reply)["projects_dir"], c.want);
    // A successful change replies with the same body as GET /api/settings.
    EXPECT_EQ(reply.body, call("GET", "/api/settings").body);
  }
  // The last change removed the override, in the file as well.
  EXPECT_EQ(body_of(call("GET", "/api/settings"))["effective_dir"], projects_.string());
  EXPECT_EQ(read_file(dir_.path() / "config" / "skrivo" / "settings.json"), "{}");

  // Names are trimmed and empty ones dropped. " Ubuntu " then matches the later "Ubuntu", which is
  // kept only once.
  HttpReply distros = call("POST", "/api/wsl/distros", R"({"distros":[" Ubuntu ","","Ubuntu","Debian"]})");
  ASSERT_EQ(distros.status, 200u);
  EXPECT_EQ(distros.body, R"({"projects_dir":null,"default_dir":)" + json(projects_.string()).dump() +
                              R"(,"effective_dir":)" + json(projects_.string()).dump() +
                              R"(,"effective_dir_exists":true,"wsl_distros":["Ubuntu","Debian"]})");
  EXPECT_EQ(call("GET", "/api/wsl/distros").body, "[]");
}

TEST_F(RoutesTest, SaveFailureKeepsTheNewValueInMemory) {
  // A file where the config folder should be makes every save fail.
  test::write_file(dir_.path() / "config", "x");
  // The save fails, yet the route has already changed the setting in memory, so GET still shows
  // it.
  HttpReply reply = call("POST", "/api/wsl/distros", R"({"distros":["Ubuntu"]})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_TRUE(body_of(reply).contains("error"));
  EXPECT_EQ(body_of(call("GET", "/api/settings"))["wsl_distros"], json({"Ubuntu"}));
}

TEST_F(RoutesTest, ProjectDirsListTheRootsSubfolders) {
  HttpReply reply = call("GET", "/api/project-dirs");
  ASSERT_EQ(reply.status, 200u);
  // Only the one subfolder, -work, exists under the root here.
  EXPECT_EQ(body_of(reply), json({project_.string()}));
}

int thread_count() {
  std::size_t n = 0;
  // Each entry under /proc/self/task is one thread of this process (Linux only).
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return static_cast<int>(n);
}

// The thread count once it is `want`, or after a few seconds: a stopped
// watcher's threads end on their own shortly after the stop returns.
int thread_count_settling_at(int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int n = thread_count();
  while (n != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = thread_count();
  }
  return n;
}

TEST_F(RoutesTest, WatchingTwiceLeavesOneWatcher) {
  test::write_file(project_ / "a.jsonl", prompts(1));
  test::write_file(project_ / "b.jsonl", prompts(1));
  // A watcher starts threads of its own, and the count before the first watch is the baseline.
  const int before = thread_count();
  EXPECT_EQ(call("POST", "/api/session/watch", json{{"path", (project_ / "a.jsonl").string()}}.dump()).body,
            R"({"ok":true})");
  const int one = thread_count();
  EXPECT_GT(one, before);
  EXPECT_EQ(call("POST", "/api/session/watch", json{{"path", (project_ / "b.jsonl").string()}}.dump()).body,
            R"({"ok":true})");
  // Watching b replaces the watcher of a, so the count returns to that of a single watcher.
  EXPECT_EQ(thread_count_settling_at(one), one);

  // An empty folder list is accepted. The second call replaces the picker watcher, and unwatch
  // then empties its slot while leaving the session watcher in place.
  EXPECT_EQ(call("POST", "/api/picker/watch", R"({"projectDirs":[]})").body, R"({"ok":true})");
  EXPECT_EQ(call("POST", "/api/picker/watch", json{{"projectDirs", {project_.string()}}}.dump()).body,
            R"({"ok":true})");
  EXPECT_TRUE(api_.state->picker_watcher.lock()->has_value());
  EXPECT_EQ(call("POST", "/api/picker/unwatch").body, R"({"ok":true})");
  EXPECT_FALSE(api_.state->picker_watcher.lock()->has_value());
  EXPECT_TRUE(api_.state->session_watcher.lock()->has_value());

  // Unwatching also forgets the current session and the cached view.
  ASSERT_EQ(call("POST", "/api/session/load", json{{"path", (project_ / "b.jsonl").string()}}.dump()).status,
            200u);
  EXPECT_EQ(call("POST", "/api/session/unwatch").body, R"({"ok":true})");
  // Unwatching ends the session watcher's threads. The test then checks that the current session
  // and the view cache are cleared.
  EXPECT_EQ(thread_count_settling_at(before), before);
  EXPECT_FALSE(api_.state->current_session.lock()->has_value());
  EXPECT_FALSE(*api_.state->view_cache.lock());
  // Unwatching with nothing watched still answers ok.
  EXPECT_EQ(call("POST", "/api/session/unwatch").body, R"({"ok":true})");
}

// Watches the process holds in all its inotify instances.
int inotify_watch_count() {
  int count = 0;
  // Each inotify file descriptor lists one "inotify wd:" line per watch in its fdinfo entry.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) count += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
  }
  return count;
}

TEST_F(RoutesTest, PickerWatchesOnlyFoldersBelowAProjectsRoot) {
  const fs::path outside = dir_.path() / "outside";
  for (int i = 0; i < 20; ++i) fs::create_directories(outside / ("d" + std::to_string(i)));
  const int before = inotify_watch_count();
  const auto watch = [&](const std::vector<std::string>& dirs) {
    // A stopped watcher lets go of its watches on its own shortly after the
    // stop returns: count the new one's alone.
    EXPECT_EQ(call("POST", "/api/picker/unwatch").body, R"({"ok":true})");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inotify_watch_count() != before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(call("POST", "/api/picker/watch", json{{"projectDirs", dirs}}.dump()).body,
              R"({"ok":true})");
    return inotify_watch_count() - before;
  };
  // Folders outside any projects root get no watch at all, including "/x" and "/".
  EXPECT_EQ(watch({(outside / "d0").string(), "/x", "/"}), 0);
  const int inside = watch({project_.string()});
  EXPECT_GT(inside, 0);
  // Adding an outside folder to a valid list adds no watches beyond those of the project folder.
  EXPECT_EQ(watch({project_.string(), (outside / "d0").string()}), inside);
  EXPECT_EQ(call("POST", "/api/picker/unwatch").body, R"({"ok":true})");
}

TEST_F(RoutesTest, WatcherReadsNothingOnceTheSessionLeadsOutOfTheRoots) {
  const fs::path session = project_ / "a.jsonl";
  const fs::path outside = dir_.path() / "outside.jsonl";
  test::write_file(session, prompts(1));
  test::write_file(outside, prompts(3));
  // Subscribing before the watch starts means no event can be sent before the test listens.
  state::EventReceiver events = api_.state->events.subscribe();
  ASSERT_EQ(call("POST", "/api/session/watch", json{{"path", session.string()}}.dump()).status,
            200u);
  fs::remove(session);
  // The session path now leads out of the roots, so the watcher must not read or send the outside
  // file's three prompts.
  fs::create_symlink(outside, session);
  // Time for the watcher to take the change up: it waits for a second of
  // quiet. It must send nothing of the file outside.
  const auto early = events.recv_for(std::chrono::seconds(3));
  EXPECT_FALSE(early.item) << early.item->payload;
  fs::remove(session);
  test::write_file(session, prompts(5));
  // A real file written in its place is taken up again: its five prompts arrive in an event.
  const auto update = events.recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(update.item);
  EXPECT_EQ(json::parse(update.item->payload)["count"], 5);
  EXPECT_EQ(call("POST", "/api/session/unwatch").body, R"({"ok":true})");
}

TEST_F(RoutesTest, PoisonedWatcherSlotIsAnError) {
  api_.state->session_watcher.lock().mark_poisoned();
  // The poisoned slot's error comes back even though the path is empty.
  HttpReply reply = call("POST", "/api/session/watch", R"({"path":""})");
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, R"({"error":"poisoned lock: another task failed inside"})");
}

class DebugLogRouteTest : public RoutesTest {
 protected:
  // A log whose entries are: 1 Debug "a", 2 Warn "w", 3 Debug "a", 4 Error
  // "e", 5 Debug "x" with an extra line.
  void write_log() {
    // The log is found by the stem of the session file, s.jsonl to s.txt. The leading preamble
    // line belongs to no entry.
    test::write_file(home_ / ".corvin" / "debug" / "s.txt",
                     "preamble\n"
                     "2025-01-02T03:04:05.000Z [DEBUG] [net] a\n"
                     "2025-01-02T03:04:06.120Z [WARN] w\n"
                     "2025-01-02T03:04:07.000Z [DEBUG] [net] a\n"
                     "2025-01-02T03:04:08.000Z [ERROR] [db] e\n"
                     "2025-01-02T03:04:09.000Z [DEBUG] x\nmore\n");
  }
  // Turns each entry into "message*count" so that merged repeats show up in the comparison.
  std::vector<std::string> messages(const std::string& query) {
    HttpReply reply = call("GET", "/api/debug-log", "path=" + (project_ / "s.jsonl").string() + query);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    std::vector<std::string> out;
    for (const json& entry : body_of(reply)) {
      out.push_back(entry["message"].get<std::string>() + "*" + std::to_string(entry["count"].get<int>()));
    }
    return out;
  }
};

TEST_F(DebugLogRouteTest, MinLevelAndFilterText) {
  write_log();
  using V = std::vector<std::string>;
  struct Case {
    const char* query;
    V want;
  };
  // Only some spellings act as a level: "ERROR", "error", "WARN" and "warn" filter the list, while
  // "Error", "Warning" and an empty value leave it whole. filterText matches the category and the
  // extra lines regardless of case. After filtering, equal neighbours merge: the two "a" entries
  // become a*2 once "w" is gone.
  const Case cases[] = {
      {"", {"a*1", "w*1", "a*1", "e*1", "x*1"}},
      {"&minLevel=Error", {"a*1", "w*1", "a*1", "e*1", "x*1"}},
      {"&minLevel=Warning", {"a*1", "w*1", "a*1", "e*1", "x*1"}},
      {"&minLevel=", {"a*1", "w*1", "a*1", "e*1", "x*1"}},
      {"&minLevel=ERROR", {"e*1"}},
      {"&minLevel=error", {"e*1"}},
      {"&minLevel=WARN", {"w*1", "e*1"}},
      {"&minLevel=warn", {"w*1", "e*1"}},
      {"&filterText=NET", {"a*2"}},  // the filter drops "w" between the two
      {"&filterText=", {"a*1", "w*1", "a*1", "e*1", "x*1"}},
      {"&filterText=MORE", {"x*1"}},
      {"&minLevel=warn&filterText=db", {"e*1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(messages(c.query), c.want);
  }
  HttpReply reply = call("GET", "/api/debug-log", "path=" + (project_ / "s.jsonl").string() + "&minLevel=warn");
  EXPECT_EQ(reply.body,
            R"([{"timestamp":"2025-01-02T03:04:06.120Z","level":"Warn","category":"","message":"w",)"
            R"("extra":"","line_num":3,"count":1},{"timestamp":"2025-01-02T03:04:08Z","level":"Error",)"
            R"("category":"db","message":"e","extra":"","line_num":5,"count":1}])");
}

TEST_F(DebugLogRouteTest, NoLogOrOneThatMayNotBeReadGivesAnEmptyList) {
  // A missing log, or an empty path, gives an empty list; only a missing path parameter is
  // refused.
  EXPECT_EQ(messages(""), std::vector<std::string>{});
  EXPECT_EQ(call("GET", "/api/debug-log", "path=").body, "[]");
  EXPECT_EQ(call("GET", "/api/debug-log", "").status, 400u);

  // A log that is a link to a file elsewhere is not followed.
  test::write_file(dir_.path() / "secret.txt", "2025-01-02T03:04:05.000Z [DEBUG] secret\n");
  fs::create_directories(home_ / ".corvin" / "debug");
  // The log is a link to a readable file, and its entries still do not appear.
  fs::create_symlink(dir_.path() / "secret.txt", home_ / ".corvin" / "debug" / "s.txt");
  EXPECT_EQ(messages(""), std::vector<std::string>{});
}

TEST_F(DebugLogRouteTest, LogThatIsAPipeIsAnErrorAtOnce) {
  fs::create_directories(home_ / ".corvin" / "debug");
  ASSERT_EQ(::mkfifo((home_ / ".corvin" / "debug" / "s.txt").c_str(), 0600), 0);
  // A fifo as the log is reported as an error right away, with no read from the pipe.
  HttpReply reply = call("GET", "/api/debug-log", "path=" + (project_ / "s.jsonl").string());
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(body_of(reply)["error"].get<std::string>().substr(0, 8), "opening ");
}

TEST_F(RoutesTest, GitInfoOfNoFolder) {
  // An empty cwd is answered with empty info and 200, not with an error.
  HttpReply reply = call("GET", "/api/git-info", "cwd=");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"branch":"","dirty":false,"worktree_dirs":[]})");
  EXPECT_EQ(call("GET", "/api/git-info", "").body,
            "Failed to deserialize query string: missing field `cwd`");
}

}  // namespace
}  // namespace skrivo::http_api
