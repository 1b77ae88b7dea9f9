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
#include "varnel_rt/detail/queue_core.hpp"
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
class [[nodiscard]] RecvResult {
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

// The highest priority first; equal priorities in arrival order.
template <class T, class P>
class PriorityHeap {
 public:
  using Item = std::pair<T, P>;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void push(Item&& item) {
    entries_.push_back(Entry{std::move(item.second), next_sequence_++, std::move(item.first)});
    std::push_heap(entries_.begin(), entries_.end(), leaves_later);
  }
  Item pop() {
    std::pop_heap(entries_.begin(), entries_.end(), leaves_later);
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    return {std::move(entry.item), std::move(entry.priority)};
  }
  friend void swap(PriorityHeap& a, PriorityHeap& b) noexcept {
    a.entries_.swap(b.entries_);
    std::swap(a.next_sequence_, b.next_sequence_);
  }

 private:
  struct Entry {
    P priority;
    std::uint64_t sequence;  // arrival order, the tie-break among equal priorities
    T item;
  };
  // Heap order: the top is the highest priority, and among equals the earliest arrival.
  static bool leaves_later(const Entry& a, const Entry& b) {
    if (a.priority < b.priority) return true;
    if (b.priority < a.priority) return false;
    return a.sequence > b.sequence;
  }

  std::vector<Entry> entries_;
  std::uint64_t next_sequence_ = 0;
};

template <class T, class P>
struct PriorityRefusals {
  using SendError = PrioritySendError<T, P>;
  using TrySendError = PriorityTrySendError<T, P>;
  static SendError send_error(std::pair<T, P>&& entry) {
    return SendError(std::move(entry.first), std::move(entry.second));
  }
  static TrySendError try_send_error(Refusal why, std::pair<T, P>&& entry) {
    using Kind = typename TrySendError::Kind;
    return TrySendError(why == Refusal::Full ? Kind::Full : Kind::Closed, std::move(entry.first),
                        std::move(entry.second));
  }
};

template <class T, class P>
struct ReceiveAsRecvResult {
  using Result = RecvResult<T, P>;
  static Result item(std::pair<T, P>&& entry) { return Result::item(std::move(entry.first), std::move(entry.second)); }
  static Result closed() { return Result::closed(); }
  static Result timeout() { return Result::timeout(); }
};

template <class T, class P>
using PriorityState = QueueState<PriorityHeap<T, P>>;

}  // namespace detail

template <class T, class P>
class PrioritySender : private detail::QueueSender<detail::PriorityHeap<T, P>, detail::PriorityRefusals<T, P>> {
  using Core = detail::QueueSender<detail::PriorityHeap<T, P>, detail::PriorityRefusals<T, P>>;

 public:
  using typename Core::SendResult;
  using typename Core::State;
  using typename Core::TrySendResult;
  using Core::Core;

  // Waits for room. Cancellable: a cancelled send leaves nothing in the queue.
  [[nodiscard]] Task<SendResult> send(T item, P priority) const {
    return Core::send({std::move(item), std::move(priority)});
  }
  // Never waits; safe from any thread, including threads outside the runtime.
  TrySendResult try_send(T item, P priority) const {
    return Core::try_send({std::move(item), std::move(priority)});
  }
  // Closes the queue for everyone; true if this call closed it.
  using Core::close;
  using Core::is_closed;
  using Core::len;
  using Core::capacity;
};

template <class T, class P>
class PriorityReceiver : private detail::QueueReceiver<detail::PriorityHeap<T, P>> {
  using Core = detail::QueueReceiver<detail::PriorityHeap<T, P>>;

 public:
  using typename Core::State;
  using Core::Core;

  // The highest-priority entry; nullopt once the queue is closed and drained. Cancellable
  // without loss.
  [[nodiscard]] Task<std::optional<std::pair<T, P>>> recv() const {
    return this->template receive<detail::ReceiveAsOptional<std::pair<T, P>>>(Clock::time_point::max());
  }

  // Like recv(), but gives up at `deadline`. An entry is only ever taken when it is returned,
  // so a timeout loses nothing. Clock::time_point::max() waits without a timer.
  [[nodiscard]] Task<RecvResult<T, P>> recv_until(Clock::time_point deadline) const {
    return this->template receive<detail::ReceiveAsRecvResult<T, P>>(deadline);
  }

  using Core::is_closed;
  using Core::len;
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
