#pragma once
// The core of the runtime's queues (mpsc.hpp, priority_queue.hpp): one mutex, the counting of
// senders, closing, the parked senders and receivers, and the send and receive loops. A queue
// brings its buffer, which decides the order items leave in, and the spelling of its results.
//
// Closing is final. The queue closes when an end asks (close()), when the last sender is gone,
// or when the receiver is gone. From then on every send is refused and hands its item back,
// every parked sender and receiver wakes, and the receiver drains what is buffered before it
// sees the end. A send still parked when the last sender handle goes is refused too: had it been
// let in after the receiver saw the end, it would report success for an item nobody receives.
//
// A buffer provides:
//   using Item = ...;                      what a send hands in and a receive hands out
//   std::size_t size() const; bool empty() const;
//   void push(Item&&); Item pop();         pop() requires a non-empty buffer
// and is default-constructible and swappable (a dropped receiver swaps the buffered items out).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "varnel_rt/clock.hpp"
#include "varnel_rt/detail/channel_end.hpp"
#include "varnel_rt/detail/wait.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt::detail {

// Why a send that never waits did not take its item.
enum class Refusal : std::uint8_t { Full, Closed };

template <class Buffer>
class QueueState : public SyncState {
 public:
  using Item = typename Buffer::Item;

  explicit QueueState(std::size_t capacity) : capacity(capacity) {}

  // Each member function requires the mutex.

  // Empty when `item` was taken; otherwise why not, with `item` left as it was.
  std::optional<Refusal> try_push(Item& item) {
    if (closed) return Refusal::Closed;
    if (buffer.size() >= capacity) return Refusal::Full;
    buffer.push(std::move(item));
    receiver_waiters.wake_one();
    return std::nullopt;
  }
  // Requires a non-empty buffer.
  Item pop() {
    Item item = buffer.pop();
    sender_waiters.wake_one();
    return item;
  }
  // True if this call closed the queue.
  bool close() {
    if (closed) return false;
    closed = true;
    sender_waiters.wake_all();
    receiver_waiters.wake_all();
    return true;
  }

  const std::size_t capacity;
  Buffer buffer;
  std::size_t senders = 1;
  bool closed = false;
  WaitList receiver_waiters;
  WaitList sender_waiters;
};

// A receive spelt as std::optional: the item, or nullopt at the end (or at the deadline).
template <class Item>
struct ReceiveAsOptional {
  using Result = std::optional<Item>;
  static Result item(Item&& item) { return Result(std::move(item)); }
  static Result closed() { return std::nullopt; }
  static Result timeout() { return std::nullopt; }
};

// What either end may ask of the queue. `Release` is what the end does when it is gone.
template <class Buffer, class Release>
class QueueEnd {
 public:
  using State = QueueState<Buffer>;
  using Item = typename Buffer::Item;

  explicit QueueEnd(std::shared_ptr<State> state) : end_(std::move(state)) {}

  // Closes the queue for both ends; true if this call closed it. What is buffered can still be
  // received.
  bool close() const {
    std::lock_guard lock(end_->mutex);
    return end_->close();
  }
  bool is_closed() const {
    std::lock_guard lock(end_->mutex);
    return end_->closed;
  }
  std::size_t len() const {
    std::lock_guard lock(end_->mutex);
    return end_->buffer.size();
  }
  std::size_t capacity() const noexcept { return end_->capacity; }

 protected:
  ChannelEnd<State, Release> end_;
};

template <class Buffer>
struct ReleaseSender {
  void operator()(QueueState<Buffer>& state) const noexcept {
    std::lock_guard lock(state.mutex);
    // The last sender gone: the receiver drains and then sees the end.
    if (--state.senders == 0) state.close();
  }
};

template <class Buffer>
struct ReleaseReceiver {
  void operator()(QueueState<Buffer>& state) const noexcept {
    Buffer dropped;  // destroyed after the lock is released: an item's destructor may lock too
    std::lock_guard lock(state.mutex);
    using std::swap;
    swap(dropped, state.buffer);
    state.close();
  }
};

