#pragma once
// Runtime: a pool of worker threads that runs tasks. block_on() runs a root task from a plain
// thread; the destructor stops the threads and frees every task still alive, including tasks
// parked in waits. Everything created on a runtime (tasks, timers, listeners, readers) must be
// dropped or left to the runtime before it is destroyed.
#include <cstddef>
#include <memory>

#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/join_handle.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_rt {

class Runtime {
 public:
  // 0 threads means one per hardware thread.
  explicit Runtime(std::size_t threads = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on the pool and blocks until it ends: its value, or its exception rethrown.
  // Must not be called from a runtime thread (it would block a worker).
  template <class T>
  T block_on(Task<T> task) {
    auto state = detail::start_task(*core_, std::move(task));
    detail::wait_finished_blocking(*state);
    return state->take_or_rethrow();
  }

  // Starts a task from outside the runtime's threads.
  template <class T>
  JoinHandle<T> spawn(Task<T> task) {
    return JoinHandle<T>(detail::start_task(*core_, std::move(task)));
  }

  std::size_t thread_count() const noexcept;

 private:
  std::unique_ptr<detail::RuntimeCore> core_;
};

}  // namespace varnel_rt
