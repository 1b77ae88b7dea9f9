#pragma once
// A set of already-running tasks, possibly started elsewhere and added later, joined in
// completion order. Destroying it cancels the tasks it still holds.
#include <cstddef>
#include <optional>

#include "varnel_rt/join_error.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_rt/task_set.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

class LateJoinSet {
 public:
  using Outcome = decltype(std::declval<varnel_rt::TaskSet<void>&>().join_next())::value_type;

  LateJoinSet() = default;
  LateJoinSet(LateJoinSet&&) = default;
  LateJoinSet& operator=(LateJoinSet&&) = default;

  void insert(varnel_rt::JoinHandle<void> handle) { tasks_.insert(std::move(handle)); }
  void spawn(varnel_rt::Task<void> task) { tasks_.spawn(std::move(task)); }
  // The next task to finish, removed from the set; nothing at once when the set is empty.
  varnel_rt::Task<Outcome> join_next() { return tasks_.join_next(); }
  // Joins every task, discarding the outcomes.
  varnel_rt::Task<void> join_all();
  // Requests cancellation; the handles stay in the set.
  void abort_all() { tasks_.abort_all(); }

  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

 private:
  varnel_rt::TaskSet<void> tasks_;
};

}  // namespace varnel
