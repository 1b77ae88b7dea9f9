#pragma once
// TaskSet<T>: tasks joined in the order they finish. Destroying the set aborts every task it still
// holds (they are not awaited).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "varnel_rt/detail/task_context.hpp"
#include "varnel_rt/join_handle.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt {

template <class T>
class TaskSet {
 public:
  using Outcome = varnel_util::Expected<T, JoinError>;

  TaskSet() = default;
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&& other) noexcept {
    if (this != &other) {
      abort_all();
      completions_ = std::move(other.completions_);
      tasks_ = std::move(other.tasks_);
    }
    return *this;
  }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  // Starts `task` on the running task's runtime and holds its handle.
  void spawn(Task<T> task) {
    insert(JoinHandle<T>(detail::start_task(detail::current_runtime(), std::move(task))));
  }
  void insert(JoinHandle<T> handle) {
    detail::watch_completion(*handle.state(), completions_);
    std::uint64_t id = handle.id();
    tasks_.insert_or_assign(id, std::move(handle));
  }

  // The outcome of the next task to finish, removed from the set; nullopt at once when the set is
  // empty. Cancellable: a cancelled wait removes nothing.
  Task<std::optional<Outcome>> join_next() {
    for (;;) {
      if (tasks_.empty()) co_return std::nullopt;
      std::uint64_t id = co_await detail::next_completion(completions_);
      auto node = tasks_.extract(id);
      if (node.empty()) continue;  // not ours any more (the set was moved from or reassigned)
      co_return node.mapped().state()->take_outcome();
    }
  }

  // Requests the abort of every task; their handles stay in the set until joined.
  void abort_all() {
    for (auto& [id, handle] : tasks_) handle.abort();
  }

  // Aborts every task and waits until all have ended; the set is then empty.
  Task<void> shutdown() {
    abort_all();
    // Not `while (co_await join_next())`: g++ 12 compiles that form in a Task<void> into a
    // loop that hangs; a named result in the body works.
    for (;;) {
      std::optional<Outcome> outcome = co_await join_next();
      if (!outcome) break;
    }
  }

  std::size_t size() const noexcept { return tasks_.size(); }
  bool empty() const noexcept { return tasks_.empty(); }

 private:
  std::shared_ptr<detail::CompletionQueue> completions_ = std::make_shared<detail::CompletionQueue>();
  std::unordered_map<std::uint64_t, JoinHandle<T>> tasks_;
};

}  // namespace varnel_rt
