// src/platform/process.h
//
// Running an external program (git, wsl.exe) and collecting what it prints.
// The program is found through PATH and gets an argument vector, never a
// shell string. It reads nothing (standard input is /dev/null); its standard
// output is captured; its standard error is discarded unless asked for. A
// program that runs past its time-out is killed with its process group.
//
//   Result<ProcessOutput> out = run_process({"git", "-C", dir, "status"});
//   if (out && out->exit_code == 0) use(out->out);
//
// Failures: "not found" when the program is not on PATH, "timed out" when it
// was stopped, otherwise the system's description of what failed. A program
// that ran and exited with a non-zero code is no failure here: see exit_code.
// All functions are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace skrivo::platform {

struct ProcessOptions {
  std::chrono::milliseconds timeout{10000};
  bool capture_stderr = false;
  // Variables set (or replaced) in the child's copy of this process's
  // environment.
  std::vector<std::pair<std::string, std::string>> env;
};

struct ProcessOutput {
  int exit_code = 0;  // 128 + the signal number when a signal ended the child
  std::string out;    // standard output, as bytes
  std::string err;    // standard error; empty unless capture_stderr
};

// Runs argv[0] with the arguments argv[1..] and waits for it to end.
// REQUIRES: argv is not empty.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

// The way other modules start programs, so tests can replay recorded output
// instead. system_runner() calls run_process.
using ProcessRunner =
    std::function<Result<ProcessOutput>(const std::vector<std::string>&, const ProcessOptions&)>;
const ProcessRunner& system_runner();

}  // namespace skrivo::platform
