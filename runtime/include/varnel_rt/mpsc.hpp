#pragma once
// Multi-producer, single-consumer queue.
//   auto [tx, rx] = mpsc::bounded<Item>(64);    // senders wait for room
//   auto [tx, rx] = mpsc::unbounded<Item>();    // senders never wait
// Senders are counted: once every sender is gone (or the receiver calls close()), the receiver
// drains what is buffered and then gets nullopt. Once the receiver is gone or closed, senders get
// their value back as an error, and senders blocked for room wake up with it.
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "varnel_rt/detail/wait.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt::mpsc {

// The receiver is gone or closed; the value comes back.
template <class T>
class SendError {
 public:
  explicit SendError(T value) : value_(std::move(value)) {}
  T& value() noexcept { return value_; }
  const T& value() const noexcept { return value_; }
  T into_inner() && { return std::move(value_); }

 private:
  T value_;
};

// "channel closed"
template <class T>
void render_display(std::string& out, const SendError<T>&) {
  out += "channel closed";
}
// SendError { .. }
template <class T>
void render_debug(std::string& out, const SendError<T>&) {
  varnel_text::RecordWriter(out, "SendError").finish_non_exhaustive();
}

template <class T>
class TrySendError {
 public:
  enum class Kind { Full, Closed };
  TrySendError(Kind kind, T value) : kind_(kind), value_(std::move(value)) {}

  Kind kind() const noexcept { return kind_; }
  bool is_full() const noexcept { return kind_ == Kind::Full; }
  bool is_closed() const noexcept { return kind_ == Kind::Closed; }
  T& value() noexcept { return value_; }
  const T& value() const noexcept { return value_; }
  T into_inner() && { return std::move(value_); }

 private:
  Kind kind_;
  T value_;
};

// "channel full" / "channel closed"
template <class T>
void render_display(std::string& out, const TrySendError<T>& error) {
  out += error.is_full() ? "channel full" : "channel closed";
}
// Full(..) / Closed(..)
template <class T>
void render_debug(std::string& out, const TrySendError<T>& error) {
  out += error.is_full() ? "Full(..)" : "Closed(..)";
}

namespace detail {

template <class T>
class ChannelState : public varnel_rt::detail::SyncState {
 public:
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  bool closed_for_senders() const noexcept { return !receiver_alive || closed; }
  bool finished_for_receiver() const noexcept { return closed || senders == 0; }

  // Requires the mutex. Ok, or the reason with the value handed back.
  varnel_util::Expected<void, TrySendError<T>> try_push(T& value) {
    using Kind = typename TrySendError<T>::Kind;
    if (closed_for_senders()) return varnel_util::unexpected(TrySendError<T>(Kind::Closed, std::move(value)));
    if (buffer.size() >= capacity) return varnel_util::unexpected(TrySendError<T>(Kind::Full, std::move(value)));
    buffer.push_back(std::move(value));
    receiver_waiters.wake_one();
    return {};
  }

  const std::size_t capacity;
  std::deque<T> buffer;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool closed = false;  // closed by the receiver
  varnel_rt::detail::WaitList receiver_waiters;
  varnel_rt::detail::WaitList sender_waiters;
};

// Counting of senders, shared by the bounded and unbounded sender types.
template <class T>
class SenderBase {
 public:
  explicit SenderBase(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  SenderBase(const SenderBase& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  SenderBase(SenderBase&&) noexcept = default;
  SenderBase& operator=(const SenderBase& other) {
    if (this != &other) *this = SenderBase(other);
    return *this;
  }
  SenderBase& operator=(SenderBase&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SenderBase() { release(); }

  // Never waits; safe from any thread, including threads outside the runtime.
  varnel_util::Expected<void, TrySendError<T>> try_send(T value) {
    std::lock_guard lock(state_->mutex);
    return state_->try_push(value);
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed_for_senders();
  }

 protected:
  std::shared_ptr<ChannelState<T>> state_;

 private:
  void release() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // The last sender gone: the receiver drains and then sees the end.
    if (--state_->senders == 0) state_->receiver_waiters.wake_all();
  }
};

}  // namespace detail

template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Waits for room. Cancellable: a cancelled send leaves nothing in the queue.
  Task<varnel_util::Expected<void, SendError<T>>> send(T value) const {
    return send_on(this->state_, std::move(value));
  }

 private:
  static Task<varnel_util::Expected<void, SendError<T>>> send_on(
      std::shared_ptr<detail::ChannelState<T>> state, T value) {
    varnel_rt::detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (state->closed_for_senders()) co_return varnel_util::unexpected(SendError<T>(std::move(value)));
      if (state->buffer.size() < state->capacity) {
        state->buffer.push_back(std::move(value));
        state->receiver_waiters.wake_one();
        co_return varnel_util::Expected<void, SendError<T>>();
      }
      varnel_rt::detail::Park park(lock, state, state->sender_waiters);
      co_await park;
      lock = std::unique_lock(state->mutex);
    }
  }
};

template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Never waits; safe from any thread.
  varnel_util::Expected<void, SendError<T>> send(T value) {
    auto result = this->try_send(std::move(value));
    if (result) return {};
    return varnel_util::unexpected(SendError<T>(std::move(result).error().into_inner()));
  }
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value; nullopt once the queue is empty and every sender is gone (or after close()).
  // Cancellable without loss: a cancelled wait takes nothing.
  Task<std::optional<T>> recv() const { return recv_on(state_); }

  // Refuses further sends; what is buffered can still be received.
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->sender_waiters.wake_all();
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
  }

 private:
  static Task<std::optional<T>> recv_on(std::shared_ptr<detail::ChannelState<T>> state) {
    varnel_rt::detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (!state->buffer.empty()) {
        std::optional<T> value(std::move(state->buffer.front()));
        state->buffer.pop_front();
        state->sender_waiters.wake_one();
        co_return value;
      }
      if (state->finished_for_receiver()) co_return std::nullopt;
      varnel_rt::detail::Park park(lock, state, state->receiver_waiters);
      co_await park;
      lock = std::unique_lock(state->mutex);
    }
  }
  void release() noexcept {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->buffer);
    state_->sender_waiters.wake_all();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Capacity must be at least 1 (std::invalid_argument otherwise).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace varnel_rt::mpsc
