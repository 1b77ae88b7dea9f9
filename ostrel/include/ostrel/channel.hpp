#pragma once
// Blocking multi-producer, single-consumer channels between callers and backend threads.
//
//   auto [tx, rx] = ostrel::unbounded<Message>();
//   tx.send(message);            // fails with SendError once the receiver is gone
//   auto next = rx.recv();       // blocks; fails with RecvError once every sender is gone
//                                //   and the queue is empty
//
// Senders are copyable (one more producer per copy); the receiver is move-only. Destroying the
// receiver drops the queued messages (and whatever they own, such as reply senders, so their
// waiting peers see a disconnect).
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "varnel_util/expected.hpp"

namespace ostrel {

// The receiving end is gone; holds the message that could not be delivered.
template <class T>
struct SendError {
  T message;
};
// Every sending end is gone and nothing is left to receive.
struct RecvError {
  friend bool operator==(RecvError, RecvError) = default;
};
enum class TryRecvError { Empty, Disconnected };
enum class RecvTimeoutError { Timeout, Disconnected };

// The channel's own descriptions of its failures.
std::string_view send_error_text();                      // "sending on a closed channel"
std::string_view recv_error_text();                      // "receiving on a closed channel"
std::string_view try_recv_error_text(TryRecvError error);
std::string_view recv_timeout_error_text(RecvTimeoutError error);

template <class T>
void render_display(std::string& out, const SendError<T>&) {
  out += send_error_text();
}
template <class T>
void render_debug(std::string& out, const SendError<T>&) {
  out += "SendError { .. }";
}
void render_display(std::string& out, RecvError error);
void render_debug(std::string& out, RecvError error);
void render_display(std::string& out, TryRecvError error);
void render_debug(std::string& out, TryRecvError error);
void render_display(std::string& out, RecvTimeoutError error);
void render_debug(std::string& out, RecvTimeoutError error);

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::optional<std::size_t> cap) : capacity(cap) {}

  bool full() const { return capacity && queue.size() >= *capacity; }

  std::mutex mutex;
  std::condition_variable not_empty;  // a message arrived or the last sender left
  std::condition_variable not_full;   // room appeared or the receiver left
  std::deque<T> queue;
  const std::optional<std::size_t> capacity;  // absent: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    Sender copy(other);
    std::swap(state_, copy.state_);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    Sender taken(std::move(other));
    std::swap(state_, taken.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the message, waiting for room on a full bounded channel. Fails, handing the message
  // back, when the receiver is gone (also while waiting for room).
  varnel_util::Expected<void, SendError<T>> send(T message) const {
    assert(state_ && "send on a moved-from sender");
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [this] { return !state_->receiver_alive || !state_->full(); });
    if (!state_->receiver_alive) {
      return varnel_util::unexpected(SendError<T>{std::move(message)});
    }
    state_->queue.push_back(std::move(message));
    lock.unlock();
    state_->not_empty.notify_one();
    return {};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::optional<std::size_t>);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    // The receiver may be waiting for a message that will now never come.
    if (last) state_->not_empty.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver taken(std::move(other));
    std::swap(state_, taken.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // Waits for the next message. Queued messages are still delivered after the last sender left.
  varnel_util::Expected<T, RecvError> recv() const {
    assert(state_ && "recv on a moved-from receiver");
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [this] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return varnel_util::unexpected(RecvError{});
    return take(lock);
  }

  varnel_util::Expected<T, TryRecvError> try_recv() const {
    assert(state_ && "try_recv on a moved-from receiver");
    std::unique_lock lock(state_->mutex);
    if (!state_->queue.empty()) return take(lock);
    return varnel_util::unexpected(state_->senders == 0 ? TryRecvError::Disconnected
                                                        : TryRecvError::Empty);
  }

  // Waits for at most `timeout` (measured on the steady clock, so wall-clock jumps do not
  // shorten or stretch it).
  template <class Rep, class Period>
  varnel_util::Expected<T, RecvTimeoutError> recv_timeout(
      std::chrono::duration<Rep, Period> timeout) const {
    assert(state_ && "recv_timeout on a moved-from receiver");
    // now() + timeout overflows for huge timeouts (a poll interval of "forever", say) and would
    // expire at once; no wait needs more than a century.
    constexpr std::chrono::hours kLongestWait(24 * 365 * 100);
    const auto bounded_timeout =
        timeout > kLongestWait ? std::chrono::steady_clock::duration(kLongestWait)
                               : std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->not_empty.wait_for(
        lock, bounded_timeout, [this] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) return take(lock);
    return varnel_util::unexpected(ready ? RecvTimeoutError::Disconnected
                                         : RecvTimeoutError::Timeout);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::optional<std::size_t>);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // Pops the front message; the lock is released before waking a sender waiting for room.
  T take(std::unique_lock<std::mutex>& lock) const {
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    const bool bounded = state_->capacity.has_value();
    lock.unlock();
    if (bounded) state_->not_full.notify_one();
    return message;
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    // Senders blocked on a full channel must fail now instead of waiting forever.
    state_->not_full.notify_all();
    state_.reset();
    // `dropped` dies here, outside the lock: a message's destructor may touch other channels.
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel without a capacity limit: sending never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_channel<T>(std::nullopt);
}

// A channel holding at most `capacity` queued messages; sending waits while it is full.
// Rendezvous channels are not offered: a capacity of 0 is raised to 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace ostrel
