#include "inotify/event_loop.hpp"

#include <pthread.h>
#include <sys/inotify.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "inotify/broken_invariant.hpp"
#include "varnel_log/log.hpp"

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

constexpr const char* kThreadName = "ostrel inotify loop";
// Readiness events taken from one wait.
constexpr int kReadinessCapacity = 16;

// Linux keeps at most 15 bytes of a thread's name; the rest is cut off.
void name_this_thread() {
  char name[16] = {};
  std::string_view full = kThreadName;
  full.copy(name, sizeof name - 1);
  ::pthread_setname_np(::pthread_self(), name);
}

}  // namespace

EventLoop::EventLoop(Poller poll, std::shared_ptr<Waker> waker, InotifyFd inotify,
                     EventHandler event_handler)
    : EventLoop(std::move(poll), std::move(waker), std::move(inotify), std::move(event_handler),
                unbounded<EventLoopMsg>()) {}

EventLoop::EventLoop(Poller poll, std::shared_ptr<Waker> waker, InotifyFd inotify,
                     EventHandler event_handler,
                     std::pair<Sender<EventLoopMsg>, Receiver<EventLoopMsg>> channel)
    : poll_(std::move(poll)),
      event_loop_waker_(std::move(waker)),
      event_loop_tx_(std::move(channel.first)),
      event_loop_rx_(std::move(channel.second)),
      inotify_(std::move(inotify)),
      event_handler_(std::move(event_handler)) {}

Expected<std::unique_ptr<EventLoop>, Error> EventLoop::create(InotifyFd inotify,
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
      name_this_thread();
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
    if (auto waited = poll_.wait(ready, kReadinessCapacity, read_backoff_.wait_timeout_ms());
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
                InotifyWatchCounts{table_.watch_count(), table_.descriptor_count()});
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
  // from coming: until then a new or moved directory has no watch of its own, whatever is made
  // in a directory moved in is lost (its listing takes it as there before the move), and a
  // moved directory's events name its old path.
  while (read_batch()) apply_pending();
  apply_pending();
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
    if (self_reads_.pass_over(raw, table_)) continue;
    translator_.translate(raw, table_, pending_, events_);
    for (ostrel_types::Event& event : events_) deliver(std::move(event));
    events_.clear();
  }
  return true;
}

void EventLoop::apply_pending() {
  while (!pending_.empty() && !stopping()) {
    PendingWatchChanges batch = std::exchange(pending_, {});
    for (const WatchRef& removed : batch.removals) {
      // Failures are expected here: the kernel may have dropped the watches already.
      (void)remove_descriptors(removed.name ? table_.remove_child(removed.wd, *removed.name)
                                            : table_.remove_node(removed.wd));
    }
    for (const DirectoryAddition& added : batch.additions) add_watch_by_event(added);
  }
}

}  // namespace ostrel::inotify
