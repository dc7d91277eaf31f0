#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "commands/picker.h"
#include "desktop/emit.h"
#include "desktop/task_pool.h"
#include "desktop/url_opener.h"
#include "http_api/server.h"
#include "platform/page_assets.h"
#include "platform/panic.h"
#include "state/app_state.h"
#include "util/utf8.h"

namespace skrivo::app {
namespace {

// Commands running at once; more wait their turn.
constexpr std::size_t kCommandWorkers = 4;

void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The program's own HTTP server on `port`, as the mode lines name it.
std::string server_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

Error server_not_running(const std::string& why) {
  return Error{"the HTTP server is not running: " + why};
}

// Builds the shell's configuration on a thread with an 8 MiB stack, as the
// window's setup is deep on some toolkits' stacks.
desktop::ShellConfig build_config_on_big_stack(const std::function<desktop::ShellConfig()>& build) {
  struct Job {
    const std::function<desktop::ShellConfig()>* build;
    std::optional<desktop::ShellConfig> config;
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
  if (started != 0) platform::panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.error || !job.config) {
    print_line("error: the generated application configuration failed during its creation");
    std::fflush(nullptr);
    std::_Exit(platform::kPanicExitCode);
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
      platform::panic("argument is not valid Unicode: " + std::string(lossy_utf8(arg)));
    }
    args.push_back(std::move(arg));
  }
  return args;
}

void WindowServer::start(std::shared_ptr<desktop::DesktopApp> app) {
  std::lock_guard<std::mutex> lock(mutex_);
  // When the server cannot bind it says so, and the window goes on without it.
  if (!server_) server_.emplace(http_api::serve_in_background(desktop::page_emitter(app), state_));
}

Result<std::uint16_t> WindowServer::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Result<std::uint16_t> bound =
      server_ ? server_->wait_bound() : Result<std::uint16_t>(Error{"it was not started"});
  if (!bound) return server_not_running(bound.error());
  return bound;
}

std::string page_address(std::uint16_t port) { return server_address(port) + "/"; }

Result<void> open_browser_ui(const Result<std::uint16_t>& port) {
  if (!port) return Error{port.error()};
  return desktop::open_url(page_address(*port));
}

Result<void> setup_app(const std::shared_ptr<desktop::DesktopApp>& app, bool web, bool no_open,
                       const WindowServer* server) {
  if (!web) {
    app->show_main_window();
    return {};
  }
  const Result<std::uint16_t> port =
      server ? server->port() : Result<std::uint16_t>(server_not_running("it was not started"));
  if (!port) return Error{port.error()};
  if (no_open) {
    print_line("Web mode: " + page_address(*port) + " (background, no browser)");
  } else {
    print_line("Web mode: opening " + page_address(*port) + " in your browser...");
    // A failure to open leaves the process running with its hidden window.
    (void)open_browser_ui(port);
  }
  return {};
}

void on_second_instance(const std::shared_ptr<desktop::DesktopApp>& app) {
  app->show_main_window();
}

desktop::ShellConfig app_config(const Flags& flags, desktop::CommandEnv env,
                                std::shared_ptr<WindowServer> server) {
  desktop::ShellConfig config;
  config.single_instance = !flags.web;
  if (config.single_instance) config.second_instance = on_second_instance;
  config.open_url = [](const std::string& url) { return desktop::open_url(url); };
  config.call = [env](desktop::PageCall call, const std::shared_ptr<desktop::DesktopApp>& app) {
    desktop::dispatch_page_call(env, desktop::default_permissions(), std::move(call), app);
  };
  if (server) {
    config.startup = [server](const std::shared_ptr<desktop::DesktopApp>& app) {
      server->start(app);
    };
  }
  config.setup = [web = flags.web, no_open = flags.no_open,
                  server = std::move(server)](const std::shared_ptr<desktop::DesktopApp>& app) {
    if (Result<void> set = setup_app(app, web, no_open, server.get()); !set) {
      print_line(set.error());
      std::fflush(nullptr);
      std::_Exit(1);
    }
  };
  return config;
}

namespace {

// Without a GPU render node the web view's DMA-BUF renderer draws through a
// software fallback that takes about a quarter of the start (Xvfb, virtual
// machines); its shared-memory path draws the same page sooner. Its layer
// compositing would run on a software GL too: the page is drawn without it,
// which also spares its web process loading GL. A value the user set is
// kept. Runs before any thread of ours reads the environment.
void prefer_shared_memory_rendering_without_gpu() {
  std::error_code ec;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
  }
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", /*overwrite=*/0);
}

}  // namespace

int run_window(const Flags& flags, const std::function<void(desktop::ShellConfig&)>& adjust,
               bool end_process) {
  prefer_shared_memory_rendering_without_gpu();
  std::shared_ptr<state::AppState> state = state::AppState::create();
  // Side by side with the toolkit's start: the page's files, and the session
  // list the page asks for first.
  std::thread([] { platform::prepare_page_assets(); }).detach();
  std::thread([state] { commands::prepare_session_list(*state); }).detach();

  desktop::TaskPool pool(kCommandWorkers);
  auto server = std::make_shared<WindowServer>(state);
  desktop::CommandEnv env{state, &pool, [server] { return open_browser_ui(server->port()); }};
  desktop::ShellConfig config =
      build_config_on_big_stack([&] { return app_config(flags, env, server); });
  if (adjust) adjust(config);
  const int status = desktop::run_shell(std::move(config));
  if (!end_process) return status;
  if (status != 0) {
    platform::panic("error while running the application: the window's loop ended with status " +
          std::to_string(status));
  }
  // The window has closed (or a running instance took over): end now, with
  // the server and the command workers still running.
  std::fflush(nullptr);
  std::_Exit(0);
}

void run(int argc, char** argv) {
  const Flags flags = read_flags(command_line(argc, argv));
  if (mode_of(flags) == Mode::Headless) {
    http_api::serve_headless(state::AppState::create(), [](const Result<std::uint16_t>& port) {
      print_line(port ? "Headless mode: HTTP API on " + server_address(*port)
                      : server_not_running(port.error()).message);
    });
    return;
  }
  if (Result<void> display = desktop::open_display(); !display) {
    print_line(display.error() + "; `skrivo --headless` serves the page without one");
    platform::panic("error while running the application: " + display.error());
  }
  run_window(flags, {}, true);
}

}  // namespace skrivo::app
