#pragma once
// One-shot channel: one value from one sender to one receiver.
//   auto [tx, rx] = oneshot<int>();
// Dropping the sender unsent closes the channel; the receiver then gets nullopt.
#include <memory>
#include <optional>
#include <utility>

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
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { finish(); }

  // False (and `value` dropped) when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->sender_done) return false;
    state_->value.emplace(std::move(value));
    state_->sender_done = true;
    state_->receiver.wake_all();
    return true;
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void finish() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_done = true;
    state_->receiver.wake_all();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { finish(); }

  // The value, or nullopt when the sender was dropped unsent. Cancellable without loss: a value
  // that arrives after a cancelled wait is still there for the next recv().
  Task<std::optional<T>> recv() const { return recv_on(state_); }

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
  void finish() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace varnel_rt
