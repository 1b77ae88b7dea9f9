#include "inotify/event_loop.hpp"

#include <pthread.h>
#include <sys/inotify.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "inotify/broken_invariant.hpp"
#include "varnel_log/log.hpp"
#include "walk/walk.hpp"

namespace ostrel::inotify {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

constexpr const char* kLogTarget = "ostrel::inotify";
constexpr const char* kThreadName = "ostrel inotify loop";
// Readiness events taken from one wait.
constexpr int kReadinessCapacity = 16;

// What every watch reports. Directories watched as the root of a request also report their
// own deletion and move.
constexpr std::uint32_t kWatchMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE |
                                     IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ACCESS;
constexpr std::uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF;
static_assert(kWatchMask == 0x3CF && (kWatchMask | kSelfMask) == 0xFCF);

// Linux keeps at most 15 bytes of a thread's name; the rest is cut off.
void name_this_thread() {
  char name[16] = {};
  std::string_view full = kThreadName;
  full.copy(name, sizeof name - 1);
  ::pthread_setname_np(::pthread_self(), name);
}

Error add_watch_error(const IoError& error, const std::filesystem::path& path) {
  if (error.code() == ENOSPC) {
    return Error::create(ErrorKind::max_files_watch()).add_path(path);
  }
  return Error::io(error).add_path(path);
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

Expected<void, IoError> EventLoop::run(std::unique_ptr<EventLoop> loop) {
  try {
    // The thread owns the loop; it is detached and ends on its own after a Shutdown message.
    std::thread([loop = std::move(loop)]() mutable {
      name_this_thread();
      loop->event_loop_thread();
    }).detach();
  } catch (const std::system_error& error) {
    return unexpected(IoError::from_errno(error.code().value()));
  }
  return {};
}

void EventLoop::event_loop_thread() {
  std::vector<Token> ready;
  ready.reserve(kReadinessCapacity);
  while (running_) {
    if (auto waited = poll_.wait(ready, kReadinessCapacity); !waited) {
      if (waited.error().code() != EINTR) {
        broken_invariant("poll failed: " + waited.error().display());
      }
      ready.clear();
    }
    for (Token token : ready) handle_event(token);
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
          } else if constexpr (std::is_same_v<Msg, RemoveWatch>) {
            (void)msg.reply.send(remove_watch(msg.path, false));
          } else if constexpr (std::is_same_v<Msg, Configure>) {
            // No option applies to this backend.
            if (!msg.reply.send(false)) broken_invariant("configuration channel disconnected");
          } else if constexpr (std::is_same_v<Msg, CountWatches>) {
            (void)msg.reply.send(
                InotifyWatchCounts{table_.watch_count(), table_.descriptor_count()});
          } else {
            static_assert(std::is_same_v<Msg, Shutdown>);
            (void)remove_all_watches();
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
  PendingWatchChanges pending;
  if (inotify_) {
    for (;;) {
      auto read = inotify_->read(read_buffer_.data(), read_buffer_.size());
      if (!read) {
        if (read.error().code() == EAGAIN) break;
        deliver(unexpected(Error::io(read.error())));
        continue;
      }
      std::vector<RawEvent> raw_events = parse_events(read_buffer_.data(), *read);
      if (raw_events.empty()) break;
      for (const RawEvent& raw : raw_events) {
        for (ostrel_types::Event& event : translator_.translate(raw, table_, pending)) {
          deliver(std::move(event));
        }
      }
    }
  }
  // Failures here are expected: a directory may be gone again before its watch is changed.
  for (const std::filesystem::path& path : pending.removals) (void)remove_watch(path, true);
  for (const std::filesystem::path& path : pending.additions) (void)add_watch(path, true, false);
}

Expected<void, Error> EventLoop::add_watch(const std::filesystem::path& path, bool is_recursive,
                                           bool watch_self) {
  if (!is_recursive) return add_single_watch(path, false, true, std::nullopt);
  auto metadata = walk::read_metadata(path, true);
  if (!metadata) return unexpected(Error::io(metadata.error()));
  if (!metadata->is_dir()) return add_single_watch(path, false, true, false);

  // Walk errors (unreadable directories, link loops) and non-directories are skipped.
  walk::Walker walker(path, {.follow_links = true, .directories_only = true});
  while (auto item = walker.next()) {
    if (!item->has_value() || !(*item)->is_dir()) continue;
    if (auto added = add_single_watch((*item)->path(), is_recursive, watch_self, true); !added) {
      return added;  // the watches added so far stay
    }
    watch_self = false;
  }
  return {};
}

Expected<void, Error> EventLoop::add_single_watch(const std::filesystem::path& path,
                                                  bool is_recursive, bool watch_self,
                                                  std::optional<bool> known_is_dir) {
  std::uint32_t mask = kWatchMask;
  if (watch_self) mask |= kSelfMask;
  if (const WatchEntry* existing = table_.find(path)) mask |= existing->mask | IN_MASK_ADD;
  if (!inotify_) return {};

  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget, "adding inotify watch: " + path.string());
  auto wd = inotify_->add_watch(path, mask);
  if (!wd) return unexpected(add_watch_error(wd.error(), path));
  mask &= ~static_cast<std::uint32_t>(IN_MASK_ADD);

  bool is_dir = false;
  if (known_is_dir) {
    // The walk just saw it as a directory: no second metadata call per directory.
    is_dir = *known_is_dir;
  } else {
    auto metadata = walk::read_metadata(path, true);
    if (!metadata) return unexpected(Error::io(metadata.error()));
    is_dir = metadata->is_dir();
  }
  table_.insert(path, WatchEntry{*wd, mask, is_recursive, is_dir});
  return {};
}

Expected<void, IoError> EventLoop::remove_descriptor(int wd) const {
  auto removed = inotify_->remove_watch(wd);
  // EINVAL: the kernel dropped the watch already (its directory was deleted). Treating that as
  // a failure would keep the entry forever and stop the cleanup of the directories below.
  if (!removed && removed.error().code() == EINVAL) return {};
  return removed;
}

Expected<void, Error> EventLoop::remove_watch(const std::filesystem::path& path,
                                              bool remove_recursive) {
  std::optional<WatchEntry> entry = table_.take(path);
  if (!entry) return unexpected(Error::watch_not_found().add_path(path));
  if (!inotify_) return {};

  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget,
                  "removing inotify watch: " + path.string());
  if (auto removed = remove_descriptor(entry->wd); !removed) {
    return unexpected(Error::io(removed.error()).add_path(path));
  }
  table_.forget_descriptor(entry->wd);

  if (entry->is_recursive || remove_recursive) {
    for (const auto& [wd, below] : table_.descriptors_under(path)) {
      if (auto removed = remove_descriptor(wd); !removed) {
        return unexpected(Error::io(removed.error()).add_path(below));
      }
      table_.forget_path(below);
      table_.forget_descriptor(wd);
    }
  }
  return {};
}

Expected<void, Error> EventLoop::remove_all_watches() {
  if (inotify_) {
    for (const auto& [wd, path] : table_.descriptors()) {
      if (auto removed = remove_descriptor(wd); !removed) {
        return unexpected(Error::io(removed.error()).add_path(std::filesystem::path(path)));
      }
    }
  }
  table_.clear();
  return {};
}

}  // namespace ostrel::inotify
