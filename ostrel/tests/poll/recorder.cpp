/*
 * Records event results on whichever thread calls the handler and lets a test thread wait for
 * them. Handler and recorder share one state block through a shared pointer, so either may be
 * destroyed first. Its mutex guards the results and the drop flag, and the handler notifies
 * waiters after changing either.
 */
#include "recorder.hpp"

namespace ostrel::poll::test {

Recorder::Recorder() : state_(std::make_shared<State>()) {}

EventHandler Recorder::handler() {
  struct RecordingHandler {
    explicit RecordingHandler(std::shared_ptr<State> state) : state(std::move(state)) {}
    // Move only: a temporary copy would set the drop flag on its destruction while another handler
    // was still delivering.
    RecordingHandler(RecordingHandler&&) noexcept = default;
    RecordingHandler& operator=(RecordingHandler&&) = delete;
    ~RecordingHandler() {
      // A moved-from handler holds nothing; only the last live one reports the drop.
      if (!state) return;
      // Released before the member `state` is destroyed, so the mutex outlives its lock.
      std::lock_guard lock(state->mutex);
      state->handler_dropped = true;
      state->changed.notify_all();
    }
    void operator()(EventResult result) {
      std::lock_guard lock(state->mutex);
      state->results.push_back(std::move(result));
      state->changed.notify_all();
    }
    std::shared_ptr<State> state;
  };
  return EventHandler(RecordingHandler(state_));
}

bool Recorder::wait_until(const std::function<bool(const std::vector<EventResult>&)>& done,
                          std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Once the handler is gone, nothing more can be recorded: no point waiting out the timeout.
  state_->changed.wait_for(lock, timeout,
                           [&] { return done(state_->results) || state_->handler_dropped; });
  return done(state_->results);
}

bool Recorder::wait_handler_dropped(std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->handler_dropped; });
}

bool Recorder::handler_dropped() {
  std::lock_guard lock(state_->mutex);
  return state_->handler_dropped;
}

std::vector<EventResult> Recorder::take() {
  std::lock_guard lock(state_->mutex);
  // Leaves the list empty, so a later wait_until sees only newer results.
  return std::exchange(state_->results, {});
}

}  // namespace ostrel::poll::test
