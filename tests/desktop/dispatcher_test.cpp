// The dispatcher as the window's page meets it: which names are commands,
// what a missing permission and badly typed arguments are answered with, and
// where each command runs.
#include "desktop/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "desktop/url_opener.h"
#include "http_api/routes.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace skrivo::desktop {
namespace {

// Counts calls to show and hide in atomics, because commands may run on pool threads while the
// test reads the counts; emitted events are dropped.
class FakeApp final : public DesktopApp {
 public:
  void emit_event(std::string_view, std::string_view) override {}
  void show_main_window() override { ++shown; }
  void hide_main_window() override { ++hidden; }
  std::atomic<int> shown = 0;
  std::atomic<int> hidden = 0;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The reply to one call, as the page would get it: the JSON text, or
  // "error: " and the error text.
  std::string call(std::string name, std::optional<nlohmann::json> args,
                   const std::vector<std::string>& granted = default_permissions()) {
    // A promise carries the reply from the callback, which may run on another thread, to the test
    // thread. A reply that never comes within 30 s reads as "<no reply>" instead of hanging the
    // test.
    std::promise<std::string> reply;
    std::future<std::string> got = reply.get_future();
    PageCall page_call{std::move(name), std::move(args),
                       [&reply](CallReply r) { reply.set_value(r ? *r : "error: " + r.error()); }};
    dispatch_page_call(env_, granted, std::move(page_call), app_);
    if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no reply>";
    return got.get();
  }

  test::TempDir home_;
  // HOME and the config folder point into the temporary home and the projects override is unset,
  // so settings writes and session lookups stay inside it.
  test::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "config").c_str()};
  test::ScopedEnv projects_env_{"CORVIN_PROJECTS_DIR", nullptr};
  TaskPool pool_{2};
  // What the opener in env_ returns; a test sets it before switch_to_browser, and opener_calls_
  // records each call.
  Result<void> opened_ = {};
  std::vector<std::string> opener_calls_;
  // Declared after pool_ and opened_, so the pointer to the pool and the lambda, which captures
  // this, only refer to members already built.
  CommandEnv env_{state::AppState::create(), &pool_, [this]() -> Result<void> {
                    opener_calls_.push_back("open");
                    return opened_;
                  }};
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

using nlohmann::json;

