// Helpers for tests that drive the embedded page in a real window: calling
// into the page, chaining asynchronous steps on the main loop, and looking
// at a screenshot.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace skrivo::test
