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

// The same, except that the calling thread runs no task: it calls
// `on_done(i)` for each task in index order once task i has finished, while
// up to `threads` - 1 other threads (at least one) go on with later tasks.
// What a task made can so be taken over (or copied into the calling
// thread's own heap) at once instead of after all tasks. When the system
// refuses every thread, the calling thread runs each task before its
// `on_done`.
void run_tasks_in_order(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& task,
                        const std::function<void(std::size_t)>& on_done);

}  // namespace skrivo::platform
