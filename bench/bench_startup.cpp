// skrivo_bench_startup [RUNS [CORVIN_HOME]]: the time from starting the
// desktop program to the picker showing its session rows. Each run execs this
// program again as `--child APP_ID`, which runs the window exactly as
// `skrivo` does (app::run_window: same start, commands and HTTP server, on a
// throw-away application id so runs never hand over to each other) and
// reports on its standard output once the page has drawn a frame with the
// picker's rows. The runs see a home folder whose .corvin is a copy of
// CORVIN_HOME (default: the examples' Corvin home). Prints the median with
// its spread (min, max). Needs a display:
//   xvfb-run -a dbus-run-session -- build/bench/skrivo_bench_startup 10
// It is a program of its own so that the window libraries it loads stay out
// of skrivo_bench, whose memory figures include its own resident set
// (`skrivo_bench startup` runs this program).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "bench_util.h"

extern char** environ;

namespace skrivo::bench {
namespace {

// Resolves once the picker shows a session row, after the frame that drew it.
constexpr const char* kPaintedScript = R"js(
  await new Promise((resolve) => {
    const check = () => document.querySelector('.picker__session')
        ? resolve() : requestAnimationFrame(check);
    check();
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return 1;)js";

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::printf(value != nullptr ? "painted\n" : "failed\n");
  std::fflush(stdout);
  std::_Exit(0);
}

// One start, in milliseconds; a negative value when it failed.
double one_start(const char* self, int run) {
  const std::string app_id =
      "com.skrivo.bench.startup" + std::to_string(getpid()) + "x" + std::to_string(run);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {self, "--child", app_id};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  std::string reply;
  char buffer[256];
  pollfd p{out[0], POLLIN, 0};
  while (reply.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(out[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return reply == "painted\n" ? ms : -1;
}

}  // namespace

int run_startup_child(int argc, char** argv) {
  if (argc < 1) return 2;
  setenv("SKRIVO_HTTP_PORT", "0", 1);  // a free port: runs must not collide
  const std::string app_id = argv[0];
  return app::run_window(
      app::Flags{},
      [&](desktop::ShellConfig& config) {
        config.app_id = app_id;
        config.on_web_view = [](WebKitWebView* view) {
          g_signal_connect(view, "load-changed",
                           G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             webkit_web_view_call_async_javascript_function(
                                 v, kPaintedScript, -1, nullptr, nullptr, nullptr, nullptr,
                                 on_painted, nullptr);
                           }),
                           nullptr);
        };
      },
      false);
}

// A home folder for the runs: a new temporary folder whose .corvin is a copy
// of `corvin_home`, made HOME (and XDG_CONFIG_HOME below it); empty on failure.
std::filesystem::path make_home(const std::filesystem::path& corvin_home) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/skrivo-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  const fs::path home = pattern;
  std::error_code ec;
  fs::copy(corvin_home, home / ".corvin", fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "copying %s: %s\n", corvin_home.c_str(), ec.message().c_str());
    fs::remove_all(home, ec);
    return {};
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  unsetenv("CORVIN_PROJECTS_DIR");
  return home;
}

int run_startup(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "startup needs a display:"
                 " xvfb-run -a dbus-run-session -- skrivo_bench_startup\n");
    return 1;
  }
  const int runs = argc >= 1 ? std::max(1, std::atoi(argv[0])) : 10;
  const std::filesystem::path corvin_home =
      argc >= 2 ? std::filesystem::path(argv[1])
                : std::filesystem::path(SKRIVO_SOURCE_DIR) / "examples" / "corvin";
  const std::string self = self_path();
  if (self.empty()) return 1;
  const std::filesystem::path home = make_home(corvin_home);
  if (home.empty()) return 1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = one_start(self.c_str(), i);
    if (ms < 0) {
      std::fprintf(stderr, "run %d: the picker's rows were not painted\n", i);
      break;
    }
    std::fprintf(stderr, "run %d: %.1f ms\n", i, ms);
    times.push_back(ms);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (times.size() != static_cast<std::size_t>(runs)) return 1;
  std::sort(times.begin(), times.end());
  std::printf(
      "runs=%d picker_ms_median=%.1f picker_ms_min=%.1f picker_ms_max=%.1f picker_ms_spread=%.1f\n",
      runs, times[times.size() / 2], times.front(), times.back(), times.back() - times.front());
  return 0;
}

}  // namespace skrivo::bench

int main(int argc, char** argv) {
  using namespace skrivo::bench;
  warn_if_unoptimised();
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return run_startup_child(argc - 2, argv + 2);
  if (argc > 3) {
    std::fprintf(stderr, "usage: skrivo_bench_startup [RUNS [CORVIN_HOME]]\n");
    return 2;
  }
  return run_startup(argc - 1, argv + 1);
}
