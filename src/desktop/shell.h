// src/desktop/shell.h
//
// The desktop shell: a GtkApplication with one window, labelled "main",
// titled "Skrivo", 1200 by 800 and at least 600 by 400, created hidden and
// holding a WebKitGTK web view with the embedded page (platform/page_assets.h)
// served from memory at skrivo://app/ (the page's origin is "skrivo://app").
// The web view never leaves that page: every other top-level navigation and
// every new-window request is refused. The window and the web view are
// painted in the page's background colour (kPageBackground) before the page
// has loaded, and the window carries the program's own icon
// (desktop/window_icons.h).
//
// The page's side of the shell is one object on its window, installed before
// any of the page's scripts run and only in the embedded page:
//
//   window.__SKRIVO_IPC__.invoke(name, args) -> Promise
//       Runs the command `name` with the argument object `args` (camelCase
//       keys; {} when not given). Resolves with the command's JSON value
//       (null when it returns nothing); rejects with the command's error text,
//       a plain string.
//   window.__SKRIVO_IPC__.listen(name, handler) -> Promise<() => void>
//       Calls handler({event: name, payload}) for every event `name` the
//       program emits ("session-update", "picker-refresh"); payload is the
//       event's JSON value. Resolves with the function that ends the
//       subscription. A handler that throws does not stop the others.
//   window.__SKRIVO_IPC__.openUrl(url) -> Promise<void>
//       Opens an http: or https: address with the system's default handler
//       (the URL opener); any other address is refused (the promise rejects).
//
// Its presence tells the page that it runs inside the window. Underneath,
// the object posts JSON texts to the script-message handler "skrivo" and the
// shell replies to each; events arrive through a script the shell runs in
// the page.
//
// Single instance: with `single_instance`, a second start of the same
// application id in the same D-Bus session hands over to the running process
// (which calls `second_instance`) and run_shell returns 0 at once, before any
// window exists. Everything here runs on the thread that calls run_shell,
// except the DesktopApp members, which may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/desktop_app.h"
#include "util/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace skrivo::desktop {

inline constexpr const char* kApplicationId = "com.skrivo.app";
inline constexpr const char* kPageOrigin = "skrivo://app";
inline constexpr const char* kPageUri = "skrivo://app/index.html";
// The page's background (its theme's --bg), as red, green and blue.
inline constexpr unsigned char kPageBackground[3] = {0x1a, 0x1a, 0x2e};

// The reply to one command from the page: the JSON text of its result, or
// its error text. A responder must be called exactly once, from any thread.
using CallReply = Result<std::string>;
using CallResponder = std::function<void(CallReply)>;

// One command from the page.
struct PageCall {
  std::string name;
  std::optional<nlohmann::json> args;  // none: the page sent raw bytes
  CallResponder respond;
};

struct ShellConfig {
  std::string app_id = kApplicationId;
  bool single_instance = true;
  // Called once when this process's application starts (after a hand-over
  // it is never called), before the window is created.
  std::function<void(const std::shared_ptr<DesktopApp>&)> startup;
  // Called once when the loop starts, after the window has been created.
  std::function<void(const std::shared_ptr<DesktopApp>&)> setup;
  // Called in the running process when a second start hands over to it.
  std::function<void(const std::shared_ptr<DesktopApp>&)> second_instance;
  // Called on the loop's thread for every command from the page.
  std::function<void(PageCall, const std::shared_ptr<DesktopApp>&)> call;
  // The URL opener: opens an http or https address, or says why not.
  std::function<Result<void>(const std::string& url)> open_url;
  // Tests: called on the loop's thread with the web view once it exists.
  std::function<void(WebKitWebView*)> on_web_view;
};

// Opens the connection to the display that the window will use (DISPLAY or
// WAYLAND_DISPLAY). Error: "no display could be opened" when there is none
// or it cannot be reached. run_shell needs it; headless mode never calls it.
Result<void> open_display();

// Runs the application until its window is closed (or, after a hand-over,
// at once). Returns the loop's exit status: 0 normally, non-zero when the
// application could not be registered or run.
int run_shell(ShellConfig config);

}  // namespace skrivo::desktop
