// src/desktop/command_env.h
//
// What the page's commands use besides their arguments: the application's
// state, the pool their tasks run on and the browser opener. The program
// (app/run.cpp) makes one for the window's dispatcher; every command body
// (desktop/page_commands.h) reads it.
#pragma once

#include <functional>
#include <memory>

#include "desktop/task_pool.h"
#include "util/result.h"

namespace skrivo::state {
struct AppState;
}

namespace skrivo::desktop {

// What the commands use besides their arguments.
struct CommandEnv {
  std::shared_ptr<state::AppState> state;
  TaskPool* pool = nullptr;  // must outlive every call
  // Opens the page's address in the default browser.
  std::function<Result<void>()> open_browser_ui;
};

}  // namespace skrivo::desktop
