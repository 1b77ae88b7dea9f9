#pragma once
// Helpers shared by the runtime's test suites.
#include <chrono>
#include <memory>

#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_testing/parked_task.hpp"

namespace varnel_rt::testing {

// Generous: the machine running the tests is shared and slow. Waits end on conditions; this is
// only the bound after which a test gives up.
inline constexpr auto kPatience = std::chrono::seconds(20);

// Runs `task` as the root task of a fresh two-thread runtime.
template <class T>
T run(Task<T> task) {
  Runtime runtime(2);
  return runtime.block_on(std::move(task));
}

// Waits until `task` is parked in a wait (true) or the patience runs out (false).
inline Task<bool> until_parked(std::shared_ptr<detail::TaskContext> task) {
  return varnel_testing::until_parked(std::move(task), kPatience);
}

}  // namespace varnel_rt::testing
