#pragma once
// Bounded priority queue: many senders, one receiver; the highest priority leaves first and equal
// priorities leave in arrival order.
//   auto [tx, rx] = priority::bounded<Event, Priority>(4096);
// The queue closes when a sender calls close(), when every sender is gone, or when the receiver
// is gone. After closing, senders get their item back as an error (blocked senders wake up with
// it) and the receiver drains what is buffered before it sees the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "varnel_rt/clock.hpp"
#include "varnel_rt/detail/wait.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_rt {

// send() into a closed queue; the item and its priority come back.
template <class T, class P>
class PrioritySendError {
 public:
  PrioritySendError(T item, P priority) : item_(std::move(item)), priority_(std::move(priority)) {}
  const T& item() const noexcept { return item_; }
  const P& priority() const noexcept { return priority_; }
  std::pair<T, P> into_inner() && { return {std::move(item_), std::move(priority_)}; }

 private:
  T item_;
  P priority_;
};

// "sending into a closed channel"
template <class T, class P>
void render_display(std::string& out, const PrioritySendError<T, P>&) {
  out += "sending into a closed channel";
}
// SendError(..)
template <class T, class P>
void render_debug(std::string& out, const PrioritySendError<T, P>&) {
  out += "SendError(..)";
}

template <class T, class P>
class PriorityTrySendError {
 public:
  enum class Kind { Full, Closed };
  PriorityTrySendError(Kind kind, T item, P priority)
      : kind_(kind), item_(std::move(item)), priority_(std::move(priority)) {}
  Kind kind() const noexcept { return kind_; }
  bool is_full() const noexcept { return kind_ == Kind::Full; }
  bool is_closed() const noexcept { return kind_ == Kind::Closed; }
  const T& item() const noexcept { return item_; }
  const P& priority() const noexcept { return priority_; }
  std::pair<T, P> into_inner() && { return {std::move(item_), std::move(priority_)}; }

 private:
  Kind kind_;
  T item_;
  P priority_;
};

// "sending into a full channel" / "sending into a closed channel"
template <class T, class P>
void render_display(std::string& out, const PriorityTrySendError<T, P>& error) {
  out += error.is_full() ? "sending into a full channel" : "sending into a closed channel";
}
// Full(..) / Closed(..)
template <class T, class P>
void render_debug(std::string& out, const PriorityTrySendError<T, P>& error) {
  out += error.is_full() ? "Full(..)" : "Closed(..)";
}

// What a receive with a deadline got: an item, the deadline, or the closed, drained queue.
template <class T, class P>
class RecvResult {
 public:
  enum class Kind { Item, Timeout, Closed };
  static RecvResult item(T value, P priority) {
    return RecvResult(Kind::Item, std::pair<T, P>(std::move(value), std::move(priority)));
  }
  static RecvResult timeout() { return RecvResult(Kind::Timeout, std::nullopt); }
  static RecvResult closed() { return RecvResult(Kind::Closed, std::nullopt); }

  Kind kind() const noexcept { return kind_; }
  bool is_item() const noexcept { return kind_ == Kind::Item; }
  bool is_timeout() const noexcept { return kind_ == Kind::Timeout; }
  bool is_closed() const noexcept { return kind_ == Kind::Closed; }
  // Only for Kind::Item.
  std::pair<T, P>& entry() noexcept { return *entry_; }
  std::pair<T, P> take_entry() && { return std::move(*entry_); }

 private:
  RecvResult(Kind kind, std::optional<std::pair<T, P>> entry) : kind_(kind), entry_(std::move(entry)) {}
  Kind kind_;
  std::optional<std::pair<T, P>> entry_;
};

namespace detail {

template <class T, class P>
class PriorityState : public SyncState {
 public:
  struct Entry {
    P priority;
    std::uint64_t sequence;  // arrival order, the tie-break among equal priorities
    T item;
  };

  explicit PriorityState(std::size_t capacity) : capacity(capacity) {}

  // Heap order: the top is the highest priority, and among equals the earliest arrival.
  static bool leaves_later(const Entry& a, const Entry& b) {
    if (a.priority < b.priority) return true;
    if (b.priority < a.priority) return false;
    return a.sequence > b.sequence;
  }

  // Requires the mutex and room.
  void push(T item, P priority) {
    heap.push_back(Entry{std::move(priority), next_sequence++, std::move(item)});
    std::push_heap(heap.begin(), heap.end(), leaves_later);
    receiver_waiters.wake_one();
  }
  // Requires the mutex and a non-empty heap.
  std::pair<T, P> pop() {
    std::pop_heap(heap.begin(), heap.end(), leaves_later);
    Entry entry = std::move(heap.back());
    heap.pop_back();
    sender_waiters.wake_one();
    return {std::move(entry.item), std::move(entry.priority)};
  }
  void close() {
    closed = true;
    sender_waiters.wake_all();
    receiver_waiters.wake_all();
  }

