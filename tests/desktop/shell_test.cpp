// Runs the desktop window for real: needs a display and a D-Bus session
// (ctest runs it under xvfb-run and dbus-run-session). The page calls
// commands and receives events through the shell's page object, the window
// refuses to leave the page, a screenshot shows something, and a second start
// of the same application hands over and exits 0.
#include "desktop/shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/web_view_script.h"

namespace skrivo::desktop {
namespace {

using test::after_ms;
using test::call_page;
using test::Script;

const char* g_self = nullptr;  // this test program, started again as the second start
constexpr const char* kTestAppId = "com.skrivo.test.shell";

TEST(Shell, PageCallsCommandsAndReceivesEventsInTheWindow) {
  WebKitWebView* view = nullptr;
  std::shared_ptr<DesktopApp> app;
  std::vector<std::string> opened;
  std::atomic<int> second_starts = 0;
  std::vector<std::string> calls;
  Script script;

  ShellConfig config;
  config.app_id = kTestAppId;
  config.on_web_view = [&](WebKitWebView* v) {
    view = v;
    g_signal_connect(v, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Script*>(data)->next();
                     }),
                     &script);
  };
  config.setup = [&](const std::shared_ptr<DesktopApp>& a) {
    app = a;
    app->show_main_window();
  };
  config.second_instance = [&](const std::shared_ptr<DesktopApp>& a) {
    ++second_starts;
    a->show_main_window();
  };
  config.call = [&](PageCall call, const std::shared_ptr<DesktopApp>&) {
    // The page makes calls of its own when it starts (settings, project
    // folders); only the test's calls are counted.
    if (call.name == "echo" || call.name == "fail") calls.push_back(call.name);
    std::thread([call = std::move(call)] {  // replies come from other threads too
      if (call.name == "fail") return call.respond(Error{"it \"failed\""});
      call.respond(call.args ? call.args->dump() : std::string("\"bytes\""));
    })
        .detach();
  };
  config.open_url = [&](const std::string& url) -> Result<void> {
    opened.push_back(url);
    if (url.rfind("https://", 0) != 0) return Error{"refused"};
    return {};
  };

  std::string shot_path = std::string(SKRIVO_TEST_OUTPUT_DIR) + "/shell_window.png";
  test::Shot shot;
  int second_status = -1;

  auto check = [&](std::string body, std::string expected) {
    script.steps.push_back([&view, body, expected](std::function<void()> next) {
      call_page(view, body, [body, expected, next](std::string got) {
        EXPECT_EQ(got, expected) << body;
        next();
      });
    });
  };
  check("return typeof window.__SKRIVO_IPC__.invoke", "\"function\"");
  // Objects are compared as the page sees them: WebKit may reorder the keys
  // of a value it hands back to the test.
  check("return JSON.stringify(await window.__SKRIVO_IPC__.invoke('echo', {path: '/x', start: 5}))",
        R"("{\"path\":\"/x\",\"start\":5}")");
  check("return await window.__SKRIVO_IPC__.invoke('echo')", "{}");
  check("return await window.__SKRIVO_IPC__.invoke('echo', new Uint8Array([1]))", "\"bytes\"");
  check(
      "try { await window.__SKRIVO_IPC__.invoke('fail', {}); return 'resolved'; }"
      " catch (e) { return typeof e + ':' + e; }",
      R"("string:it \"failed\"")");
  // Events: two listeners, one of them unsubscribed before the event.
  check(
      "window.__events = [];"
      "await window.__SKRIVO_IPC__.listen('session-update', (e) => window.__events.push(e));"
      "const stop = await window.__SKRIVO_IPC__.listen('session-update', (e) => "
      "  window.__events.push('stopped listener'));"
      "stop();"
      "await window.__SKRIVO_IPC__.listen('session-update', () => { throw new Error('x'); });"
      "return window.__events.length",
      "0");
  script.steps.push_back([&](std::function<void()> next) {
    std::thread([app] { app->emit_event("picker-refresh", "{}"); }).join();
    std::thread([app] { app->emit_event("session-update", R"({"count":3,"big":[1,2]})"); }).join();
    next();
  });
  check(
      "return await new Promise((resolve) => { const t = () => window.__events.length"
      " ? resolve(JSON.stringify(window.__events)) : setTimeout(t, 10); t(); })",
      R"("[{\"event\":\"session-update\",\"payload\":{\"count\":3,\"big\":[1,2]}}]")");
  // Links out go through the opener; the window itself never leaves the page.
  check("await window.__SKRIVO_IPC__.openUrl('https://example.com/a'); return 'opened'",
        "\"opened\"");
  check(
      "try { await window.__SKRIVO_IPC__.openUrl('file:///etc/passwd'); return 'opened'; }"
      " catch (e) { return e; }",
      "\"refused\"");
  check("location.href = 'https://example.com/'; return 1", "1");
  check("window.open('https://example.com/', '_blank'); return 2", "2");
  script.steps.push_back([&](std::function<void()> next) {
    after_ms(300, next);
  });
  check("return location.href + ' ' + typeof window.__SKRIVO_IPC__",
        "\"skrivo://app/index.html object\"");

  // A screenshot of the shown window.
  script.steps.push_back(
      [&](std::function<void()> next) { test::take_shot(view, shot_path, &shot, next); });

  // A second start, after the window was hidden: hands over, exits 0, and
  // the running window is shown again.
  script.steps.push_back([&](std::function<void()> next) {
    app->hide_main_window();
    // The hand-over reaches this process before the second one exits; give
    // the window a moment to map.
    test::run_to_exit({g_self, "--second-start"}, &second_status, 200, next);
  });
  bool visible_after = false;
  script.steps.push_back([&](std::function<void()>) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    visible_after = gtk_widget_get_visible(window);
    gtk_widget_destroy(window);  // closing the window ends the loop
  });

  test::fail_after_seconds(60);

  EXPECT_EQ(run_shell(config), 0);
  EXPECT_EQ(script.at, script.steps.size());
  EXPECT_EQ(calls, (std::vector<std::string>{"echo", "echo", "echo", "fail"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "file:///etc/passwd"}));
  EXPECT_EQ(shot.width, 1200);
  EXPECT_EQ(shot.height, 800);
  EXPECT_GT(shot.spread, 50) << "the screenshot is blank: " << shot_path;
  EXPECT_EQ(second_status, 0);
  EXPECT_EQ(second_starts.load(), 1);
  EXPECT_TRUE(visible_after);
}

}  // namespace
}  // namespace skrivo::desktop

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--second-start") == 0) {
    skrivo::desktop::ShellConfig config;
    config.app_id = skrivo::desktop::kTestAppId;
    config.setup = [](const auto&) { std::_Exit(3); };  // must never become the primary
    return skrivo::desktop::run_shell(config);
  }
  skrivo::desktop::g_self = argv[0];
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