// The sending end. Copies are counted; the last one gone closes the queue. `Refusals` spells the
// errors that hand a refused item back:
//   using SendError = ...;     static SendError send_error(Item&&);
//   using TrySendError = ...;  static TrySendError try_send_error(Refusal, Item&&);
template <class Buffer, class Refusals>
class QueueSender : public QueueEnd<Buffer, ReleaseSender<Buffer>> {
  using End = QueueEnd<Buffer, ReleaseSender<Buffer>>;

 public:
  using typename End::Item;
  using typename End::State;
  using SendResult = varnel_util::Expected<void, typename Refusals::SendError>;
  using TrySendResult = varnel_util::Expected<void, typename Refusals::TrySendError>;

  explicit QueueSender(std::shared_ptr<State> state) : End(std::move(state)) {}
  QueueSender(const QueueSender& other) : End(other.end_.shared()) {
    std::lock_guard lock(this->end_->mutex);
    ++this->end_->senders;
  }
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(const QueueSender& other) {
    if (this != &other) *this = QueueSender(other);
    return *this;
  }
  QueueSender& operator=(QueueSender&&) noexcept = default;
  ~QueueSender() = default;

  // Waits for room. Cancellable: a cancelled send leaves nothing in the queue.
  [[nodiscard]] Task<SendResult> send(Item item) const { return send_on(this->end_.shared(), std::move(item)); }

  // Never waits; safe from any thread, including threads outside the runtime.
  TrySendResult try_send(Item item) const {
    std::optional<Refusal> refusal;
    {
      std::lock_guard lock(this->end_->mutex);
      refusal = this->end_->try_push(item);
    }
    if (!refusal) return {};
    return varnel_util::unexpected(Refusals::try_send_error(*refusal, std::move(item)));
  }

 private:
  static Task<SendResult> send_on(std::shared_ptr<State> state, Item item) {
    throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    for (;;) {
      std::optional<Refusal> refusal = state->try_push(item);
      if (!refusal) co_return SendResult();
      if (*refusal == Refusal::Closed) co_return varnel_util::unexpected(Refusals::send_error(std::move(item)));
      Park park(lock, state, state->sender_waiters);
      co_await park;
      lock = std::unique_lock(state->mutex);
    }
  }
};

// The receiving end: one, move-only; when it is gone the queue closes and drops what is buffered.
template <class Buffer>
class QueueReceiver : public QueueEnd<Buffer, ReleaseReceiver<Buffer>> {
  using End = QueueEnd<Buffer, ReleaseReceiver<Buffer>>;

 public:
  using typename End::Item;
  using typename End::State;
  using End::End;

  // The next item, in the form `ResultShape` gives it (its Result, made by item(Item&&),
  // closed() or timeout(), e.g. ReceiveAsOptional): an item as
  // soon as one is buffered, the end once the queue is closed and drained, or the timeout at
  // `deadline` (Clock::time_point::max() waits without a timer). An item is only ever taken when
  // it is returned, so a cancelled or timed-out receive loses nothing.
  template <class ResultShape>
  [[nodiscard]] Task<typename ResultShape::Result> receive(Clock::time_point deadline) const {
    return receive_on<ResultShape>(this->end_.shared(), deadline);
  }

 private:
  template <class ResultShape>
  static Task<typename ResultShape::Result> receive_on(std::shared_ptr<State> state, Clock::time_point deadline) {
    throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (!state->buffer.empty()) co_return ResultShape::item(state->pop());
      if (state->closed) co_return ResultShape::closed();
      Park park(lock, state, state->receiver_waiters, deadline);
      WaitOutcome outcome = co_await park;
      lock = std::unique_lock(state->mutex);
      // Woken by the deadline, but an item or the end may have come meanwhile: report those.
      if (outcome == WaitOutcome::TimedOut && state->buffer.empty() && !state->closed) {
        co_return ResultShape::timeout();
      }
    }
  }
};

}  // namespace varnel_rt::detail
