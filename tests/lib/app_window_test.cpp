// The desktop program's window for real: the embedded page on a temporary
// Corvin home calls the program's commands and gets their replies, receives
// a live "session-update" for a watched session, shows something, and a
// second start of build/skrivo hands over to it and exits 0. Needs a display
// and a D-Bus session (ctest runs it under xvfb-run and dbus-run-session).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/run.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "support/temp_dir.h"
#include "support/web_view_script.h"

namespace skrivo::lib {
namespace {

using test::after_ms;
using test::call_page;
using test::Script;

namespace fs = std::filesystem;

// Agent turns, each the child of the one before.
std::string agent_line(int n, int input, int output) {
  const std::string parent = n == 1 ? "null" : "\"a" + std::to_string(n - 1) + "\"";
  return R"({"type":"assistant","uuid":"a)" + std::to_string(n) + R"(","parentUuid":)" + parent +
         R"(,"timestamp":"2026-01-01T10:00:01.000Z","cwd":"/w",)"
         R"("sessionId":"s","requestId":"r)" +
         std::to_string(n) + R"(","message":{"id":"m)" + std::to_string(n) +
         R"(","role":"assistant","model":"corvin-quill-4-5","stop_reason":"end_turn",)"
         R"("content":[{"type":"text","text":"answer"}],"usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
}

TEST(AppWindow, PageCallsTheProgramsCommandsAndSeesItsEvents) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  test::ScopedEnv projects_env("CORVIN_PROJECTS_DIR", nullptr);
  fs::copy(test::examples_dir(), home.path() / ".corvin", fs::copy_options::recursive);
  const fs::path session = home.path() / ".corvin" / "projects" / "-w" / "live.jsonl";
  test::write_file(session, agent_line(1, 100, 10));

  TaskPool pool(2);
  CommandEnv env{state::AppState::create(), &pool, [] { return Result<void>(); }};
  ShellConfig config = app_config(Flags{}, env, {});
  WebKitWebView* view = nullptr;
  Script script;
  config.on_web_view = [&](WebKitWebView* v) {
    view = v;
    g_signal_connect(v, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Script*>(data)->next();
                     }),
                     &script);
  };

  auto check = [&](std::string body, std::function<void(const std::string&)> expect) {
    script.steps.push_back([&view, body, expect](std::function<void()> next) {
      call_page(view, body, [expect, next](std::string got) {
        expect(got);
        next();
      });
    });
  };
  auto invoke = [](std::string name, std::string args) {
    return "try { return await window.__SKRIVO_IPC__.invoke('" + name + "', " + args +
           "); } catch (e) { return 'rejected: ' + e; }";
  };

  const std::string settings_json =
      state::write_settings_view_json(state::build_settings_view(state::Settings{}));
  check(invoke("get_settings", "{}"), [&](const std::string& got) {
    EXPECT_EQ(nlohmann::json::parse(got), nlohmann::json::parse(settings_json));
  });
  check(invoke("get_project_dirs", "{}"), [&](const std::string& got) {
    EXPECT_NE(got.find("-home-dev-webshop"), std::string::npos) << got;
  });
  check(invoke("load_session", "{path: 5}"), [](const std::string& got) {
    EXPECT_EQ(got,
              "\"rejected: invalid args `path` for command `load_session`: invalid type: "
              "integer `5`, expected a string\"");
  });
  check(invoke("Get_settings", "{}"), [](const std::string& got) {
    EXPECT_EQ(got, "\"rejected: Command Get_settings not found\"");
  });
  // A live session: watch it, then write a turn to it.
  check(
      "window.__updates = [];"
      "await window.__SKRIVO_IPC__.listen('session-update',"
      "  (e) => window.__updates.push(e.payload));"
      "return await window.__SKRIVO_IPC__.invoke('watch_session', {path: " +
          nlohmann::json(session.string()).dump() + "})",
      [](const std::string& got) { EXPECT_EQ(got, "null"); });
  int rounds = 0;
  std::string update;
  std::function<void(std::function<void()>)> wait_for_update = [&](std::function<void()> next) {
    // One more turn per round, until an update with the new totals came.
    ++rounds;
    std::ofstream(session, std::ios::app) << agent_line(rounds + 1, 1000, 50);
    const int want = 100 + 1000 * rounds;
    // The function holds itself only weakly; each pending call holds it.
    auto poll = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weak = poll;
    *poll = [&, want, next, weak](int left) {
      auto poll = weak.lock();
      call_page(view,
                "return window.__updates.filter((u) => u.session_totals.input_tokens === " +
                    std::to_string(want) + ").length",
                [&, left, next, poll](std::string got) {
                  if (got != "0") {
                    update = "found";
                    return next();
                  }
                  if (left > 0) return after_ms(100, [poll, left] { (*poll)(left - 1); });
                  if (rounds < 4) return wait_for_update(next);
                  next();
                });
    };
    (*poll)(100);
  };
  script.steps.push_back(wait_for_update);

  // Give the page a moment to draw the session list, then take a picture.
  script.steps.push_back([](std::function<void()> next) { after_ms(1500, next); });
  const std::string shot_path = std::string(SKRIVO_TEST_OUTPUT_DIR) + "/app_window.png";
  test::Shot shot;
  script.steps.push_back(
      [&](std::function<void()> next) { test::take_shot(view, shot_path, &shot, next); });

  // The program itself, started again while the window is hidden, hands
  // over and ends with 0; the window shows again.
  int second_status = -1;
  script.steps.push_back([&](std::function<void()> next) {
    gtk_widget_hide(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    test::run_to_exit({SKRIVO_BINARY}, &second_status, 300, next);
  });
  bool visible_after = false;
  script.steps.push_back([&](std::function<void()>) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    visible_after = gtk_widget_get_visible(window);
    gtk_widget_destroy(window);  // closing the window ends the loop
  });

  test::fail_after_seconds(100);

  EXPECT_EQ(run_shell(std::move(config)), 0);
  EXPECT_EQ(script.at, script.steps.size());
  EXPECT_EQ(update, "found") << "no session-update with the new totals after " << rounds
                             << " rounds";
  EXPECT_GT(shot.spread, 5000) << "the screenshot is nearly blank: " << shot_path;
  EXPECT_EQ(second_status, 0);
  EXPECT_TRUE(visible_after);
}

}  // namespace
}  // namespace skrivo::lib
