// src/desktop/emit.h
//
// The watchers emit their events through the window's application, so that
// the page in the window receives them as well as the HTTP event stream: an
// emitter that hands each watcher event to the window's page, or none
// without a window.
#pragma once

#include <memory>
#include <string>

#include "desktop/desktop_app.h"
#include "watcher/page_emitter.h"

namespace skrivo::desktop {

// Empty when `app` is null (headless mode, or a route of a headless server).
// The emitter keeps `app` alive.
inline watcher::PageEmitter page_emitter(const std::shared_ptr<DesktopApp>& app) {
  if (!app) return {};
  return [app](const std::string& name, const std::string& payload) {
    app->emit_event(name, payload);
  };
}

}  // namespace skrivo::desktop
