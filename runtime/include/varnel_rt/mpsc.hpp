#pragma once
// Multi-producer, single-consumer queue.
//   auto [tx, rx] = mpsc::bounded<Item>(64);    // senders wait for room
//   auto [tx, rx] = mpsc::unbounded<Item>();    // senders never wait
// Senders are counted. The queue closes when every sender is gone, when the receiver calls
// close() or when the receiver is gone: then senders get their value back as an error (senders
// blocked for room wake up with it) and the receiver drains what is buffered, then gets nullopt.
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "varnel_rt/clock.hpp"
#include "varnel_rt/detail/queue_core.hpp"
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

// First in, first out.
template <class T>
class Fifo {
 public:
  using Item = T;
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void push(T&& item) { items_.push_back(std::move(item)); }
  T pop() {
    T item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }
  friend void swap(Fifo& a, Fifo& b) noexcept { a.items_.swap(b.items_); }

 private:
  std::deque<T> items_;
};

template <class T>
struct Refusals {
  using SendError = mpsc::SendError<T>;
  using TrySendError = mpsc::TrySendError<T>;
  static SendError send_error(T&& value) { return SendError(std::move(value)); }
  static TrySendError try_send_error(varnel_rt::detail::Refusal why, T&& value) {
    using Kind = typename TrySendError::Kind;
    return TrySendError(why == varnel_rt::detail::Refusal::Full ? Kind::Full : Kind::Closed, std::move(value));
  }
};

template <class T>
using State = varnel_rt::detail::QueueState<Fifo<T>>;
template <class T>
using SenderCore = varnel_rt::detail::QueueSender<Fifo<T>, Refusals<T>>;
template <class T>
using ReceiverCore = varnel_rt::detail::QueueReceiver<Fifo<T>>;

}  // namespace detail

template <class T>
class Sender : private detail::SenderCore<T> {
  using Core = detail::SenderCore<T>;

 public:
  using Core::Core;

  // Waits for room. Cancellable: a cancelled send leaves nothing in the queue.
  using Core::send;
  // Never waits; safe from any thread, including threads outside the runtime.
  using Core::try_send;
  // True once the receiver is gone or closed.
  using Core::is_closed;
};

template <class T>
class UnboundedSender : private detail::SenderCore<T> {
  using Core = detail::SenderCore<T>;

 public:
  using Core::Core;

  // Never waits; safe from any thread.
  varnel_util::Expected<void, SendError<T>> send(T value) const {
    auto result = this->try_send(std::move(value));
    if (result) return {};
    return varnel_util::unexpected(SendError<T>(std::move(result).error().into_inner()));
  }
  using Core::try_send;
  using Core::is_closed;
};

template <class T>
class Receiver : private detail::ReceiverCore<T> {
  using Core = detail::ReceiverCore<T>;

 public:
  using Core::Core;

  // The next value; nullopt once the queue is empty and every sender is gone (or after close()).
  // Cancellable without loss: a cancelled wait takes nothing.
  [[nodiscard]] Task<std::optional<T>> recv() const {
    return this->template receive<varnel_rt::detail::ReceiveAsOptional<T>>(Clock::time_point::max());
  }

  // Refuses further sends; what is buffered can still be received.
  void close() { Core::close(); }
  using Core::len;
};

// Capacity must be at least 1 (std::invalid_argument otherwise).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::State<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace varnel_rt::mpsc
