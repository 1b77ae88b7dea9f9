/*
 * Two wake-up primitives over mutex-guarded shared state: Notify advances a generation and wakes
 * all its waiters, NotifyOne wakes one waiter or stores a permit. The waits are free coroutines
 * holding the state by shared_ptr, so they do not depend on the object that started them.
 */
#include "varnel_rt/notify.hpp"

#include "varnel_text/debug.hpp"

namespace varnel_rt {

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_waiters() {
  std::lock_guard lock(state_->mutex);
  // A Notified registered at generation 4 now sees 5, so its wait() returns without parking even
  // if it starts later.
  ++state_->generation;
  state_->waiters.wake_all();
}

Notified Notify::register_wait() const {
  std::lock_guard lock(state_->mutex);
  return Notified(state_, state_->generation);
}

bool Notified::is_notified() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation != generation_;
}

namespace {
Task<void> wait_for_generation(std::shared_ptr<detail::NotifyState> state, std::uint64_t registered) {
  detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  while (state->generation == registered) {
    detail::Park park(lock, state, state->waiters);
    co_await park;
    lock = std::unique_lock(state->mutex);
  }
}
}  // namespace

Task<void> Notified::wait() const { return wait_for_generation(state_, generation_); }

void render_debug(std::string& out, const Notified& notified) {
  varnel_text::RecordWriter(out, "Notified").field("notified", notified.is_notified()).finish();
}

NotifyOne::NotifyOne() : state_(std::make_shared<detail::NotifyOneState>()) {}

// The permit is a flag, not a count: two calls with nobody waiting let only one later wait
// through.
void NotifyOne::notify_one() {
  std::lock_guard lock(state_->mutex);
  // A woken waiter owns the permit even if it is aborted before it runs: a wake-up is never
  // turned back into a cancellation, so the permit cannot be lost.
  if (!state_->waiters.wake_one()) state_->permit = true;
}

namespace {
Task<void> take_permit(std::shared_ptr<detail::NotifyOneState> state) {
  detail::throw_if_cancelled();
  std::unique_lock lock(state->mutex);
  if (state->permit) {
    state->permit = false;
    co_return;
  }
  // No loop here: the wake-up itself is the permit and the flag stays false, so checking it again
  // would park again.
  detail::Park park(lock, state, state->waiters);
  co_await park;
}
}  // namespace

Task<void> NotifyOne::notified() const { return take_permit(state_); }

}  // namespace varnel_rt
