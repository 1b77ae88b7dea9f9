#pragma once
// spawn(): starts a task of its own on the running task's runtime. The new task is posted, never
// run inline, and runs in parallel with its parent.
#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/join_handle.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_rt {

// Must be called from inside a runtime task (throws std::logic_error otherwise).
template <class T>
JoinHandle<T> spawn(Task<T> task) {
  return JoinHandle<T>(detail::start_task(detail::current_runtime(), std::move(task)));
}

}  // namespace varnel_rt
