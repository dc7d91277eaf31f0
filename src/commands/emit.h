// src/commands/emit.h
//
// How the watch operations reach the desktop window: an emitter that hands
// each watcher event to the window's page, or none without a window.
#pragma once

#include <memory>
#include <string>

#include "desktop/desktop_app.h"
#include "watcher/watch_loop.h"

namespace skrivo::commands {

// Empty when `app` is null (headless mode, or a route of a headless server).
inline watcher::PageEmitter page_emitter(const std::shared_ptr<desktop::DesktopApp>& app) {
  if (!app) return {};
  return [app](const std::string& name, const std::string& payload) {
    app->emit_event(name, payload);
  };
}

}  // namespace skrivo::commands
