// Helpers for tests that drive the embedded page in a real window: calling
// into the page, chaining asynchronous steps on the main loop, taking a
// screenshot, and starting a second program.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skrivo::test {

// Runs `body` as an async function in the page and hands its result, as
// JSON text, to `then` ("<error: ...>" when it throws).
inline void call_page(WebKitWebView* view, const std::string& body,
                      std::function<void(std::string)> then) {
  auto* held = new std::function<void(std::string)>(std::move(then));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> then(
            static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = std::string("<error: ") + error->message + ">";
          g_error_free(error);
          (*then)(text);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "undefined";
        g_free(json);
        g_object_unref(value);
        (*then)(text);
      },
      held);
}

// Steps run one after the other on the loop; each calls next() when done.
struct Script {
  std::vector<std::function<void(std::function<void()>)>> steps;
  std::size_t at = 0;
  void next() {
    if (at < steps.size()) steps[at++]([this] { next(); });
  }
};

// Calls `fn` once on the loop after `ms` milliseconds.
inline void after_ms(unsigned ms, std::function<void()> fn) {
  g_timeout_add(
      ms,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
        (*fn)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

// How many pixels of an image surface differ from its top-left one.
inline long differing_pixels(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  long differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (std::memcmp(data + y * stride + x * 4, data, 4) != 0) ++differing;
    }
  }
  return differing;
}

// Fails the test and ends the program when the loop is still running after
// `seconds`.
inline void fail_after_seconds(unsigned seconds) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the window test did not finish in time";
        std::exit(1);
      },
      nullptr);
}

// What a screenshot showed.
struct Shot {
  int width = 0;
  int height = 0;
  long spread = 0;  // pixels that differ from the top-left one
};

// Takes a picture of the view's visible part, saves it as a PNG at `path`,
// fills *shot, then calls `next`.
inline void take_shot(WebKitWebView* view, const std::string& path, Shot* shot,
                      std::function<void()> next) {
  struct Ctx {
    std::function<void()> next;
    std::string path;
    Shot* shot;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          ADD_FAILURE() << "snapshot: " << error->message;
          g_error_free(error);
        } else {
          ctx->shot->width = cairo_image_surface_get_width(surface);
          ctx->shot->height = cairo_image_surface_get_height(surface);
          ctx->shot->spread = differing_pixels(surface);
          cairo_surface_write_to_png(surface, ctx->path.c_str());
          cairo_surface_destroy(surface);
        }
        ctx->next();
      },
      new Ctx{std::move(next), path, shot});
}

// Starts `args`; once it has ended, stores its exit status in *status (1000
// when a signal ended it) and calls `next` `settle_ms` later.
inline void run_to_exit(std::vector<std::string> args, int* status, unsigned settle_ms,
                        std::function<void()> next) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &pid, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return next();
  }
  struct Ctx {
    int* status;
    unsigned settle_ms;
    std::function<void()> next;
  };
  g_child_watch_add(
      pid,
      [](GPid pid, gint status, gpointer data) {
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        *ctx->status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
        g_spawn_close_pid(pid);
        after_ms(ctx->settle_ms, std::move(ctx->next));
      },
      new Ctx{status, settle_ms, std::move(next)});
}

}  // namespace skrivo::test
