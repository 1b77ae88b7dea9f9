#pragma once
// Whether a runtime task is parked in a wait. Tests wait for this before they wake the task (or
// check that nothing woke it), instead of sleeping and hoping it got there. For suites that link
// the runtime.
#include <chrono>
#include <memory>

#include "varnel_rt/clock.hpp"
#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_rt/time.hpp"

namespace varnel_testing {

// Waits until `task` is parked (true), or until it ends or `patience` runs out (false).
inline varnel_rt::Task<bool> until_parked(std::shared_ptr<varnel_rt::detail::TaskContext> task,
                                          std::chrono::nanoseconds patience) {
  const auto deadline = varnel_rt::Clock::now() + patience;
  while (!task->is_waiting()) {
    if (task->is_finished() || varnel_rt::Clock::now() > deadline) co_return false;
    co_await varnel_rt::sleep_for(std::chrono::milliseconds(1));
  }
  co_return true;
}

}  // namespace varnel_testing
