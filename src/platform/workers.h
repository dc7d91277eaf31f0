// src/platform/workers.h
//
// A small pool of threads for one piece of work: tasks 0 .. count-1 run on
// at most `threads` threads (the calling thread is one of them), each task
// exactly once, in no defined order; the call returns when all are done. The
// threads exist for the call only; when the system refuses one, the others
// (at least the calling thread) do its share. Tasks must not throw.
#pragma once

#include <cstddef>
#include <functional>

namespace skrivo::platform {

// The number of threads a parse uses when it is not told: the machine's
// cores, at most 8.
unsigned default_worker_threads();

void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

}  // namespace skrivo::platform
