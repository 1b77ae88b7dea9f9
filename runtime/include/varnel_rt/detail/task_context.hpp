#pragma once
// The runtime's record of one spawned task: identity, abort flag, current wait, completion and
// outcome. Shared by the runtime (while the task lives), join handles and task sets.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "varnel_rt/cancelled.hpp"
#include "varnel_rt/detail/wait.hpp"
#include "varnel_rt/join_error.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt::detail {

// Ids of finished tasks, in completion order, for a task set.
class CompletionQueue : public SyncState {
 public:
  std::deque<std::uint64_t> finished;
  WaitList waiters;
};

// Completion of one task: guarded by its mutex, awaited through `waiters` or `finished_cv`.
class JoinSync : public SyncState {
 public:
  bool finished = false;
  WaitList waiters;
  std::condition_variable finished_cv;  // for block_on, which waits on a plain thread
  std::weak_ptr<CompletionQueue> completion_queue;
};

// What abort needs to cancel the current wait without touching the waiting frame.
struct WaitTicket {
  std::shared_ptr<SyncState> state;
  WaitList* list = nullptr;
  std::uint64_t wait_id = 0;
};

class TaskContext : public std::enable_shared_from_this<TaskContext> {
 public:
  explicit TaskContext(RuntimeCore& runtime);
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;
  virtual ~TaskContext();

  std::uint64_t id() const noexcept { return id_; }
  RuntimeCore& runtime() const noexcept { return *runtime_; }

  // Thread-safe. Cancels the current wait, or the next one, or the first run.
  void request_abort();
  bool abort_requested() const noexcept { return abort_requested_.load(std::memory_order_acquire); }
  bool is_finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  const std::shared_ptr<JoinSync>& join_sync() const noexcept { return join_; }

  // Parked in an abortable wait right now (for tests and diagnostics).
  bool is_waiting() const {
    std::lock_guard lock(ticket_mutex_);
    return ticket_.state != nullptr;
  }

  // Park's side of abort: records the wait (false when abort was already requested).
  bool enter_wait(WaitTicket ticket);
  void leave_wait(std::uint64_t wait_id) noexcept;

  // Runtime internals (runtime.cpp).
  void set_root(std::coroutine_handle<> root) noexcept { root_ = root; }
  std::coroutine_handle<> root() const noexcept { return root_; }
  // Destroys the root frame without reporting completion (runtime shut-down).
  void destroy_frame() noexcept;
  // The root frame ended (or never ran): frees it and wakes joiners and the task set.
  void finish() noexcept;
  bool never_ran = false;  // aborted before its first run

  void set_error(std::exception_ptr error) noexcept { error_ = std::move(error); }
  const std::exception_ptr& error() const noexcept { return error_; }

 private:
  RuntimeCore* runtime_;
  std::uint64_t id_;
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex ticket_mutex_;  // taken after any SyncState mutex, never before one
  WaitTicket ticket_;
  std::coroutine_handle<> root_;
  std::shared_ptr<JoinSync> join_ = std::make_shared<JoinSync>();
  std::exception_ptr error_;  // the root frame ended with this exception (Cancelled included)
};

// The root frame has ended (or is dropped unrun): frees it, wakes joiners, forgets the task.
void task_finished(TaskContext& task) noexcept;

// "boom" for a std::exception, a fixed text for anything else.
std::string panic_message(const std::exception_ptr& error);

template <class T>
class TaskState : public TaskContext {
 public:
  using TaskContext::TaskContext;
  using Stored = std::conditional_t<std::is_void_v<T>, varnel_util::Unit, T>;

  std::optional<Stored> value;

  // The outcome as a join handle reports it; can be taken once.
  varnel_util::Expected<T, JoinError> take_outcome() {
    if (value) {
      if constexpr (std::is_void_v<T>) {
        return {};
      } else {
        Stored result = std::move(*value);
        value.reset();
        return result;
      }
    }
    if (never_ran || abort_requested()) return varnel_util::unexpected(JoinError::cancelled(id()));
    return varnel_util::unexpected(JoinError::panicked(id(), panic_message(error())));
  }

  // The outcome as block_on and race report it: the value, or the task's exception rethrown.
  T take_or_rethrow() {
    if (!value) {
      if (error()) std::rethrow_exception(error());
      throw Cancelled();
    }
    if constexpr (!std::is_void_v<T>) {
      Stored result = std::move(*value);
      value.reset();
      return result;
    }
  }
};

// The coroutine at the bottom of every spawned task: runs the user's Task and stores its outcome.
// When it ends, its final suspension hands the task to the runtime, which frees the frame and
// wakes the joiners: nothing may touch the task after that point, which is why completion is
// reported from inside the coroutine and not by whoever resumed it.
struct RootTask {
  struct promise_type {
    template <class... Args>
    explicit promise_type(TaskContext& task, Args&...) noexcept : task(&task) {}

    RootTask get_return_object() noexcept {
      return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    struct Finish {
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
        task_finished(*self.promise().task);
      }
      void await_resume() const noexcept {}
    };
    Finish final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }  // drive() catches all

    TaskContext* task;
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T>
RootTask drive(TaskState<T>& state, Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state.value.emplace();
    } else {
      T result = co_await task;
      state.value.emplace(std::move(result));
    }
  } catch (...) {
    state.set_error(std::current_exception());
  }
}

// Registers the task with its runtime and posts its first run.
void launch(std::shared_ptr<TaskContext> task);

template <class T>
std::shared_ptr<TaskState<T>> start_task(RuntimeCore& runtime, Task<T> task) {
  auto state = std::make_shared<TaskState<T>>(runtime);
  state->set_root(drive(*state, std::move(task)).handle);
  launch(state);
  return state;
}

// Blocks the calling (non-runtime) thread until the task has finished.
void wait_finished_blocking(TaskContext& task);

// Waits until `task` has finished. With Abortable::No the wait ignores the waiting task's own
// abort (used to let an aborted child end before its parent's frame goes away).
Task<void> wait_finished(std::shared_ptr<TaskContext> task, Abortable abortable = Abortable::Yes);

}  // namespace varnel_rt::detail

namespace varnel_rt::detail {

// Reports the task's id to `queue` when it finishes (at once if it already has).
void watch_completion(TaskContext& task, const std::shared_ptr<CompletionQueue>& queue);
// Waits for the next id in `queue` and takes it.
Task<std::uint64_t> next_completion(std::shared_ptr<CompletionQueue> queue);

}  // namespace varnel_rt::detail
