/*
 * Carries a task's abort requests, its current wait and the news of its end. A parking coroutine
 * registers a ticket through enter_wait, and request_abort uses a copy of it to complete that wait
 * as Cancelled. When the task ends, finish() frees the frame, marks the join state finished, wakes
 * waiting coroutines and blocked threads, and passes the id to an attached completion queue, which
 * next_completion empties in order.
 */
#include "varnel_rt/detail/task_context.hpp"

#include <atomic>

#include "scheduling.hpp"

namespace varnel_rt::detail {

namespace {
std::uint64_t next_task_id() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

TaskContext::TaskContext(RuntimeCore& runtime) : runtime_(&runtime), id_(next_task_id()) {}

TaskContext::~TaskContext() { destroy_frame(); }

void TaskContext::request_abort() {
  WaitTicket ticket;
  {
    std::lock_guard lock(ticket_mutex_);
    abort_requested_.store(true, std::memory_order_release);
    ticket = ticket_;
  }
  // Outside the ticket mutex: the state's mutex is always taken first (see enter_wait).
  if (ticket.state) complete_waiter(*ticket.state, *ticket.list, ticket.wait_id, WaitOutcome::Cancelled);
}

bool TaskContext::enter_wait(WaitTicket ticket) {
  std::lock_guard lock(ticket_mutex_);
  // The flag is set and read under the same mutex, so either this call sees the abort or
  // request_abort sees the ticket.
  if (abort_requested_.load(std::memory_order_relaxed)) return false;
  ticket_ = std::move(ticket);
  return true;
}

void TaskContext::leave_wait(std::uint64_t wait_id) noexcept {
  WaitTicket released;  // its state may be the last reference: freed after the mutex
  std::lock_guard lock(ticket_mutex_);
  // A ticket with another id belongs to a different wait and stays.
  if (ticket_.wait_id == wait_id) std::swap(released, ticket_);
}

void TaskContext::destroy_frame() noexcept {
  if (!root_) return;
  // Emptied before destroy(), so a nested or later call, such as the destructor's after finish(),
  // returns early instead of destroying twice.
  std::coroutine_handle<> root = std::exchange(root_, {});
  root.destroy();
}

void TaskContext::finish() noexcept {
  // Runs first, so whoever sees the task finished knows its frame is gone.
  destroy_frame();
  std::shared_ptr<CompletionQueue> queue;
  {
    std::lock_guard lock(join_->mutex);
    join_->finished = true;
    finished_.store(true, std::memory_order_release);
    queue = join_->completion_queue.lock();
    join_->waiters.wake_all();
    join_->finished_cv.notify_all();
  }
  if (queue) {
    std::lock_guard lock(queue->mutex);
    queue->finished.push_back(id_);
    queue->waiters.wake_all();
  }
}

std::string panic_message(const std::exception_ptr& error) {
  if (!error) return "task ended without a result";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "task ended with an exception of unknown type";
  }
}

void watch_completion(TaskContext& task, const std::shared_ptr<CompletionQueue>& queue) {
  auto join = task.join_sync();
  {
    std::lock_guard lock(join->mutex);
    // Tested under the mutex finish() holds while setting it: a queue attached in time gets the id
    // from finish(), a late one gets it below.
    if (!join->finished) {
      join->completion_queue = queue;
      return;
    }
  }
  std::lock_guard lock(queue->mutex);
  queue->finished.push_back(task.id());
  queue->waiters.wake_all();
}

Task<std::uint64_t> next_completion(std::shared_ptr<CompletionQueue> queue) {
  throw_if_cancelled();
  std::unique_lock lock(queue->mutex);
  while (queue->finished.empty()) {
    Park park(lock, queue, queue->waiters);
    co_await park;
    // Parking gave up the mutex; another consumer may have emptied the queue since, hence the
    // loop.
    lock = std::unique_lock(queue->mutex);
  }
  std::uint64_t id = queue->finished.front();
  queue->finished.pop_front();
  co_return id;
}

Task<void> wait_finished(std::shared_ptr<TaskContext> task, Abortable abortable) {
  if (abortable == Abortable::Yes) throw_if_cancelled();
  std::shared_ptr<JoinSync> join = task->join_sync();
  std::unique_lock lock(join->mutex);
  while (!join->finished) {
    Park park(lock, join, join->waiters, Clock::time_point::max(), abortable);
    co_await park;
    lock = std::unique_lock(join->mutex);
  }
}

void wait_finished_blocking(TaskContext& task) {
  std::shared_ptr<JoinSync> join = task.join_sync();
  std::unique_lock lock(join->mutex);
  join->finished_cv.wait(lock, [&] { return join->finished; });
}

}  // namespace varnel_rt::detail
