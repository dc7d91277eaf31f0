/*
 * Opens http and https addresses by spawning a handler program in a session of its own, with its
 * standard streams on /dev/null, then polls it until the configured wait runs out. If it exits
 * early, its exit code decides success. If it is still running at the deadline, it counts as
 * opened, and its pid goes into a shared list that later calls reap without blocking.
 */
#include "desktop/url_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/ascii.h"
#include "util/os_error.h"

extern char** environ;

namespace skrivo::desktop {
namespace {

// Handlers left running at their time-out; reaped on later calls so that
// they do not stay behind as zombies.
std::mutex g_left_mutex;
std::vector<pid_t> g_left_running;

void reap_left_running() {
  std::lock_guard lock(g_left_mutex);
  std::erase_if(g_left_running, [](pid_t pid) {
    int status = 0;
    // waitpid returns 0 while the child still runs, which keeps it listed; a reaped pid or an
    // error removes it.
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

}  // namespace

bool is_web_address(std::string_view url) {
  const std::string scheme = lower_ascii(url.substr(0, 8));
  return scheme.starts_with("http://") || scheme.starts_with("https://");
}

Result<void> open_url(std::string_view url, const OpenerOptions& options) {
  if (!is_web_address(url)) {
    return Error{"refusing to open " + std::string(url) +
                 ": only http and https addresses are opened"};
  }
  reap_left_running();
  std::vector<std::string> args = options.program;
  args.emplace_back(url);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive the spawn call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A browser started here must outlive Skrivo and never see its signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned == ENOENT) return Error{args[0] + ": not found"};
  if (spawned != 0) return Error{os_error_text(spawned)};

  const auto deadline = std::chrono::steady_clock::now() + options.wait;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // A death by signal maps to 128 plus the signal number, so signal 9 gives 137, as a shell
      // would report it.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code == 0) return {};
      return Error{args[0] + " failed with exit code " + std::to_string(code)};
    }
    // EINTR just polls again; a result of 0 means the handler is still running.
    if (done < 0 && errno != EINTR) return Error{os_error_text(errno)};
    if (std::chrono::steady_clock::now() >= deadline) {
      std::lock_guard lock(g_left_mutex);
      g_left_running.push_back(pid);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace skrivo::desktop
