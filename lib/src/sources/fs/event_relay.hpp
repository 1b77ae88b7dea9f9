#pragma once
// Carries filesystem events from the backend's thread to the event queue. The backend thread
// only appends its own compact events to a first-in-first-out list under a short lock, so it
// never waits, never touches the event queue and makes no system call here; a runtime task turns
// each into the library's event (which queries the file's type: one stat for each run of events
// of one path) and hands it over to the event queue, waiting for room when the queue is full. So
// a full queue (a slow action handler, a stalled reader of its output) delays events instead of
// losing them, and they keep their order.
//
// Only past a bound on the memory held are events lost; the loss is marked in the stream, at the
// point where it began, by one event of kind Other with the Rescan flag (as a kernel queue
// overflow is), and reported once on the error queue. Nothing is dropped again until that mark
// has been handed to the event queue: the consumer rescans after everything lost so far.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ostrel_types/event.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel/error.hpp"
#include "varnel_events/event.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/task.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources::fs {

// How much memory the events waiting for room in the event queue may take. The bound is on
// bytes, not on a count, because an event's size grows with its path: a one-path event costs
// about 450 bytes with a 40-byte path of five components (the event, its path's text and the
// component list that std::filesystem::path keeps), several kilobytes with a deep path. 64 MiB
// holds about 140,000 such events: a burst of that size (eight times the kernel's own default
// queue) survives a consumer that stalls, on top of the event queue itself.
inline constexpr std::size_t kHeldBytesLimit = std::size_t{64} << 20;

class EventRelay {
 public:
  // `byte_limit` (at least 1) is the memory, as estimated by `held_cost`, that held events may
  // take before loss begins.
  explicit EventRelay(EventSender events, std::size_t byte_limit = kHeldBytesLimit);
  EventRelay(const EventRelay&) = delete;
  EventRelay& operator=(const EventRelay&) = delete;

  // Called on the backend's thread; never waits. Errors: EventChannelTrySend ("fs watcher")
  // with Closed once the event queue is closed (the event comes back in it), and with Full for
  // the first event lost past the limit. Later losses before the Rescan mark leaves are silent.
  [[nodiscard]] varnel_util::Expected<void, RuntimeError> offer(ostrel_types::Event event);

  // Hands held events to the event queue in order, waiting for room, until the queue closes.
  // Runs as a task of its own for as long as events may arrive; aborting it drops what is held.
  static varnel_rt::Task<void> hand_over(std::shared_ptr<EventRelay> relay);

  // Events accepted and not yet in the event queue (the one being handed over included).
  std::size_t held() const;

  // The memory one held event takes, estimated from its tags and paths without a system call.
  static std::size_t held_cost(const ostrel_types::Event& event);

 private:
  struct Held {
    ostrel_types::Event event;
    std::size_t cost = 0;
    bool marks_loss = false;  // the Rescan mark; dropping stops once it has left the list
  };

  // The next event to hand over, or nothing (then the task must wait for a wake-up).
  std::optional<ostrel_types::Event> take_next();
  // The event queue is closed: nothing can be delivered any more.
  void close();
  std::size_t held_locked() const { return list_.size() + (handing_over_ ? 1 : 0); }

  const EventSender events_;
  const std::size_t byte_limit_;
  varnel_rt::NotifyOne wake_;

  mutable std::mutex mutex_;
  std::deque<Held> list_;
  bool handing_over_ = false;  // the task holds one event it took from the list
  std::size_t handing_over_cost_ = 0;
  std::size_t held_bytes_ = 0;  // the cost of the list and of the event being handed over
  bool idle_ = true;           // the task found the list empty and waits (or will) for a wake-up
  bool losing_ = false;        // past the limit: events are dropped until the mark has left
  bool closed_ = false;
};

}  // namespace varnel::sources::fs
