#include "varnel_rt/detail/wait.hpp"

#include <atomic>
#include <stdexcept>

#include "scheduling.hpp"
#include "varnel_rt/cancelled.hpp"
#include "varnel_rt/detail/task_context.hpp"

namespace varnel_rt::detail {

namespace {
thread_local TaskContext* current = nullptr;
}

CurrentTaskScope::CurrentTaskScope(TaskContext* task) noexcept : previous_(current) { current = task; }
CurrentTaskScope::~CurrentTaskScope() { current = previous_; }

TaskContext* current_task() noexcept { return current; }

RuntimeCore& current_runtime() {
  if (current == nullptr) throw std::logic_error("varnel_rt: not inside a runtime task");
  return current->runtime();
}

void throw_if_cancelled() {
  if (current != nullptr && current->abort_requested()) throw Cancelled();
}

std::uint64_t next_wait_id() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void WaitList::push_back(WaitNode& node) noexcept {
  node.prev = tail_;
  node.next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
}

void WaitList::remove(WaitNode& node) noexcept {
  if (node.prev != nullptr) {
    node.prev->next = node.next;
  } else {
    head_ = node.next;
  }
  if (node.next != nullptr) {
    node.next->prev = node.prev;
  } else {
    tail_ = node.prev;
  }
  node.prev = node.next = nullptr;
}

WaitNode* WaitList::find(std::uint64_t id) const noexcept {
  for (WaitNode* node = head_; node != nullptr; node = node->next) {
    if (node->id == id) return node;
  }
  return nullptr;
}

void WaitList::complete(WaitNode& node, WaitOutcome outcome) {
  remove(node);
  // Hazard: once the resumption is posted the waiter may run (and free the node) on another
  // thread, so everything needed is read first and the node is not touched afterwards.
  TaskContext& task = *node.task;
  std::coroutine_handle<> handle = node.handle;
  node.outcome = outcome;
  schedule_resume(task, handle);
}

bool WaitList::wake_one() {
  if (head_ == nullptr) return false;
  complete(*head_, WaitOutcome::Woken);
  return true;
}

void WaitList::wake_all() {
  while (head_ != nullptr) complete(*head_, WaitOutcome::Woken);
}

void complete_waiter(SyncState& state, WaitList& list, std::uint64_t id, WaitOutcome outcome) {
  std::lock_guard lock(state.mutex);
  if (WaitNode* node = list.find(id)) list.complete(*node, outcome);
}

Park::Park(std::unique_lock<std::mutex>& lock, std::shared_ptr<SyncState> state, WaitList& list,
           Clock::time_point deadline, Abortable abortable)
    : lock_(lock),
      state_(std::move(state)),
      list_(list),
      deadline_(deadline),
      abortable_(abortable == Abortable::Yes) {}

Park::~Park() {
  if (linked_ && !resumed_) {
    // The frame is being destroyed while parked (runtime shut-down): leave the list so nobody
    // resumes a freed coroutine. A waker may race us on a foreign thread, hence the lock.
    std::lock_guard lock(state_->mutex);
    if (node_.outcome == WaitOutcome::Pending) list_.remove(node_);
  }
  if (abortable_ && node_.task != nullptr) node_.task->leave_wait(node_.id);
}

bool Park::await_suspend(std::coroutine_handle<> handle) {
  TaskContext* task = current_task();
  if (task == nullptr) {
    lock_.unlock();
    throw std::logic_error("varnel_rt: waiting outside a runtime task");
  }
  node_.id = next_wait_id();
  node_.task = task;
  node_.handle = handle;
  // Registering with the task under the state's mutex orders this wait against abort: either
  // abort was requested before (we do not park) or it finds the ticket and cancels the node.
  if (abortable_ && !task->enter_wait(WaitTicket{state_, &list_, node_.id})) {
    node_.outcome = WaitOutcome::Cancelled;
    resumed_ = true;
    lock_.unlock();
    return false;
  }
  list_.push_back(node_);
  linked_ = true;
  if (deadline_ != Clock::time_point::max()) {
    timer_ = arm_timer(task->runtime(), deadline_, state_, list_, node_.id);
  }
  // Hazard: after the mutex is released this coroutine may be resumed on another thread, so the
  // lock object (in the frame) is detached first and nothing of `this` is touched afterwards.
  std::mutex* mutex = lock_.release();
  mutex->unlock();
  return true;
}

WaitOutcome Park::await_resume() {
  resumed_ = true;
  if (abortable_) node_.task->leave_wait(node_.id);
  timer_.reset();
  if (node_.outcome == WaitOutcome::Cancelled) throw Cancelled();
  return node_.outcome;
}

}  // namespace varnel_rt::detail
