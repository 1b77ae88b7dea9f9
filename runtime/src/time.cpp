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
}  // namespace

Task<void> sleep_until(Clock::time_point deadline) {
  detail::throw_if_cancelled();
  auto state = std::make_shared<SleepState>();
  std::unique_lock lock(state->mutex);
  while (Clock::now() < deadline) {
    detail::Park park(lock, state, state->sleeper, deadline);
    co_await park;
    lock = std::unique_lock(state->mutex);
  }
}

Task<void> sleep_for(Clock::duration duration) {
  detail::throw_if_cancelled();
  co_await sleep_until(Clock::now() + duration);
}

}  // namespace varnel_rt
