// The JSON routes through the real server and a real HTTP client on
// loopback, on a temporary Corvin home.
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_api/routes.h"
#include "http_api/server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace skrivo::http_api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One user prompt line; `i` gives its uuid, text and second.
std::string prompt_line(int i) {
  // Each prompt gets uuid "u<i>", content "p<i>" and second i of 10:00, zero-padded below 10: i =
  // 7 gives "2025-03-01T10:00:07Z", i = 12 gives "10:00:12Z".
  json j = {{"type", "user"},
            {"uuid", "u" + std::to_string(i)},
            {"timestamp", "2025-03-01T10:00:" + std::string(i < 10 ? "0" : "") +
                              std::to_string(i) + "Z"},
            {"cwd", "/work"},
            {"message", {{"role", "user"}, {"content", "p" + std::to_string(i)}}}};
  // Prompts chain through parentUuid to the one before (i = 3 points at "u2"); only the first has
  // a null parent.
  j["parentUuid"] = i == 0 ? json(nullptr) : json("u" + std::to_string(i - 1));
  // One compact object per line, ended by a newline, so files built from these lines stay valid
  // JSON Lines when more are appended.
  return j.dump() + "\n";
}

// Concatenates prompts first to first + n - 1: prompts(3) gives p0, p1, p2, prompts(2, 8) gives
// p8, p9, and n = 0 gives an empty string.
std::string prompts(int n, int first = 0) {
  std::string text;
  for (int i = first; i < first + n; ++i) text += prompt_line(i);
  return text;
}

