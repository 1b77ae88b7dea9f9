#pragma once
// The one cancellable wait primitive that every runtime wait is built on.
//
// A synchronisation object keeps its data and its wait lists in a SyncState; the state's mutex
// guards both. A task that must wait checks its condition under that mutex and then parks:
//
//   std::unique_lock lock(state->mutex);
//   while (!condition) {
//     detail::Park park(lock, state, state->waiters);
//     co_await park;                 // the mutex is released while parked
//     lock = std::unique_lock(state->mutex);
//   }
//
// Parking and checking happen under the same mutex, so a wake-up between them cannot be lost.
// A parked task is resumed exactly once: woken by the object, timed out by its deadline, or
// cancelled because its task was aborted (then the wait throws Cancelled). Every resumption is
// posted to the runtime, never run inline on the thread that wakes it.
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>

#include "varnel_rt/clock.hpp"

namespace varnel_rt::detail {

class TaskContext;
class RuntimeCore;
class TimerHandle;

struct TimerDeleter {
  void operator()(TimerHandle* timer) const noexcept;
};
using TimerPtr = std::unique_ptr<TimerHandle, TimerDeleter>;

enum class WaitOutcome : std::uint8_t { Pending, Woken, Cancelled, TimedOut };

class SyncState {
 public:
  SyncState() = default;
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;
  virtual ~SyncState() = default;

  std::mutex mutex;
};

struct WaitNode {
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  std::uint64_t id = 0;
  TaskContext* task = nullptr;
  std::coroutine_handle<> handle;
  WaitOutcome outcome = WaitOutcome::Pending;
};

// Parked waiters in arrival order. Every member requires the owning SyncState's mutex.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  // Resumes the longest-waiting task; false when nobody waits.
  bool wake_one();
  void wake_all();

  void push_back(WaitNode& node) noexcept;
  void remove(WaitNode& node) noexcept;
  WaitNode* find(std::uint64_t id) const noexcept;
  // Unlinks the node, records why it ends and posts its resumption.
  void complete(WaitNode& node, WaitOutcome outcome);

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

// Ends the wait `id` if it is still parked in `list`; a wait that already ended is left alone
// (ids are never reused, so a late cancel or timeout cannot hit a later wait).
void complete_waiter(SyncState& state, WaitList& list, std::uint64_t id, WaitOutcome outcome);

// The task running on this thread, or nullptr outside tasks.
TaskContext* current_task() noexcept;
// The runtime of the running task; throws std::logic_error outside tasks.
RuntimeCore& current_runtime();
// Throws Cancelled when the running task's abort was requested.
void throw_if_cancelled();

enum class Abortable : bool { No, Yes };

// Awaitable that parks the running task in `list`. The caller holds `lock` on the state's mutex;
// the wait releases it (the lock no longer owns the mutex afterwards). co_await yields Woken or
// TimedOut and throws Cancelled when the task is aborted. Bind it to a named local before
// awaiting it (g++ 12 destroys some awaited temporaries twice).
class [[nodiscard]] Park {
 public:
  Park(std::unique_lock<std::mutex>& lock, std::shared_ptr<SyncState> state, WaitList& list,
       Clock::time_point deadline = Clock::time_point::max(),
       Abortable abortable = Abortable::Yes);
  Park(const Park&) = delete;
  Park& operator=(const Park&) = delete;
  // A parked task destroyed with its frame (runtime shut-down) unlinks itself here.
  ~Park();

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> handle);
  WaitOutcome await_resume();

 private:
  std::unique_lock<std::mutex>& lock_;
  std::shared_ptr<SyncState> state_;
  WaitList& list_;
  Clock::time_point deadline_;
  bool abortable_;
  bool linked_ = false;   // put in the list by await_suspend
  bool resumed_ = false;  // await_resume ran, or the wait never parked
  WaitNode node_;
  TimerPtr timer_;
};

}  // namespace varnel_rt::detail
