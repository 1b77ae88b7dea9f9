#pragma once
// Carries filesystem events from the backend's thread to the event queue. The backend thread
// only appends to a first-in-first-out list under a short lock, so it never waits, never touches
// the event queue and makes no system call here; a runtime task hands the list over to the event
// queue, waiting for room when the queue is full. So a full queue (a slow action handler, a
// stalled reader of its output) delays events instead of losing them, and they keep their order.
//
// Only past a bound on what is held are events lost; the loss is marked in the stream, at the
// point where it began, by one event of kind Other with the Rescan flag (as a kernel queue
// overflow is), and reported once on the error queue. Nothing is dropped again until that mark
// has been handed to the event queue: the consumer rescans after everything lost so far.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "varnel/channels.hpp"
#include "varnel/error.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources::fs {

// How many events may wait for room in the event queue. A held event of one path costs about
// 250 bytes with a short path (the event, its three tags and the path's text), so the bound
// keeps the worst case near 16 MiB, and it absorbs a burst of 65,536 changes (four times the
// kernel's own default queue) while the consumer stalls, on top of the event queue itself.
inline constexpr std::size_t kHeldEventLimit = 65536;

class EventRelay {
 public:
  // `limit` (at least 1) is the number of events held before loss begins.
  explicit EventRelay(EventSender events, std::size_t limit = kHeldEventLimit);
  EventRelay(const EventRelay&) = delete;
  EventRelay& operator=(const EventRelay&) = delete;

  // Called on the backend's thread; never waits. Errors: EventChannelTrySend ("fs watcher")
  // with Closed once the event queue is closed (the event comes back in it), and with Full for
  // the first event lost past the limit. Later losses before the Rescan mark leaves are silent.
  [[nodiscard]] varnel_util::Expected<void, RuntimeError> offer(varnel_events::Event event);

  // Hands held events to the event queue in order, waiting for room, until the queue closes.
  // Runs as a task of its own for as long as events may arrive; aborting it drops what is held.
  static varnel_rt::Task<void> hand_over(std::shared_ptr<EventRelay> relay);

  // Events accepted and not yet in the event queue (the one being handed over included).
  std::size_t held() const;

 private:
  struct Held {
    varnel_events::Event event;
    bool marks_loss = false;  // the Rescan mark; dropping stops once it has left the list
  };

  // The next event to hand over, or nothing (then the task must wait for a wake-up).
  std::optional<varnel_events::Event> take_next();
  // The event queue is closed: nothing can be delivered any more.
  void close();
  std::size_t held_locked() const { return list_.size() + (handing_over_ ? 1 : 0); }

  const EventSender events_;
  const std::size_t limit_;
  varnel_rt::NotifyOne wake_;

  mutable std::mutex mutex_;
  std::deque<Held> list_;
  bool handing_over_ = false;  // the task holds one event it took from the list
  bool idle_ = true;           // the task found the list empty and waits (or will) for a wake-up
  bool losing_ = false;        // past the limit: events are dropped until the mark has left
  bool closed_ = false;
};

}  // namespace varnel::sources::fs
