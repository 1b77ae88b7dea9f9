#pragma once
// Helpers shared by the runtime's test suites.
#include <chrono>

#include "varnel_rt/runtime.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_rt::testing {

// Generous: the machine running the tests is shared and slow; waits end on conditions, and this
// is only the bound after which a test gives up.
inline constexpr auto kPatience = std::chrono::seconds(20);

// Runs `task` as the root task of a fresh two-thread runtime.
template <class T>
T run(Task<T> task) {
  Runtime runtime(2);
  return runtime.block_on(std::move(task));
}

}  // namespace varnel_rt::testing
