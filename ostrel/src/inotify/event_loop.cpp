#include "inotify/event_loop.hpp"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "varnel_log/log.hpp"
#include "varnel_util/broken_invariant.hpp"
#include "varnel_util/thread_name.hpp"

namespace ostrel::inotify {

using varnel_util::broken_invariant;
using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

constexpr const char* kThreadName = "ostrel inotify loop";
// Readiness events taken from one wait.
constexpr int kReadinessCapacity = 16;

}  // namespace

EventLoop::EventLoop(Poller poll, std::shared_ptr<Waker> waker, INotifyFd inotify,
                     EventHandler event_handler)
    : EventLoop(std::move(poll), std::move(waker), std::move(inotify), std::move(event_handler),
                unbounded<EventLoopMsg>()) {}

EventLoop::EventLoop(Poller poll, std::shared_ptr<Waker> waker, INotifyFd inotify,
                     EventHandler event_handler,
                     std::pair<Sender<EventLoopMsg>, Receiver<EventLoopMsg>> channel)
    : poll_(std::move(poll)),
      event_loop_waker_(std::move(waker)),
      event_loop_tx_(std::move(channel.first)),
      event_loop_rx_(std::move(channel.second)),
      inotify_(std::move(inotify)),
      event_handler_(std::move(event_handler)) {}

Expected<std::unique_ptr<EventLoop>, Error> EventLoop::create(INotifyFd inotify,
                                                              EventHandler event_handler) {
  auto poll = Poller::create();
  if (!poll) return unexpected(Error::io(poll.error()));
  auto waker = Waker::create(*poll, kWakerToken);
  if (!waker) return unexpected(Error::io(waker.error()));
  if (auto registered = poll->register_readable(inotify.fd(), kInotifyToken); !registered) {
    return unexpected(Error::io(registered.error()));
  }
  return std::unique_ptr<EventLoop>(new EventLoop(std::move(*poll), std::move(*waker),
                                                  std::move(inotify), std::move(event_handler)));
}

Expected<std::thread::id, IoError> EventLoop::run(std::unique_ptr<EventLoop> loop) {
  try {
    // The thread owns the loop; it is detached and ends on its own after a Shutdown message.
    std::thread thread([loop = std::move(loop)]() mutable {
      varnel_util::name_current_thread(kThreadName);
      loop->event_loop_thread();
    });
    std::thread::id id = thread.get_id();
    thread.detach();
    return id;
  } catch (const std::system_error& error) {
    return unexpected(IoError::from_errno(error.code().value()));
  }
}

void EventLoop::event_loop_thread() {
  std::vector<Token> ready;
  ready.reserve(kReadinessCapacity);
  while (running_) {
    if (auto waited = poll_.wait(ready, kReadinessCapacity, wait_timeout_ms());
        !waited) {
      // EINTR: a signal cut the wait short; nothing is ready, so the loop simply waits again.
      if (waited.error().code() != EINTR) {
        broken_invariant("poll failed: " + waited.error().display());
      }
      ready.clear();
    }
    for (Token token : ready) handle_event(token);
    if (inotify_ && read_backoff_.resume_if_due(poll_, inotify_->fd(), kInotifyToken)) {
      handle_inotify();
    } else if (inotify_ && ready.empty() && settle_moves_at_) {
      // The moves' moment passed with nothing new to read: reading finds the queue empty.
      handle_inotify();
    }
  }
}

void EventLoop::handle_event(Token token) {
  switch (token) {
    case kInotifyToken:
      handle_inotify();
      break;
    case kWakerToken:
      handle_messages();
      break;
    default:
      broken_invariant("unexpected readiness token " + std::to_string(token));
  }
}

void EventLoop::handle_messages() {
  // Before draining: a wake made while draining then shows up as a new readiness event.
  event_loop_waker_->reset();
  for (;;) {
    auto message = event_loop_rx_.try_recv();
    if (!message) return;
    bool keep_draining = std::visit(
        [this](auto& msg) -> bool {
          using Msg = std::decay_t<decltype(msg)>;
          if constexpr (std::is_same_v<Msg, AddWatch>) {
            (void)msg.reply.send(add_watch(msg.path, is_recursive(msg.mode), true));
            // Changes seen while walking (the queue is drained during long walks).
            apply_pending();
          } else if constexpr (std::is_same_v<Msg, RemoveWatch>) {
            (void)msg.reply.send(remove_watch(msg.path));
          } else if constexpr (std::is_same_v<Msg, Configure>) {
            // No option applies to this backend.
            if (!msg.reply.send(false)) broken_invariant("configuration channel disconnected");
          } else if constexpr (std::is_same_v<Msg, CountWatches>) {
            (void)msg.reply.send(
                INotifyWatchCounts{table_.watch_count(), table_.descriptor_count()});
          } else {
            static_assert(std::is_same_v<Msg, Shutdown>);
            // Closing the instance removes every kernel watch at once; one call per watch
            // would keep a quitting process waiting on a large tree.
            table_.clear();
            inotify_.reset();
            running_ = false;
            return false;  // later messages are dropped with the loop
          }
          return true;
        },
        *message);
    if (!keep_draining) return;
  }
}