  const std::size_t capacity;
  std::vector<Entry> heap;
  std::uint64_t next_sequence = 0;
  std::size_t senders = 1;
  bool closed = false;
  WaitList receiver_waiters;
  WaitList sender_waiters;
};

}  // namespace detail

template <class T, class P>
class PrioritySender {
 public:
  using State = detail::PriorityState<T, P>;
  using SendResult = varnel_util::Expected<void, PrioritySendError<T, P>>;
  using TrySendResult = varnel_util::Expected<void, PriorityTrySendError<T, P>>;

  explicit PrioritySender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  PrioritySender(const PrioritySender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  PrioritySender(PrioritySender&&) noexcept = default;
  PrioritySender& operator=(const PrioritySender& other) {
    if (this != &other) *this = PrioritySender(other);
    return *this;
  }
  PrioritySender& operator=(PrioritySender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~PrioritySender() { release(); }

  // Waits for room. Cancellable: a cancelled send leaves nothing in the queue.
  Task<SendResult> send(T item, P priority) const {
    return send_on(state_, std::move(item), std::move(priority));
  }

  // Never waits; safe from any thread, including threads outside the runtime.
  TrySendResult try_send(T item, P priority) const {
    using Kind = typename PriorityTrySendError<T, P>::Kind;
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      return varnel_util::unexpected(PriorityTrySendError<T, P>(Kind::Closed, std::move(item), std::move(priority)));
    }
    if (state_->heap.size() >= state_->capacity) {
      return varnel_util::unexpected(PriorityTrySendError<T, P>(Kind::Full, std::move(item), std::move(priority)));
    }
    state_->push(std::move(item), std::move(priority));
    return {};
  }

  // Closes the queue for everyone; true if this call closed it.
  bool close() const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->close();
    return true;
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->heap.size();
  }
  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  static Task<SendResult> send_on(std::shared_ptr<State> state, T item, P priority) {
    detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (state->closed) {
        co_return varnel_util::unexpected(PrioritySendError<T, P>(std::move(item), std::move(priority)));
      }
      if (state->heap.size() < state->capacity) {
        state->push(std::move(item), std::move(priority));
        co_return SendResult();
      }
      detail::Park park(lock, state, state->sender_waiters);
      co_await park;
      lock = std::unique_lock(state->mutex);
    }
  }
  void release() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0 && !state_->closed) state_->close();
  }
  std::shared_ptr<State> state_;
};

template <class T, class P>
class PriorityReceiver {
 public:
  using State = detail::PriorityState<T, P>;

  explicit PriorityReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  PriorityReceiver(PriorityReceiver&&) noexcept = default;
  PriorityReceiver& operator=(PriorityReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~PriorityReceiver() { release(); }

  // The highest-priority entry; nullopt once the queue is closed and drained. Cancellable
  // without loss.
  Task<std::optional<std::pair<T, P>>> recv() const { return recv_on(state_); }

  // Like recv(), but gives up at `deadline`. An entry is only ever taken when it is returned,
  // so a timeout loses nothing. Clock::time_point::max() waits without a timer.
  Task<RecvResult<T, P>> recv_until(Clock::time_point deadline) const {
    return recv_until_on(state_, deadline);
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  std::size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->heap.size();
  }

 private:
  static Task<std::optional<std::pair<T, P>>> recv_on(std::shared_ptr<State> state) {
    RecvResult<T, P> result = co_await recv_until_on(state, Clock::time_point::max());
    if (!result.is_item()) co_return std::nullopt;
    co_return std::move(result).take_entry();
  }
  static Task<RecvResult<T, P>> recv_until_on(std::shared_ptr<State> state, Clock::time_point deadline) {
    detail::throw_if_cancelled();
    std::unique_lock lock(state->mutex);
    for (;;) {
      if (!state->heap.empty()) {
        auto [item, priority] = state->pop();
        co_return RecvResult<T, P>::item(std::move(item), std::move(priority));
      }
      if (state->closed) co_return RecvResult<T, P>::closed();
      detail::Park park(lock, state, state->receiver_waiters, deadline);
      detail::WaitOutcome outcome = co_await park;
      lock = std::unique_lock(state->mutex);
      if (outcome == detail::WaitOutcome::TimedOut && state->heap.empty() && !state->closed) {
        co_return RecvResult<T, P>::timeout();
      }
    }
  }
  void release() noexcept {
    if (!state_) return;
    std::vector<typename State::Entry> dropped;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->heap);
    if (!state_->closed) state_->close();
  }
  std::shared_ptr<State> state_;
};

namespace priority {

// Capacity must be at least 1 (std::invalid_argument otherwise).
template <class T, class P>
std::pair<PrioritySender<T, P>, PriorityReceiver<T, P>> bounded(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
  auto state = std::make_shared<detail::PriorityState<T, P>>(capacity);
  return {PrioritySender<T, P>(state), PriorityReceiver<T, P>(state)};
}

}  // namespace priority

}  // namespace varnel_rt