TEST_F(DispatcherTest, NamesPermissionsAndArgumentsAreAnsweredWithTheShellsTexts) {
  std::vector<std::string> without_settings = default_permissions();
  std::erase(without_settings, "allow-get-settings");
  struct Case {
    const char* name;
    std::string command;
    std::optional<json> args;
    std::string want;
    std::vector<std::string> granted = default_permissions();
  };
  // The prefix every error about load_session's `path` carries.
  const std::string load_path = "invalid args `path` for command `load_session`: ";
  // Names match exactly, with no case folding or trimming, and an unknown name is "not found" even
  // without permissions. std::nullopt is a bytes payload, and non-object arguments count as
  // missing keys. The first bad argument wins, a null optional argument counts as absent, and
  // commands that read no arguments ignore any.
  const Case cases[] = {
      {"other letter case", "Load_session", json::object(),
       "error: Command Load_session not found"},
      {"trailing blank", "get_settings ", json::object(), "error: Command get_settings  not found"},
      {"no such command", "open_file", json::object(), "error: Command open_file not found"},
      {"permission missing", "get_settings", json::object(),
       "error: Command get_settings not allowed by ACL", without_settings},
      {"unknown name without permission", "nope", json::object(), "error: Command nope not found",
       without_settings},
      {"missing key", "load_session", json::object(),
       "error: " + load_path + "command load_session missing required key path"},
      {"arguments not an object", "load_session", json::array({1}),
       "error: " + load_path + "command load_session missing required key path"},
      {"bytes payload", "load_session", std::nullopt,
       "error: " + load_path +
           "command load_session expected a value for key path but the IPC call used a bytes "
           "payload"},
      {"path a number", "load_session", json{{"path", 5}},
       "error: " + load_path + "invalid type: integer `5`, expected a string"},
      {"path null", "load_session", json{{"path", nullptr}},
       "error: " + load_path + "invalid type: null, expected a string"},
      {"start a string", "load_session", json{{"path", "/x"}, {"start", "5"}},
       "error: invalid args `start` for command `load_session`: invalid type: string \"5\", "
       "expected a non-negative integer"},
      {"start negative", "load_session", json{{"path", "/x"}, {"start", -1}},
       "error: invalid args `start` for command `load_session`: invalid value: integer `-1`, "
       "expected a non-negative integer"},
      {"limit fractional", "load_session", json{{"path", "/x"}, {"limit", 1.5}},
       "error: invalid args `limit` for command `load_session`: invalid type: floating point "
       "`1.5`, expected a non-negative integer"},
      {"first bad argument wins", "load_session", json{{"path", 1}, {"start", "x"}},
       "error: " + load_path + "invalid type: integer `1`, expected a string"},
      {"empty path", "load_session", json{{"path", ""}, {"start", nullptr}},
       "error: no session path provided"},
      {"index missing", "load_message", json{{"path", ""}},
       "error: invalid args `index` for command `load_message`: command load_message missing "
       "required key index"},
      {"meta without path", "get_session_meta", json::object(),
       "error: invalid args `path` for command `get_session_meta`: command get_session_meta "
       "missing required key path"},
      {"list holding a number", "discover_sessions", json{{"projectDirs", json{"/a", 3}}},
       "error: invalid args `projectDirs` for command `discover_sessions`: invalid type: integer "
       "`3`, expected a string"},
      {"list given as text", "watch_picker", json{{"projectDirs", "/a"}},
       "error: invalid args `projectDirs` for command `watch_picker`: invalid type: string "
       "\"/a\", expected a sequence of strings"},
      {"minLevel a number", "get_debug_log", json{{"sessionPath", "/x"}, {"minLevel", 2}},
       "error: invalid args `minLevel` for command `get_debug_log`: invalid type: integer `2`, "
       "expected a string"},
      {"cwd missing", "get_git_info", json::object(),
       "error: invalid args `cwd` for command `get_git_info`: command get_git_info missing "
       "required key cwd"},
      {"settings path a list", "set_projects_dir", json{{"path", json::array()}},
       "error: invalid args `path` for command `set_projects_dir`: invalid type: sequence, "
       "expected a string"},
      {"no arguments read, bytes ignored", "unwatch_session", std::nullopt, "null"},
      {"unknown keys ignored", "unwatch_picker", json{{"x", 1}}, "null"},
      {"empty cwd", "get_git_info", json{{"cwd", ""}, {"extra", true}},
       R"({"branch":"","dirty":false,"worktree_dirs":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.command, c.args, c.granted), c.want);
  }
}

TEST_F(DispatcherTest, EveryCommandHasItsPermission) {
  // With equal counts and each command's permission present, no command lacks one, provided
  // different names give different permissions.
  ASSERT_EQ(default_permissions().size(), kCommandNames.size());
  for (std::string_view name : kCommandNames) {
    SCOPED_TRACE(std::string(name));
    EXPECT_NE(std::find(default_permissions().begin(), default_permissions().end(),
                        command_permission(name)),
              default_permissions().end());
  }
  // The permission is the command name with dashes for underscores and "allow-" in front.
  EXPECT_EQ(command_permission("get_git_info"), "allow-get-git-info");
}

TEST_F(DispatcherTest, GitInfoRepliesBeforeTheDispatcherReturnsOthersLater) {
  std::thread::id git_thread;
  std::promise<std::thread::id> settings_thread;
  // get_git_info runs inline: its reply has already come, on the calling thread, by the time
  // invoke_handler returns.
  Invocation git{"get_git_info", json{{"cwd", ""}}, app_,
                 [&](CallReply) { git_thread = std::this_thread::get_id(); }};
  ASSERT_TRUE(invoke_handler(env_, git));
  EXPECT_EQ(git_thread, std::this_thread::get_id());

  // get_settings is handed to the pool, so its reply comes from another thread and is awaited
  // through a future.
  Invocation settings{"get_settings", json::object(), app_,
                      [&](CallReply) { settings_thread.set_value(std::this_thread::get_id()); }};
  ASSERT_TRUE(invoke_handler(env_, settings));
  auto got = settings_thread.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(got.get(), std::this_thread::get_id());

  // An unknown name makes invoke_handler return false without calling the reply; FAIL in the
  // callback would catch such a call.
  Invocation unknown{"get_gitinfo", json::object(), app_, [](CallReply) { FAIL(); }};
  EXPECT_FALSE(invoke_handler(env_, unknown));
}

TEST_F(DispatcherTest, SwitchToBrowserHidesTheWindowOnlyOnceTheBrowserOpened) {
  // The first switch fails in the opener: its error is the reply and the window stays shown. The
  // second switch succeeds, replies null and hides the window once; both calls reach the opener.
  opened_ = Error{"No such file or directory (os error 2)"};
  EXPECT_EQ(call("switch_to_browser", json::object()),
            "error: No such file or directory (os error 2)");
  EXPECT_EQ(app_->hidden.load(), 0);
  opened_ = {};
  EXPECT_EQ(call("switch_to_browser", json::object()), "null");
  EXPECT_EQ(app_->hidden.load(), 1);
  EXPECT_EQ(opener_calls_.size(), 2u);
}

TEST_F(DispatcherTest, SettingsCommandsCheckThePathAndKeepTheList) {
  const std::string file = (home_.path() / "f.txt").string();
  test::write_file(file, "x");
  // A file path is rejected as not a directory, and a missing path as not existing; neither
  // changes the setting.
  EXPECT_EQ(call("set_projects_dir", json{{"path", file}}),
            "error: path is not a directory: " + file);
  EXPECT_EQ(call("set_projects_dir", json{{"path", file + "-gone"}}),
            "error: path does not exist: " + file + "-gone");
  const std::string dir = home_.path().string();
  const std::string set = call("set_projects_dir", json{{"path", dir}});
  EXPECT_EQ(json::parse(set).at("projects_dir"), dir);
  // Entries are trimmed, blank ones dropped and repeats merged: " Ubuntu ", "" and "Ubuntu" leave
  // one entry.
  const std::string distros =
      call("set_wsl_distros", json{{"distros", json{" Ubuntu ", "", "Ubuntu"}}});
  EXPECT_EQ(json::parse(distros).at("wsl_distros"), json{"Ubuntu"});
  // A null path clears the projects folder back to null, while the distribution list is kept, as
  // get_settings then shows.
  EXPECT_EQ(json::parse(call("set_projects_dir", json{{"path", nullptr}})).at("projects_dir"),
            nullptr);
  EXPECT_EQ(json::parse(call("get_settings", std::nullopt)).at("wsl_distros"), json{"Ubuntu"});
}

std::string query_value(std::string_view text) {
  // Percent-encodes each byte outside letters, digits and - _ . ~ as two upper-case hex digits,
  // from its high and low four bits: '/' (0x2F) becomes %2F.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Each command with an HTTP twin answers the same request with the same bytes
// (an error as the text that the route wraps in {"error": ...}).
TEST_F(DispatcherTest, CommandsAndTheirRoutesWriteTheSameJson) {
  namespace fs = std::filesystem;
  // The examples are copied into the temporary home, so command and route read the same sessions.
  fs::copy(test::examples_dir(), home_.path() / ".corvin", fs::copy_options::recursive);
  const fs::path projects = home_.path() / ".corvin" / "projects";
  const std::string session =
      (projects / "-home-dev-webshop" / "1f0c2a9e-5b7d-4c3e-9a41-7d2e8b6c0f13.jsonl").string();
  const std::string webshop = (projects / "-home-dev-webshop").string();
  const std::string infra = (projects / "-home-dev-infra").string();
  // Shares env_.state with the commands, so both sides see the same settings; each case runs the
  // command first, then the route.
  http_api::ApiState api{nullptr, env_.state};
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string method;
    std::string path;
    std::string body_or_query;
  };
  const Case cases[] = {
      {"settings", "get_settings", json::object(), "GET", "/api/settings", ""},
      {"projects folder", "set_projects_dir", json{{"path", projects.string()}}, "POST",
       "/api/settings/dir", json{{"path", projects.string()}}.dump()},
      {"projects folder missing", "set_projects_dir", json{{"path", "/nonexistent/x"}}, "POST",
       "/api/settings/dir", R"({"path":"/nonexistent/x"})"},
      {"distributions", "list_wsl_distros", json::object(), "GET", "/api/wsl/distros", ""},
      {"chosen distributions", "set_wsl_distros", json{{"distros", json{" U ", "U"}}}, "POST",
       "/api/wsl/distros", R"({"distros":[" U ","U"]})"},
      {"project folders", "get_project_dirs", json::object(), "GET", "/api/project-dirs", ""},
      {"session list", "discover_sessions", json{{"projectDirs", json{webshop, infra}}}, "POST",
       "/api/sessions", json{{"dirs", json{webshop, infra}}}.dump()},
      {"header only", "load_session", json{{"path", session}, {"start", 0}, {"limit", 0}}, "POST",
       "/api/session/load", json{{"path", session}, {"start", 0}, {"limit", 0}}.dump()},
      {"a window", "load_session", json{{"path", session}, {"start", 1}, {"limit", 3}}, "POST",
       "/api/session/load", json{{"path", session}, {"start", 1}, {"limit", 3}}.dump()},
      {"whole session", "load_session", json{{"path", session}}, "POST", "/api/session/load",
       json{{"path", session}}.dump()},
      {"missing session", "load_session", json{{"path", session + ".gone"}}, "POST",
       "/api/session/load", json{{"path", session + ".gone"}}.dump()},
      {"one message", "load_message", json{{"path", session}, {"index", 1}}, "POST",
       "/api/session/message", json{{"path", session}, {"index", 1}}.dump()},
      {"meta", "get_session_meta", json{{"path", session}}, "GET", "/api/session/meta",
       "path=" + query_value(session)},
      {"git info of no folder", "get_git_info", json{{"cwd", ""}}, "GET", "/api/git-info", "cwd="},
      {"git info of this source tree", "get_git_info", json{{"cwd", SKRIVO_SOURCE_DIR}}, "GET",
       "/api/git-info", "cwd=" + query_value(SKRIVO_SOURCE_DIR)},
      {"debug log", "get_debug_log", json{{"sessionPath", session}}, "GET", "/api/debug-log",
       "path=" + query_value(session)},
      {"debug log, warnings with text", "get_debug_log",
       json{{"sessionPath", session}, {"minLevel", "warn"}, {"filterText", "hook"}}, "GET",
       "/api/debug-log", "path=" + query_value(session) + "&minLevel=warn&filterText=hook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = call(c.command, c.args);
    http_api::HttpReply route;
    // Scans all routes for the one with this method and path and calls its handler.
    for (const http_api::Route& r : http_api::api_routes()) {
      if (r.method != c.method || r.path != c.path) continue;
      http_api::HttpRequest request;
      request.method = c.method;
      request.path = c.path;
      // A GET route takes its arguments from the query, and a POST route from a JSON body.
      if (c.method == "GET") {
        request.query = c.body_or_query;
      } else {
        request.content_type = "application/json";
        request.body = c.body_or_query;
      }
      route = r.handler(api, request);
    }
    // A successful route's whole body must equal the command's JSON byte for byte. Otherwise the
    // text under "error" must equal the command's error after "error: ".
    if (route.status == 200) {
      EXPECT_EQ(command, http_api::whole_body(route));
    } else {
      EXPECT_EQ(command, "error: " + json::parse(route.body).at("error").get<std::string>());
    }
  }
}

TEST(IsWebAddress, OnlyHttpAndHttpsInAnyCase) {
  // The scheme is matched in any case, and "//" must follow the colon, which is why "http:/x" is
  // refused.
  EXPECT_TRUE(is_web_address("http://127.0.0.1:11423/"));
  EXPECT_TRUE(is_web_address("HTTPS://example.com"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("javascript:alert(1)"));
  EXPECT_FALSE(is_web_address("http:/x"));
}

TEST(OpenUrl, ReportsAFailedHandlerAndRefusesOtherSchemes) {
  // The scheme is checked before any handler runs.
  EXPECT_EQ(open_url("file:///etc/passwd").error(),
            "refusing to open file:///etc/passwd: only http and https addresses are opened");
  // The handler is given as a command line and a wait. `true` exits 0 and counts as opened,
  // `false` gives its exit code in the error, and a program that cannot be found gives "not
  // found".
  EXPECT_TRUE(open_url("https://example.com", {{"true"}, std::chrono::seconds(30)}).ok());
  EXPECT_EQ(open_url("https://example.com", {{"false"}, std::chrono::seconds(30)}).error(),
            "false failed with exit code 1");
  EXPECT_EQ(open_url("https://example.com", {{"skrivo-no-such-opener"}, std::chrono::seconds(30)})
                .error(),
            "skrivo-no-such-opener: not found");
  // A handler that keeps running (a browser started in the foreground)
  // counts as opened once the wait is over.
  EXPECT_TRUE(open_url("https://example.com",
                       {{"sh", "-c", "sleep 5", "sh"}, std::chrono::milliseconds(200)})
                  .ok());
}

}  // namespace
}  // namespace skrivo::desktop
