#pragma once
// Shared helpers of the job-control tests: a runtime to run coroutines on, and bounded waits so a
// lost wake-up fails a test instead of hanging it.
#include <chrono>
#include <utility>
#include <variant>

#include "varnel_rt/race.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_rt/time.hpp"

namespace varnel_supervisor::testing {

using namespace std::chrono_literals;

// Generous: the machine may be loaded. Only a lost wake-up takes this long.
inline constexpr auto kPatience = std::chrono::seconds(30);

// True when `task` completes before `limit`.
inline varnel_rt::Task<bool> completes_within(varnel_rt::Task<void> task,
                                              std::chrono::milliseconds limit) {
  auto timer = varnel_rt::sleep_for(limit);
  auto winner = co_await varnel_rt::race(std::move(task), std::move(timer));
  co_return winner.index() == 0;
}

inline varnel_rt::Task<bool> completes(varnel_rt::Task<void> task) {
  return completes_within(std::move(task), kPatience);
}

}  // namespace varnel_supervisor::testing
