#pragma once
// JoinHandle<T>: the owner's view of a spawned task. Awaiting join() gives the task's value or
// why it has none; abort() ends it at its next wait. Dropping the handle detaches the task.
#include <cstdint>
#include <memory>
#include <utility>

#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/join_error.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt {

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;

  bool valid() const noexcept { return static_cast<bool>(state_); }
  // Thread-safe; the task ends at its next wait, or without running if it has not started.
  void abort() const { state_->request_abort(); }
  bool is_finished() const noexcept { return state_->is_finished(); }
  std::uint64_t id() const noexcept { return state_->id(); }

  // Waits for the end of the task. The outcome can be taken once. The returned Task holds the
  // task's state itself, so the handle may move or go away while it waits.
  Task<varnel_util::Expected<T, JoinError>> join() const { return join_state(state_); }

  const std::shared_ptr<detail::TaskState<T>>& state() const noexcept { return state_; }

 private:
  static Task<varnel_util::Expected<T, JoinError>> join_state(
      std::shared_ptr<detail::TaskState<T>> state) {
    co_await detail::wait_finished(state);
    co_return state->take_outcome();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace varnel_rt