void EventLoop::handle_inotify() {
  // Watch changes follow each batch, not the end of the queue, which a busy tree may keep
  // from coming: until then a new directory has no watch of its own, and whatever is made in
  // it is found only by its listing.
  while (read_batch()) apply_pending();
  settle_moves_when_due();
  apply_pending();
}

void EventLoop::settle_moves_when_due() {
  // Hazard: the kernel queues a rename's two records one after the other, and the first one
  // wakes this thread: a read between them finds the queue empty with only the first end in
  // it. Settled at once, such a rename would be taken for a move out and a move in: the
  // directory's watches dropped and walked again, and what is made in it meanwhile lost.
  const auto now = std::chrono::steady_clock::now();
  translator_.settle_moves_out(table_, pending_, now - kMoveOutGrace);
  release_in_flight();
  settle_moves_at_.reset();
  if (auto oldest = translator_.oldest_unpaired_move()) settle_moves_at_ = *oldest + kMoveOutGrace;
}

int EventLoop::wait_timeout_ms() const {
  int timeout = read_backoff_.wait_timeout_ms();
  if (!settle_moves_at_) return timeout;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      *settle_moves_at_ - std::chrono::steady_clock::now());
  const int moves = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  return timeout < 0 ? moves : std::min(timeout, moves);
}

void EventLoop::drain_queue() {
  while (read_batch()) {
  }
}

bool EventLoop::read_batch() {
  // While paused after a read error, the loop reads again once the pause is over.
  if (!inotify_ || read_backoff_.paused()) return false;
  // A read that a signal interrupts (EINTR) is retried inside read() and never lands here.
  auto read = inotify_->read(read_buffer_.get(), kReadBufferSize);
  if (!read) {
    if (read.error().code() == EAGAIN) return false;  // the queue is empty
    // Hazard: the instance stays readable after any other failure, so the next wait would
    // wake at once and this read fail again, spinning at full speed and flooding the handler
    // with the same error. The pause stops the poller reporting the instance for a while.
    deliver(unexpected(Error::io(read.error())));
    read_backoff_.pause(poll_, inotify_->fd(), kInotifyToken);
    return false;
  }
  parse_events_into(read_buffer_.get(), *read, raw_events_);
  if (raw_events_.empty()) return false;
  for (const RawEvent& raw : raw_events_) {
    if (listing_echoes_.pass_over(raw, table_)) continue;
    // Hazard: translated now, a record of a directory in the middle of a rename would name its
    // old path, which is gone; held back, it names the path the rename's end gives (or none,
    // when the directory left every watched tree).
    if (translator_.is_in_flight(table_, raw.wd)) {
      in_flight_.push_back(raw);
      continue;
    }
    translate_and_deliver(raw);
  }
  release_in_flight();
  return true;
}

void EventLoop::translate_and_deliver(const RawEvent& raw) {
  translator_.translate(raw, table_, pending_, events_);
  for (ostrel_types::Event& event : events_) deliver(std::move(event));
  events_.clear();
}

void EventLoop::release_in_flight() {
  if (in_flight_.empty()) return;
  std::vector<RawEvent> held = std::exchange(in_flight_, {});
  for (RawEvent& raw : held) {
    if (translator_.is_in_flight(table_, raw.wd)) {
      in_flight_.push_back(std::move(raw));
    } else if (!listing_echoes_.pass_over_creation(raw)) {
      translate_and_deliver(raw);
    }
  }
}

void EventLoop::apply_pending() {
  while (!pending_.empty() && !stopping()) {
    // Failures are expected here: the kernel may have dropped the watches already.
    (void)remove_descriptors(std::exchange(pending_.released, {}));
    if (std::exchange(pending_.rewatch, false)) rewatch_roots();
    if (pending_.additions.empty()) continue;
    DirectoryAddition next = std::move(pending_.additions.front());
    pending_.additions.pop_front();
    if (translator_.is_moving(next.where)) {
      pending_.waiting.push_back(std::move(next));
    } else {
      add_watch_by_event(next);
    }
  }
}

}  // namespace ostrel::inotify
