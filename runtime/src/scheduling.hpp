#pragma once
// Runtime internals shared by the runtime's sources (no Asio here).
#include <coroutine>
#include <cstdint>
#include <memory>

#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/detail/wait.hpp"

namespace varnel_rt::detail {

// Posts the resumption of `handle`, a coroutine of `task`, to the task's runtime.
void schedule_resume(TaskContext& task, std::coroutine_handle<> handle);

// A timer that ends wait `wait_id` in `list` with TimedOut at `deadline`. Dropping the handle
// cancels it; a timer that fires after its wait ended finds nothing to do.
TimerPtr arm_timer(RuntimeCore& runtime, Clock::time_point deadline, std::shared_ptr<SyncState> state,
                   WaitList& list, std::uint64_t wait_id);

std::uint64_t next_wait_id() noexcept;

// Makes `task` the current task of this thread for the scope's lifetime.
class CurrentTaskScope {
 public:
  explicit CurrentTaskScope(TaskContext* task) noexcept;
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;
  ~CurrentTaskScope();

 private:
  TaskContext* previous_;
};

}  // namespace varnel_rt::detail
