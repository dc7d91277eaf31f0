// The desktop program's window for real: its first frame is the page's dark
// background, it carries the program's icon, the embedded page on a
// temporary Corvin home calls the program's commands and gets their replies
// ("Open in Browser" refuses while another program holds the server's port),
// receives a live "session-update" for a watched session, shows something,
// and a second start of build/skrivo hands over to it and exits 0. Needs a
// display and a D-Bus session (ctest runs it under xvfb-run and
// dbus-run-session).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/run.h"
#include "state/app_state.h"
#include "state/settings.h"
#include "support/temp_dir.h"
#include "support/web_view_script.h"

namespace skrivo::app {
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

// A listening socket on a free loopback port, held until destroyed.
struct HeldPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  HeldPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { close(fd); }
};

// What the window showed on screen when it was first drawn.
struct FirstFrame {
  bool taken = false;
  int width = 0;
  guint32 centre = 0;  // the middle pixel as 0xRRGGBB
};

// Reads the toplevel's pixels from the display once its first frame is done,
// saves them as a PNG at `path` and notes the middle pixel.
void watch_first_frame(GtkWidget* window, std::string path, FirstFrame* frame) {
  struct Ctx {
    GtkWidget* window;
    std::string path;
    FirstFrame* frame;
    gulong handler = 0;
  };
  auto* ctx = new Ctx{window, std::move(path), frame};
  ctx->handler = g_signal_connect_after(
      window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
        auto* ctx = static_cast<Ctx*>(data);
        g_signal_handler_disconnect(widget, ctx->handler);
        // The frame reaches the display once this drawing has ended.
        g_idle_add(
            [](gpointer data) -> gboolean {
              std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
              GdkWindow* on_screen = gtk_widget_get_window(ctx->window);
              const int width = gdk_window_get_width(on_screen);
              const int height = gdk_window_get_height(on_screen);
              GdkPixbuf* shot = gdk_pixbuf_get_from_window(on_screen, 0, 0, width, height);
              if (shot == nullptr) return G_SOURCE_REMOVE;
              const guchar* pixel = gdk_pixbuf_get_pixels(shot) +
                                    (height / 2) * gdk_pixbuf_get_rowstride(shot) +
                                    (width / 2) * gdk_pixbuf_get_n_channels(shot);
              ctx->frame->taken = true;
              ctx->frame->width = width;
              ctx->frame->centre = (pixel[0] << 16) | (pixel[1] << 8) | pixel[2];
              gdk_pixbuf_save(shot, ctx->path.c_str(), "png", nullptr, nullptr);
              g_object_unref(shot);
              return G_SOURCE_REMOVE;
            },
            ctx);
        return FALSE;
      }),
      ctx);
}

TEST(AppWindow, PageCallsTheProgramsCommandsAndSeesItsEvents) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  test::ScopedEnv projects_env("CORVIN_PROJECTS_DIR", nullptr);
  fs::copy(test::examples_dir(), home.path() / ".corvin", fs::copy_options::recursive);
  const fs::path session = home.path() / ".corvin" / "projects" / "-w" / "live.jsonl";
  test::write_file(session, agent_line(1, 100, 10));
  // Another program holds the HTTP server's port.
  HeldPort held;
  ASSERT_NE(held.port, 0);
  const std::string held_port = std::to_string(held.port);
  test::ScopedEnv port_env("SKRIVO_HTTP_PORT", held_port.c_str());
  test::ScopedEnv host_env("SKRIVO_HTTP_HOST", nullptr);

  WebKitWebView* view = nullptr;
  Script script;
  FirstFrame first;
  std::vector<int> icon_sizes;
  auto adjust = [&](desktop::ShellConfig& config) {
    config.on_web_view = [&](WebKitWebView* v) {
      view = v;
      GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(v));
      GList* icons = gtk_window_get_icon_list(GTK_WINDOW(window));
      for (GList* i = icons; i != nullptr; i = i->next) {
        icon_sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
      }
      g_list_free(icons);
      watch_first_frame(window, std::string(SKRIVO_TEST_OUTPUT_DIR) + "/app_window_first.png",
                        &first);
      g_signal_connect(v, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<Script*>(data)->next();
                       }),
                       &script);
    };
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
  // Another program answers at the server's address: nothing is opened and
  // the window stays.
  bool visible_after_browser = false;
  check(invoke("switch_to_browser", "{}"), [&](const std::string& got) {
    EXPECT_EQ(got.rfind("\"rejected: the HTTP server is not running: failed to bind 127.0.0.1:" +
                            held_port + ": ",
                        0),
              0u)
        << got;
    visible_after_browser = gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(view)));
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

  EXPECT_EQ(run_window(Flags{}, adjust, false), 0);
  EXPECT_EQ(script.at, script.steps.size());
  // The first frame is the page's background, before the page has loaded.
  ASSERT_TRUE(first.taken);
  EXPECT_EQ(first.width, 1200);
  EXPECT_EQ(first.centre, guint32(desktop::kPageBackground[0] << 16 |
                                   desktop::kPageBackground[1] << 8 | desktop::kPageBackground[2]))
      << std::hex << first.centre;
  EXPECT_EQ(icon_sizes, (std::vector<int>{32, 128, 256}));
  EXPECT_TRUE(visible_after_browser);
  EXPECT_EQ(update, "found") << "no session-update with the new totals after " << rounds
                             << " rounds";
  EXPECT_GT(shot.spread, 5000) << "the screenshot is nearly blank: " << shot_path;
  EXPECT_EQ(second_status, 0);
  EXPECT_TRUE(visible_after);
}

}  // namespace
}  // namespace skrivo::app
