// src/desktop/desktop_app.h
//
// DesktopApp: the desktop application as the rest of the program sees it,
// without GTK. The shell (desktop/shell.h) implements it; headless mode has none,
// so everything that takes one takes a std::shared_ptr<DesktopApp> that may
// be null.
//
// The watchers emit their events through it (desktop/emit.h), so that the
// page in the window receives them as well as the HTTP event stream; the
// commands hide the window (switch to the browser) and the single-instance
// callback shows it.
//
// Every member is safe to call from any thread: the work is handed to the
// shell's main loop and the call returns at once. Nothing fails visibly:
// when the window is gone, or the loop has ended, the call does nothing.
#pragma once

#include <string_view>

namespace skrivo::desktop {

class DesktopApp {
 public:
  virtual ~DesktopApp() = default;

  // Delivers the event `name` with the JSON text `payload` to the page in the
  // window: every handler the page registered for `name` (see desktop/shell.h)
  // receives {event: name, payload: <the parsed value>}.
  virtual void emit_event(std::string_view name, std::string_view payload) = 0;

  // Shows the window labelled "main", then gives it the input focus.
  virtual void show_main_window() = 0;

  // Hides the window labelled "main".
  virtual void hide_main_window() = 0;
};

}  // namespace skrivo::desktop
