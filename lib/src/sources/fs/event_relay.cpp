#include "sources/fs/event_relay.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "ostrel_types/event.hpp"
#include "sources/fs/event_conversion.hpp"
#include "sources/log_targets.hpp"
#include "varnel_log/log.hpp"

namespace varnel::sources::fs {
namespace {

using varnel_events::Priority;

constexpr varnel_util::StaticText kContext = "fs watcher";

// Rare (a closed queue, a loss): the event is turned into the library's here, on the backend's
// thread.
RuntimeError refused(EventTrySendError::Reason reason, ostrel_types::Event event) {
  return RuntimeError::event_channel_try_send(
      kContext, EventTrySendError{reason, to_library_event(std::move(event)), Priority::Normal});
}

// The same event a kernel queue overflow gives.
ostrel_types::Event rescan_mark() {
  return ostrel_types::Event(ostrel_types::EventKind::other()).set_flag(ostrel_types::Flag::Rescan);
}

}  // namespace

EventRelay::EventRelay(EventSender events, std::size_t byte_limit)
    : events_(std::move(events)), byte_limit_(byte_limit) {
  if (byte_limit_ == 0) throw std::invalid_argument("the held event limit must be at least 1");
}

std::size_t EventRelay::held_cost(const ostrel_types::Event& event) {
  // Each allocation also costs the allocator's own bookkeeping, about 16 bytes.
  constexpr std::size_t kAllocation = 16;
  // libstdc++ keeps a list of components beside the text of a path with more than one.
  constexpr std::size_t kComponent = sizeof(std::filesystem::path) + sizeof(std::size_t);
  std::size_t cost = sizeof(Held) + event.paths.capacity() * sizeof(std::filesystem::path);
  if (!event.paths.empty()) cost += kAllocation;
  for (const std::filesystem::path& path : event.paths) {
    const std::string& text = path.native();
    cost += text.capacity() + kAllocation;
    const auto separators = static_cast<std::size_t>(std::count(text.begin(), text.end(), '/'));
    cost += (separators + 1) * kComponent + kAllocation;
  }
  if (const auto* inner = event.attrs.inner()) {
    cost += sizeof(*inner) + kAllocation;
    if (inner->info) cost += inner->info->capacity();
    if (inner->source) cost += inner->source->capacity();
  }
  return cost;
}

varnel_util::Expected<void, RuntimeError> EventRelay::offer(ostrel_types::Event event) {
  const std::size_t cost = held_cost(event);  // outside the lock
  std::optional<RuntimeError> error;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return varnel_util::unexpected(refused(EventTrySendError::Reason::Closed, std::move(event)));
    if (losing_) return {};  // covered by the Rescan mark already held
    if (held_bytes_ + cost > byte_limit_) {
      // The mark may go past the limit: it is small, and there is one per loss.
      losing_ = true;
      ostrel_types::Event mark = rescan_mark();
      const std::size_t mark_cost = held_cost(mark);
      held_bytes_ += mark_cost;
      list_.push_back(Held{std::move(mark), mark_cost, true});
      error = refused(EventTrySendError::Reason::Full, std::move(event));
    } else {
      held_bytes_ += cost;
      list_.push_back(Held{std::move(event), cost, false});
    }
    wake = std::exchange(idle_, false);
  }
  // Only a waiting task needs waking: a busy one takes the event from the list by itself.
  if (wake) wake_.notify_one();
  if (error) return varnel_util::unexpected(std::move(*error));
  return {};
}

std::optional<ostrel_types::Event> EventRelay::take_next() {
  std::lock_guard lock(mutex_);
  // The previous one, if any, is in the event queue now.
  handing_over_ = false;
  held_bytes_ -= std::exchange(handing_over_cost_, 0);
  if (list_.empty()) {
    idle_ = true;
    return std::nullopt;
  }
  Held next = std::move(list_.front());
  list_.pop_front();
  // Once the mark is on its way, what follows it is after the consumer's rescan: keep it again.
  if (next.marks_loss) losing_ = false;
  handing_over_ = true;
  handing_over_cost_ = next.cost;
  return std::move(next.event);
}

void EventRelay::close() {
  std::deque<Held> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  closed_ = true;
  handing_over_ = false;
  handing_over_cost_ = 0;
  held_bytes_ = 0;
  dropped.swap(list_);
}

std::size_t EventRelay::held() const {
  std::lock_guard lock(mutex_);
  return held_locked();
}

varnel_rt::Task<void> EventRelay::hand_over(std::shared_ptr<EventRelay> relay) {
  FileTypeQuery types;
  for (;;) {
    std::optional<ostrel_types::Event> next = relay->take_next();
    if (!next) {
      // Whatever comes after the wait may be about a path changed meanwhile: ask again.
      types.forget();
      co_await relay->wake_.notified();
      continue;
    }
    varnel_events::Event event = to_library_event(std::move(*next), types);
    VARNEL_LOG(Trace, kFsLogTarget, "processed ostrel event into varnel event",
               varnel_log::debug("event", event));
    // The plain attempt first: it needs no waiting machinery while the queue has room.
    auto offered = relay->events_.try_send(std::move(event), Priority::Normal);
    if (offered) continue;
    auto refusal = std::move(offered).error();
    if (refusal.is_full()) {
      auto [event, priority] = std::move(refusal).into_inner();
      types.forget();  // the wait for room may be long
      auto sent = co_await relay->events_.send(std::move(event), priority);
      if (sent) continue;
    }
    // The queue is closed: the library is ending and nothing held can be delivered.
    relay->close();
    co_return;
  }
}

}  // namespace varnel::sources::fs
