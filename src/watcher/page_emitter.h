// src/watcher/page_emitter.h
//
// PageEmitter: how the watchers' events reach the page inside the desktop
// window, besides the AppState's events channel. The window's side makes one
// (desktop/emit.h); the commands and the HTTP routes only hand it on, so
// they need nothing of the window.
#pragma once

#include <functional>
#include <string>

namespace skrivo::watcher {

// Sends an event to the page inside the desktop window (name, payload as
// JSON text). Empty when there is no window. Failures are the emitter's own
// business.
using PageEmitter = std::function<void(const std::string& name, const std::string& payload)>;

}  // namespace skrivo::watcher
