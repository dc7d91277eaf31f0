/*
 * Checks run_tasks_in_order across task and thread counts. Every task must run exactly once on a
 * worker thread, and each index must be handed back on the calling thread in ascending order, only
 * after its task finished. Misbehaviour is gathered into flags inside the callbacks and checked
 * after the call returns.
 */
#include "platform/workers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace skrivo::platform {
namespace {

TEST(RunTasksInOrder, HandsOnEveryFinishedTaskInOrderOnTheCallingThread) {
  struct Case {
    std::size_t count;
    unsigned threads;
  };
  // Covers zero tasks, a single thread, more threads than tasks and many tasks per thread.
  const Case cases[] = {{0, 4}, {1, 1}, {1, 8}, {7, 1}, {7, 2}, {300, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " tasks on " << c.threads << " threads");
    const std::thread::id caller = std::this_thread::get_id();
    // One counter per task, zeroed by the trailing (), so a final value of 1 proves each task ran
    // exactly once.
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.count]());
    std::atomic<bool> task_on_caller{false};
    std::vector<std::size_t> handed;
    bool handed_unfinished = false;
    bool handed_elsewhere = false;
    run_tasks_in_order(
        c.count, c.threads,
        [&](std::size_t i) {
          // Later tasks finish first now and then, so the order is the hand-over's.
          if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          // A task seen on the calling thread is recorded here and failed after the run.
          if (std::this_thread::get_id() == caller) task_on_caller = true;
          ++runs[i];
        },
        [&](std::size_t i) {
          // A counter other than 1 at hand-over means the result was passed on before its task
          // finished.
          handed_unfinished = handed_unfinished || runs[i] != 1;
          handed_elsewhere = handed_elsewhere || std::this_thread::get_id() != caller;
          // handed is written without a lock; that only holds because the hand-over runs on the
          // calling thread, which handed_elsewhere checks.
          handed.push_back(i);
        });
    std::vector<std::size_t> want(c.count);
    for (std::size_t i = 0; i < c.count; ++i) want[i] = i;
    EXPECT_EQ(handed, want);
    EXPECT_FALSE(handed_unfinished);
    EXPECT_FALSE(handed_elsewhere);
    // The caller only takes the results over while the threads work on.
    EXPECT_FALSE(task_on_caller);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << i;
  }
}

}  // namespace
}  // namespace skrivo::platform