// Appends rather than truncates, so a watched session grows by whole lines; binary mode writes the
// newline byte unchanged.
void append(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Each test gets a fresh temporary tree holding home, config and projects folders, environment
// variables that point there, and a server on its own port. Members are built in declaration
// order, so the paths exist before the ScopedEnv members read them, and server_ comes last, after
// every variable is set.
class ApiTest : public ::testing::Test {
 protected:
  // Port "0" leaves the port choice to the server; tests read it back through server_->port()
  // instead of assuming a number.
  ApiTest()
      : home_env_("HOME", home_.c_str()),
        config_env_("XDG_CONFIG_HOME", (dir_.path() / "config").c_str()),
        projects_env_("CORVIN_PROJECTS_DIR", projects_.c_str()),
        port_env_("SKRIVO_HTTP_PORT", "0"),
        host_env_("SKRIVO_HTTP_HOST", nullptr),
        static_env_("SKRIVO_STATIC_DIR", nullptr),
        tz_("TZ", "UTC") {
    // tzset rereads TZ, which was just set to UTC, so local-time conversions in this process do
    // not depend on the machine's zone.
    tzset();
    // The project folder must exist before tests write session files into it; write_file targets
    // paths inside it.
    fs::create_directories(project_);
    // The server shares state_ with the fixture, so whatever the routes change in the application
    // state is visible to the test through the same object.
    auto api = std::make_shared<ApiState>();
    api->state = state_;
    server_ = std::make_unique<HttpServer>(api, api_routes());
  }

  // Checked here rather than in the constructor so a server that failed to bind stops the test
  // with a gtest failure before any request is sent.
  void SetUp() override { ASSERT_TRUE(server_->listening()); }

  test::HttpResponse post(const std::string& path, const std::string& body,
                          const std::string& content_type = "application/json") {
    // An empty content_type sends no Content-Type header at all, which the "no content type"
    // refusal case relies on.
    const std::string headers = content_type.empty() ? "" : "Content-Type: " + content_type + "\r\n";
    return test::http_request(server_->port(), "POST", path, headers, body);
  }
  test::HttpResponse get(const std::string& target) {
    return test::http_request(server_->port(), "GET", target);
  }
  // json::parse throws on a non-JSON body, so this is used only where the expected reply is JSON.
  static json json_of(const test::HttpResponse& r) { return json::parse(r.body); }

  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path projects_ = dir_.path() / "corvin-projects";
  fs::path project_ = projects_ / "-work";
  test::ScopedEnv home_env_;
  test::ScopedEnv config_env_;
  test::ScopedEnv projects_env_;
  test::ScopedEnv port_env_;
  test::ScopedEnv host_env_;
  test::ScopedEnv static_env_;
  test::ScopedEnv tz_;
  std::shared_ptr<state::AppState> state_ = std::make_shared<state::AppState>();
  std::unique_ptr<HttpServer> server_;
};

// Ten prompts p0..p9 one second apart. For load, count is the total of the session whatever the
// window; for since/before it is the number of matching messages.
TEST_F(ApiTest, SessionLoadTable) {
  const fs::path session = project_ / "abc.jsonl";
  test::write_file(session, prompts(10));
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::vector<std::string> contents;
    std::size_t count;
  };
  // The path is JSON-encoded once, quotes and escapes included, so it can be spliced into
  // hand-written bodies.
  const std::string p = json(session.string()).dump();
  // Worked cases: start 8 with limit 100 is clipped to p8, p9; the array form [path, 9] gives
  // start 9; since 10:00:08 keeps p8 and p9, count 2; before 10:00:01 keeps only p0, so before is
  // exclusive; 11:00:08+01:00 is 10:00:08Z, and with before 10:00:09 only p8 remains.
  const Case cases[] = {
      {"header only", "POST", "/api/session/load", R"({"path":)" + p + R"(,"start":0,"limit":0})",
       {}, 10},
      {"a window", "POST", "/api/session/load", R"({"path":)" + p + R"(,"start":7,"limit":2})",
       {"p7", "p8"}, 10},
      {"the last window", "POST", "/api/session/load", R"({"path":)" + p + R"(,"start":8,"limit":100})",
       {"p8", "p9"}, 10},
      {"array form", "POST", "/api/session/load", "[" + p + ",9]", {"p9"}, 10},
      {"since", "GET", "/api/session?id=abc&since=2025-03-01T10:00:08Z", "", {"p8", "p9"}, 2},
      {"before", "GET", "/api/session?id=abc&before=2025-03-01T10:00:01Z", "", {"p0"}, 1},
      {"since with an offset", "GET",
       "/api/session?id=abc&since=2025-03-01T11:00:08%2B01:00&before=2025-03-01T10:00:09Z", "",
       {"p8"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::HttpResponse r = c.method == "GET" ? get(c.target) : post(c.target, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    const json view = json_of(r);
    std::vector<std::string> contents;
    // Only content is compared per message; roles is expected to have one entry per counted
    // message.
    for (const json& m : view["messages"]) contents.push_back(m["content"]);
    EXPECT_EQ(contents, c.contents);
    EXPECT_EQ(view["count"], c.count);
    EXPECT_EQ(view["roles"].size(), c.count);
  }
  // A date without a time is refused with 400 and a plain-language error naming the expected form.
  const test::HttpResponse bad_since = get("/api/session?id=abc&since=2025-01-15");
  EXPECT_EQ(bad_since.status, 400);
  EXPECT_EQ(json_of(bad_since)["error"],
            "invalid `since` timestamp \u2014 expected ISO 8601 UTC (e.g. 2025-01-15T10:00:00Z)");
  // An unknown id gives 404 even with an unparseable since, so the session lookup is decided
  // before since is parsed.
  EXPECT_EQ(get("/api/session?id=nope&since=x").status, 404);
}

// With three prompts the valid indexes are 0 to 2; index 3 is one past the end and must give a
// JSON 404, not an empty 200.
TEST_F(ApiTest, MessageIndexOutOfRangeIsNotFound) {
  const fs::path session = project_ / "s.jsonl";
  test::write_file(session, prompts(3));
  const test::HttpResponse last =
      post("/api/session/message", json{{"path", session.string()}, {"index", 2}}.dump());
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(json_of(last)["content"], "p2");
  const test::HttpResponse beyond =
      post("/api/session/message", json{{"path", session.string()}, {"index", 3}}.dump());
  EXPECT_EQ(beyond.status, 404);
  EXPECT_EQ(beyond.body, R"({"error":"message not found"})");
  EXPECT_EQ(beyond.header("content-type"), "application/json");
}

TEST_F(ApiTest, SettingsPathChecks) {
  test::write_file(dir_.path() / "file", "x");
  const fs::path folder = dir_.path() / "elsewhere";
  fs::create_directories(folder);
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The empty path is reported with nothing after the colon; a valid folder and null are both
  // accepted with 200.
  const Case cases[] = {
      {R"({"path":""})", 400, "path does not exist: "},
      {json{{"path", (dir_.path() / "none").string()}}.dump(), 400,
       "path does not exist: " + (dir_.path() / "none").string()},
      {json{{"path", (dir_.path() / "file").string()}}.dump(), 400,
       "path is not a directory: " + (dir_.path() / "file").string()},
      {json{{"path", folder.string()}}.dump(), 200, ""},
      {R"({"path":null})", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const test::HttpResponse r = post("/api/settings/dir", c.body);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(json_of(r), json({{"error", c.error}}));
    }
  }
  // The last accepted body was null, so projects_dir reads null; effective_dir comes from
  // CORVIN_PROJECTS_DIR and default_dir from HOME.
  const test::HttpResponse settings = get("/api/settings");
  EXPECT_EQ(settings.body, R"({"projects_dir":null,"default_dir":)" +
                               json((home_ / ".corvin" / "projects").string()).dump() +
                               R"(,"effective_dir":)" + json(projects_.string()).dump() +
                               R"(,"effective_dir_exists":true,"wsl_distros":[]})");
  // A folder outside every projects root lists nothing, like a missing one.
  test::write_file(folder / "x" / "s.jsonl", prompts(1));
  // A session under a folder outside every projects root lists as an empty array.
  EXPECT_EQ(post("/api/sessions", json{{"dirs", {(folder / "x").string()}}}.dump()).body, "[]");
}

// A has 100 prompts and B three, so the count in an event tells which watcher sent it.
TEST_F(ApiTest, WatchingTwiceLeavesOneWatcher) {
  // A's events would report 100 messages or more, B's fewer than 20.
  const fs::path a = project_ / "a.jsonl";
  const fs::path b = project_ / "b.jsonl";
  test::write_file(a, prompts(100));
  test::write_file(b, prompts(3));
  test::HttpConnection events(server_->port());
  ASSERT_TRUE(events.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_EQ(events.read_stream_head().status, 200);

  EXPECT_EQ(post("/api/session/watch", json{{"path", a.string()}}.dump()).body, R"({"ok":true})");
  EXPECT_EQ(post("/api/session/watch", json{{"path", b.string()}}.dump()).body, R"({"ok":true})");
  // The new watcher sets up its watch on a thread of its own after the reply,
  // so a change made at once may pass unseen: change both files again until
  // B's update arrives. A changes first each time, so an event of a
  // surviving A watcher would come before B's.
  std::string stream;
  // Up to eight rounds of four seconds each; the loop ends as soon as a session-update arrives.
  for (int round = 0; round < 8 && stream.empty(); ++round) {
    append(a, prompt_line(100 + round));
    append(b, prompt_line(3 + round));
    stream = events.read_stream_until("event: session-update", std::chrono::seconds(4));
  }
  ASSERT_NE(stream.find("event: session-update\ndata: {\"count\":"), std::string::npos) << stream;
  // Eight is the length of "count": with its quotes and colon, so at points at the first digit;
  // stoi stops at the following comma.
  const std::size_t at = stream.find("\"count\":") + 8;
  EXPECT_LT(std::stoi(stream.substr(at)), 20) << stream;

  // Sent with no body and no Content-Type, so unwatch must not go through the JSON body reader.
  const test::HttpResponse unwatch = test::http_request(server_->port(), "POST", "/api/session/unwatch");
  EXPECT_EQ(unwatch.status, 200);
  EXPECT_EQ(unwatch.body, R"({"ok":true})");
}

// The debug log lives under home/.corvin/debug and is found by the stem of the session path, s.
TEST_F(ApiTest, DebugLogMinLevelTable) {
  test::write_file(home_ / ".corvin" / "debug" / "s.txt",
                   "2025-01-02T03:04:05.000Z [DEBUG] d\n"
                   "2025-01-02T03:04:06.000Z [WARN] w\n"
                   "2025-01-02T03:04:07.000Z [ERROR] e\n");
  struct Case {
    const char* min_level;
    std::vector<std::string> levels;
  };
  // Only all-upper or all-lower spellings filter: "ERROR" keeps Error, "warn" keeps Warn and
  // Error, while "Error" and "Warning" return every entry, as with no minLevel.
  const Case cases[] = {
      {nullptr, {"Debug", "Warn", "Error"}}, {"Error", {"Debug", "Warn", "Error"}},
      {"ERROR", {"Error"}},                  {"error", {"Error"}},
      {"WARN", {"Warn", "Error"}},           {"warn", {"Warn", "Error"}},
      {"Warning", {"Debug", "Warn", "Error"}}, {"debug", {"Debug", "Warn", "Error"}},
  };
  const std::string base = "/api/debug-log?path=" + (project_ / "s.jsonl").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min_level ? c.min_level : "(none)");
    const test::HttpResponse r =
        get(base + (c.min_level ? std::string("&minLevel=") + c.min_level : ""));
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> levels;
    for (const json& entry : json_of(r)) levels.push_back(entry["level"]);
    EXPECT_EQ(levels, c.levels);
  }
  // An empty path gives an empty list rather than an error.
  EXPECT_EQ(get("/api/debug-log?path=").body, "[]");
}

// Refusals from the body reader come as plain text with a status per kind of failure; prefix cases
// compare only the start, where the tail of the message varies.
TEST_F(ApiTest, BodyReaderRefusals) {
  struct Case {
    const char* name;
    std::string path;
    std::string content_type;
    std::string body;
    int status;
    std::string text;  // the body, or its start when `prefix`
    bool prefix = false;
  };
  // The literal {"path":""} is 11 bytes, so "too long" is kMaxBodyBytes + 11 bytes and gets 413,
  // while "longest body" is exactly kMaxBodyBytes, passes the reader, and is refused by the
  // handler for its empty path.
  const Case cases[] = {
      {"empty object", "/api/session/load", "application/json", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `path` at line 1 "
       "column 2"},
      {"text/plain", "/api/session/load", "text/plain", R"({"path":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", "/api/sessions", "", R"({"dirs":[]})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"empty body", "/api/session/load", "application/json", "", 400,
       "Failed to parse the request body as JSON: ", true},
      {"duplicate", "/api/session/load", "application/json", R"({"path":"a","path":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `path` at line 1 "
       "column ",
       true},
      {"array too long", "/api/session/load", "application/json", R"(["a",1,2,3])", 400,
       "Failed to parse the request body as JSON: trailing characters", true},
      {"empty array", "/api/session/load", "application/json", "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected "
       "struct PathBody with 3 elements",
       true},
      {"field path", "/api/sessions", "application/json", R"({"dirs":["a",7]})", 422,
       "Failed to deserialize the JSON body into the target type: dirs[1]: ", true},
      {"negative index", "/api/session/message", "application/json", R"({"path":"a","index":-1})",
       422, "Failed to deserialize the JSON body into the target type: index: ", true},
      {"set dir []", "/api/settings/dir", "application/json", "[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 0", true},
      {"too long", "/api/session/load", "application/json",
       R"({"path":""})" + std::string(kMaxBodyBytes, ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"longest body", "/api/session/load", "application/json",
       R"({"path":""})" + std::string(kMaxBodyBytes - 11, ' '), 400,
       R"({"error":"no session path provided"})"},
      {"unwatch ignores its body", "/api/session/unwatch", "", "garbage", 200, R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::HttpResponse r = post(c.path, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.prefix) {
      EXPECT_EQ(r.body.substr(0, c.text.size()), c.text) << r.body;
    } else {
      EXPECT_EQ(r.body, c.text);
    }
    // The handler's own 400 in "longest body" is JSON, so the plain-text content type is checked
    // only for the reader's refusals.
    if (c.status == 415 || c.status == 413 || (c.status == 422) || c.name == std::string("empty body")) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // A missing cwd query parameter is refused with 400 and a plain message before the handler runs.
  const test::HttpResponse no_cwd = get("/api/git-info");
  EXPECT_EQ(no_cwd.status, 400);
  EXPECT_EQ(no_cwd.body, "Failed to deserialize query string: missing field `cwd`");
}

}  // namespace
}  // namespace skrivo::http_api
