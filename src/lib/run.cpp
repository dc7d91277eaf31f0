#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "http_api/server.h"
#include "lib/panic.h"
#include "lib/task_pool.h"
#include "lib/url_opener.h"
#include "state/app_state.h"
#include "util/utf8.h"

namespace skrivo::lib {
namespace {

constexpr const char* kDefaultServerAddress = "http://127.0.0.1:11423";

// Commands running at once; more wait their turn.
constexpr std::size_t kCommandWorkers = 4;

void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Builds the shell's configuration on a thread with an 8 MiB stack, as the
// window's setup is deep on some toolkits' stacks.
ShellConfig build_config_on_big_stack(const std::function<ShellConfig()>& build) {
  struct Job {
    const std::function<ShellConfig()>* build;
    std::optional<ShellConfig> config;
    std::exception_ptr error;
  } job{&build, std::nullopt, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        try {
          job->config = (*job->build)();
        } catch (...) {
          job->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.error || !job.config) {
    print_line("error: the generated application configuration failed during its creation");
    std::fflush(nullptr);
    std::_Exit(kPanicExitCode);
  }
  return std::move(*job.config);
}

}  // namespace

Flags read_flags(const std::vector<std::string>& args) {
  Flags flags;
  for (const std::string& a : args) flags.web = flags.web || a == "--web";
  for (const std::string& a : args) flags.headless = flags.headless || a == "--headless";
  for (const std::string& a : args) flags.no_open = flags.no_open || a == "--no-open";
  return flags;
}

Mode mode_of(const Flags& flags) {
  if (flags.headless) return Mode::Headless;
  return flags.web ? Mode::Web : Mode::Desktop;
}

std::vector<std::string> command_line(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (!is_valid_utf8(arg)) {
      panic("argument is not valid Unicode: " + std::string(lossy_utf8(arg)));
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string page_address() {
  return "http://127.0.0.1:" + std::to_string(http_api::http_address_from_env().port) + "/";
}

Result<void> open_browser_ui() { return open_url(page_address()); }

void setup_app(const std::shared_ptr<DesktopApp>& app, bool web, bool no_open,
               const std::function<void(std::shared_ptr<DesktopApp>)>& serve) {
  if (serve) serve(app);
  if (web && no_open) {
    print_line("Web mode: " + page_address() + " (background, no browser)");
  } else if (web) {
    print_line("Web mode: opening " + page_address() + " in your browser...");
    // A failure to open leaves the process running with its hidden window.
    (void)open_browser_ui();
  } else {
    app->show_main_window();
  }
}

void on_second_instance(const std::shared_ptr<DesktopApp>& app) { app->show_main_window(); }

ShellConfig app_config(const Flags& flags, CommandEnv env,
                       std::function<void(std::shared_ptr<DesktopApp>)> serve) {
  ShellConfig config;
  config.single_instance = !flags.web;
  if (config.single_instance) config.second_instance = on_second_instance;
  config.open_url = [](const std::string& url) { return open_url(url); };
  config.call = [env](PageCall call, const std::shared_ptr<DesktopApp>& app) {
    dispatch_page_call(env, default_permissions(), std::move(call), app);
  };
  config.setup = [web = flags.web, no_open = flags.no_open,
                  serve = std::move(serve)](const std::shared_ptr<DesktopApp>& app) {
    setup_app(app, web, no_open, serve);
  };
  return config;
}

void run(int argc, char** argv) {
  const Flags flags = read_flags(command_line(argc, argv));
  if (mode_of(flags) == Mode::Headless) {
    print_line(std::string("Headless mode: HTTP API on ") + kDefaultServerAddress);
    http_api::serve_headless(state::AppState::create());
    return;
  }

  std::shared_ptr<state::AppState> state = state::AppState::create();
  // The workers and the server run until the process ends: the end of the
  // window's loop ends the process directly, without unwinding.
  TaskPool pool(kCommandWorkers);
  std::optional<http_api::BackgroundServer> server;
  CommandEnv env{state, &pool, &open_browser_ui};
  auto serve = [state, &server](std::shared_ptr<DesktopApp> app) {
    // When the server cannot bind it says so, and the window goes on without it.
    server.emplace(http_api::serve_with_app(std::move(app), state));
  };
  ShellConfig config = build_config_on_big_stack([&] { return app_config(flags, env, serve); });
  const int status = run_shell(std::move(config));
  if (status != 0) {
    panic("error while running the application: the window's loop ended with status " +
          std::to_string(status));
  }
  // The window has closed (or a running instance took over): end now, with
  // the server and the command workers still running.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace skrivo::lib
