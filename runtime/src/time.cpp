#include "varnel_rt/time.hpp"

#include <memory>
#include <mutex>

#include "varnel_rt/detail/wait.hpp"

namespace varnel_rt {

namespace {
// A list nobody wakes: only the deadline (or an abort) ends the wait.
class SleepState : public detail::SyncState {
 public:
  detail::WaitList sleeper;
};

// File-local, as SleepState is: the coroutine frame holds a pointer to one, and the frame of a
// coroutine with external linkage must hold no file-local type (gcc's -Wsubobject-linkage, which
// fires once this source is compiled in a unity build).
Task<void> sleep_until_deadline(Clock::time_point deadline) {
  detail::throw_if_cancelled();
  auto state = std::make_shared<SleepState>();
  std::unique_lock lock(state->mutex);
  while (Clock::now() < deadline) {
    detail::Park park(lock, state, state->sleeper, deadline);
    co_await park;
    lock = std::unique_lock(state->mutex);
  }
}

}  // namespace

// Lazy like every task: the cancellation check and the wait run once the task is first resumed.
Task<void> sleep_until(Clock::time_point deadline) { return sleep_until_deadline(deadline); }

Task<void> sleep_for(Clock::duration duration) {
  detail::throw_if_cancelled();
  co_await sleep_until(Clock::now() + duration);
}

}  // namespace varnel_rt
