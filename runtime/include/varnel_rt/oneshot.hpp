#pragma once
// One-shot channel: one value from one sender to one receiver.
//   auto [tx, rx] = oneshot<int>();
// Dropping the sender unsent closes the channel; the receiver then gets nullopt.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "varnel_rt/detail/channel_end.hpp"
#include "varnel_rt/detail/wait.hpp"
#include "varnel_rt/task.hpp"

namespace varnel_rt {

namespace detail {
template <class T>
class OneshotState : public SyncState {
 public:
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped unsent
  bool receiver_alive = true;
  WaitList receiver;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : end_(std::move(state)) {}

  // False (and `value` dropped) when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!end_) return false;
    std::lock_guard lock(end_->mutex);
    if (!end_->receiver_alive || end_->sender_done) return false;
    end_->value.emplace(std::move(value));
    end_->sender_done = true;
    end_->receiver.wake_all();
    return true;
  }
  bool is_closed() const {
    std::lock_guard lock(end_->mutex);
    return !end_->receiver_alive;
  }

 private:
  // Sent or not, the receiver waits no longer.
  struct Finish {
    void operator()(detail::OneshotState<T>& state) const noexcept {
      std::lock_guard lock(state.mutex);
      state.sender_done = true;
      state.receiver.wake_all();
    }
  };
  detail::ChannelEnd<detail::OneshotState<T>, Finish> end_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : end_(std::move(state)) {}

  // The value, or nullopt when the sender was dropped unsent. Cancellable without loss: a value
  // that arrives after a cancelled wait is still there for the next recv().
  [[nodiscard]] Task<std::optional<T>> recv() const { return recv_on(end_.shared()); }

 private:
  static Task<std::optional<T>> recv_on(std::shared_ptr<detail::OneshotState<T>> state) {
    detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    while (!state->sender_done) {
      detail::Park park(lock, state, state->receiver);
      co_await park;
      lock = std::unique_lock(state->mutex);
    }
    std::optional<T> value = std::move(state->value);
    state->value.reset();
    co_return value;
  }
  // A later send fails instead of storing a value nobody takes.
  struct Finish {
    void operator()(detail::OneshotState<T>& state) const noexcept {
      std::lock_guard lock(state.mutex);
      state.receiver_alive = false;
    }
  };
  detail::ChannelEnd<detail::OneshotState<T>, Finish> end_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace varnel_rt
