#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "util/os_error.h"

extern char** environ;

namespace skrivo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptors it holds on destruction.
struct Fds {
  int fd[2] = {-1, -1};
  ~Fds() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void close_one(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// The child's environment: ours, with the requested variables replaced.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : options.env) {
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Kills the child's process group and reaps the child.
void kill_group(pid_t pid) {
  kill(-pid, SIGKILL);
  wait_for(pid);
}

// Starts argv[0] in a process group of its own, with standard input from
// /dev/null, standard output to `out_fd`, and standard error to `err_fd`
// when capture_stderr (else to /dev/null).
Result<pid_t> spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options,
                          int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (options.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A process group of its own, so a time-out also stops what it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> env_pointers = pointers(env);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, &attributes,
                                   arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    if (spawned == ENOENT) return Error{"not found"};
    return Error{os_error_text(spawned)};
  }
  return pid;
}

// Reads the child's output pipes (a descriptor below 0 is none) into `output`
// until both are closed. Why it stopped before that: "timed out" at
// `deadline`, or the system's text when poll failed; nothing when both closed.
std::optional<std::string> read_until_closed(int out_fd, int err_fd, Clock::time_point deadline,
                                             ProcessOutput& output) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "timed out";
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // closed by the caller's pipes
      }
    }
  }
  return std::nullopt;
}

// The exit code of a child whose output pipes are closed: it has ended or is
// about to; a child that closed them early and keeps running is still
// bounded by `deadline`.
Result<int> reap_child(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                   : -1;
    }
    if (done < 0 && errno != EINTR) return Error{os_error_text(errno)};
    if (Clock::now() >= deadline) {
      kill_group(pid);
      return Error{"timed out"};
    }
    usleep(1000);
  }
}

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
  Fds out_pipe;
  Fds err_pipe;
  if (pipe2(out_pipe.fd, O_CLOEXEC) != 0) return Error{os_error_text(errno)};
  if (options.capture_stderr && pipe2(err_pipe.fd, O_CLOEXEC) != 0) {
    return Error{os_error_text(errno)};
  }
  const Result<pid_t> pid = spawn_child(argv, options, out_pipe.fd[1], err_pipe.fd[1]);
  if (!pid) return Error{pid.error()};
  out_pipe.close_one(1);
  err_pipe.close_one(1);

  ProcessOutput result;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  if (auto failure = read_until_closed(out_pipe.fd[0], err_pipe.fd[0], deadline, result)) {
    kill_group(*pid);
    return Error{std::move(*failure)};
  }
  const Result<int> exit_code = reap_child(*pid, deadline);
  if (!exit_code) return Error{exit_code.error()};
  result.exit_code = *exit_code;
  return result;
}

const ProcessRunner& system_runner() {
  static const ProcessRunner runner = [](const std::vector<std::string>& argv,
                                         const ProcessOptions& options) {
    return run_process(argv, options);
  };
  return runner;
}

}  // namespace skrivo::platform
