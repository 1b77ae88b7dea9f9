#include "fanotify/event_loop.hpp"

#include <poll.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include "fanotify/file_handles.hpp"
#include "fanotify/moved_in_listing.hpp"
#include "inotify/sys.hpp"
#include "varnel_log/log.hpp"
#include "varnel_util/broken_invariant.hpp"
#include "varnel_util/thread_name.hpp"

namespace ostrel::fanotify {

namespace fs = std::filesystem;

using varnel_util::broken_invariant;
using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;

namespace {

constexpr const char* kThreadName = "ostrel fanotify loop";
constexpr const char* kLogTarget = "ostrel::fanotify";
constexpr int kReadinessCapacity = 16;

// A failure that says this root's filesystem cannot be marked or its handles used: named with
// the root and the cause.
Error cannot_serve(const fs::path& root, const IoError& cause) {
  return Error::io(cause).add_path(root);
}

}  // namespace

EventLoop::EventLoop(Poller poller, std::shared_ptr<Waker> waker, FanotifyFd group,
                     EventHandler event_handler,
                     std::pair<Sender<LoopMessage>, Receiver<LoopMessage>> channel)
    : poller_(std::move(poller)),
      waker_(std::move(waker)),
      sender_(std::move(channel.first)),
      receiver_(std::move(channel.second)),
      group_(std::move(group)),
      event_handler_(std::move(event_handler)),
      marks_(group_, watched_event_mask()),
      ignore_marker_(group_, marks_, ignore_mask(watched_event_mask())),
      outside_marks_(ignore_marker_),
      cache_(marks_),
      translator_(roots_, cache_) {
  translator_.set_outside_marks(&outside_marks_);
}

Expected<std::unique_ptr<EventLoop>, Error> EventLoop::create(FanotifyFd group,
                                                              EventHandler event_handler) {
  auto poller = Poller::create();
  if (!poller) return unexpected(Error::io(poller.error()));
  auto waker = Waker::create(*poller, kWakerToken);
  if (!waker) return unexpected(Error::io(waker.error()));
  if (auto registered = poller->register_readable(group.fd(), kFanotifyToken); !registered) {
    return unexpected(Error::io(registered.error()));
  }
  return std::unique_ptr<EventLoop>(new EventLoop(std::move(*poller), std::move(*waker),
                                                  std::move(group), std::move(event_handler),
                                                  unbounded<LoopMessage>()));
}

Expected<std::thread::id, IoError> EventLoop::run(std::unique_ptr<EventLoop> loop) {
  try {
    std::thread thread([loop = std::move(loop)]() mutable {
      varnel_util::name_current_thread(kThreadName);
      loop->thread_main();
    });
    std::thread::id id = thread.get_id();
    thread.detach();
    return id;
  } catch (const std::system_error& error) {
    return unexpected(IoError::from_errno(error.code().value()));
  }
}

void EventLoop::thread_main() {
  std::vector<Token> ready;
  ready.reserve(kReadinessCapacity);
  while (running_) {
    // No timeout unless reading is paused: an idle watcher sleeps in the kernel.
    const int timeout_ms =
        earliest_timeout_ms(read_backoff_.wait_timeout_ms(), read_gathering_.wait_timeout_ms());
    if (auto waited = poller_.wait(ready, kReadinessCapacity, timeout_ms); !waited) {
      if (waited.error().code() != EINTR) broken_invariant("poll failed: " + waited.error().display());
      ready.clear();
    }
    for (Token token : ready) {
      if (token == kFanotifyToken) {
        handle_records();
      } else if (token == kWakerToken) {
        handle_messages();
      } else {
        broken_invariant("unexpected readiness token " + std::to_string(token));
      }
      if (!running_) return;
    }
    // Both pauses stop the poller reporting the group; it reports again once neither holds.
    const bool backoff_over = read_backoff_.resume_if_due(poller_, group_.fd(), kFanotifyToken);
    const bool gathering_over = read_gathering_.resume_if_due(poller_, group_.fd(), kFanotifyToken);
    if (backoff_over || gathering_over) {
      if (read_backoff_.paused() || read_gathering_.paused()) {
        // The pause that ended gave the group back to the poller while the other still holds.
        (void)poller_.set_readable_interest(group_.fd(), kFanotifyToken, false);
      } else {
        handle_records();
      }
    }
  }
}

void EventLoop::handle_messages() {
  // Before draining: a wake made while draining then shows up as a new readiness event.
  waker_->reset();
  while (auto message = receiver_.try_recv()) {
    if (std::holds_alternative<Shutdown>(*message)) {
      // Later messages are dropped with the loop; closing the group removes every mark.
      running_ = false;
      return;
    }
    if (auto* add = std::get_if<AddRoot>(&*message)) {
      (void)add->reply.send(add_root(add->path, add->mode));
    } else if (auto* remove = std::get_if<RemoveRoot>(&*message)) {
      (void)remove->reply.send(remove_root(remove->path));
    }
  }
}

Expected<void, Error> EventLoop::add_root(const fs::path& path, RecursiveMode mode) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return unexpected(Error::io(IoError::from_errno(error.value())).add_path(path));
  const bool is_directory = fs::is_directory(status);
  // A file's events are named from its directory.
  const fs::path anchor_path = is_directory ? path : path.parent_path();
  auto directory = open_directory(anchor_path);
  if (!directory) return unexpected(Error::io(directory.error()).add_path(path));
  auto key = key_of_descriptor(directory->get());
  if (!key) return unexpected(cannot_serve(path, key.error()));
  const std::uint64_t fsid = key->fsid;
  // Hazard: the new root may lie in or below a directory whose records the kernel drops.
  if (std::optional<IoError> kept = translator_.remove_ignore_marks()) {
    return unexpected(Error::io(*kept).add_path(path));
  }
  if (auto held = marks_.hold(fsid, anchor_path, std::move(*directory)); !held) {
    return unexpected(cannot_serve(path, held.error()));
  }
  if (std::optional<Root> replaced = roots_.remove(path)) {
    marks_.release(replaced->fsid_of_anchor());
    if (!roots_.anchors(replaced->anchor) && replaced->anchor != *key) cache_.drop_anchor(replaced->anchor);
  }
  cache_.anchor(*key, anchor_path);
  roots_.add(Root{path, is_recursive(mode), is_directory, std::move(*key)});
  VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget, "watching through fanotify: " + path.string());
  return {};
}

Expected<void, Error> EventLoop::remove_root(const fs::path& path) {
  std::optional<Root> removed = roots_.remove(path);
  if (!removed) return unexpected(Error::watch_not_found().add_path(path));
  if (!roots_.anchors(removed->anchor)) cache_.drop_anchor(removed->anchor);
  cache_.invalidate_verdicts();
  marks_.release(removed->fsid_of_anchor());
  return {};
}

void EventLoop::handle_records() {
  // One read per readiness: the poller reports the group again while records remain, and a
  // read until "empty" would cost a failing system call for every burst of records, which on a
  // busy filesystem is most of them.
  if (read_gathering_.paused()) return;
  const bool read = read_batch();
  if (read_through_listings_) {
    // This batch held the last records queued before the listings: their creations are
    // reported once by now.
    translator_.forget_listed();
    listed_at_.reset();
    read_through_listings_ = false;
  }
  if (!read) return;
  if (!read_backoff_.paused() && !last_read_was_large_) {
    read_gathering_.pause(poller_, group_.fd(), kFanotifyToken);
  }
}

bool EventLoop::read_batch() {
  parsed_.records.clear();
  batch_after_ = drained_at_;
  if (!read_records()) return false;
  // Lookahead reads left for this batch. A directory removed (or renamed) after the records
  // that name it were read cannot be opened any more, and its own record, which says where it
  // was, is queued behind them, or about to be: a few more reads bring it.
  int lookahead = kMaxLookaheadReads;
  bool waited = false;
  translator_.prepare(parsed_.records);
  for (std::size_t next = 0; next < parsed_.records.size(); ++next) {
    using Outcome = RecordTranslator::Outcome;
    const bool settle = lookahead == 0;
    if (translator_.translate(parsed_.records[next], events_, removed_roots_, settle) ==
        Outcome::DirectoryGone) {
      // Nothing was changed: the same record is translated again with what comes next.
      lookahead = read_ahead_for_gone_directory(waited) ? lookahead - 1 : 0;
      translator_.prepare(parsed_.records, next);
      --next;
      continue;
    }
    for (ostrel_types::Event& event : events_) deliver(std::move(event));
    events_.clear();
    if (!translator_.moved_in().empty()) report_moved_in();
    for (const Root& root : removed_roots_) marks_.release(root.fsid_of_anchor());
    removed_roots_.clear();
  }
  cache_.clear_hints();
  return true;
}

bool EventLoop::read_ahead_for_gone_directory(bool& waited) {
  if (read_records()) return true;
  // Hazard: rmdir takes a directory away before the kernel queues the record of its removal,
  // and this thread can look in between: the directory cannot be opened, and the record that
  // says where it was is not queued yet. Settled at once, its last records were dropped (an
  // `rm -rf` of a watched tree lost a directory's removals about one run in ten). The record is
  // a moment away; a removal that the ignore marks drop never comes, so the wait is bounded
  // (no longer than the default batch window) and made once per batch.
  if (waited || read_backoff_.paused()) return false;
  waited = true;
  pollfd group{group_.fd(), POLLIN, 0};
  const int timeout = static_cast<int>(kGoneDirectoryWait.count());
  if (inotify::sys::retry_on_interrupt([&] { return ::poll(&group, 1, timeout); }) <= 0) {
    return false;
  }
  return read_records();
}

void EventLoop::note_drained(std::chrono::system_clock::time_point read_started) {
  drained_at_ = read_started;
  if (listed_at_ && read_started > *listed_at_) read_through_listings_ = true;
}

void EventLoop::report_moved_in() {
  for (const RecordTranslator::MovedIn& moved : translator_.moved_in()) {
    const std::optional<int> mount_fd = marks_.directory_of(moved.directory.fsid);
    if (!mount_fd) continue;
    auto directory = open_directory_by_handle(*mount_fd, moved.directory);
    if (!directory) continue;  // gone since: its removal is queued
    listed_names_.clear();
    if (auto listed = report_born_since(directory->get(), moved.path, batch_after_, roots_,
                                        listing_, events_, listed_names_);
        !listed) {
      deliver(unexpected(Error::io(listed.error()).add_path(moved.path)));
    }
    for (const std::string& name : listed_names_) translator_.listed_as_created(moved.directory, name);
    for (ostrel_types::Event& event : events_) deliver(std::move(event));
    events_.clear();
  }
  translator_.moved_in().clear();
  listing_.release_large_buffer();
  listed_at_ = std::chrono::system_clock::now();
  read_through_listings_ = false;
}

bool EventLoop::read_records() {
  if (read_backoff_.paused()) return false;
  const auto started = std::chrono::system_clock::now();
  auto read = group_.read(read_buffer_.get(), kReadBufferSize);
  if (!read) {
    if (read.error().code() == EAGAIN) {
      note_drained(started);
      return false;  // the queue is empty
    }
    // Hazard: the group stays readable after any other failure, so reading again at once would
    // fail the same way at full speed. The pause stops the poller reporting it for a while.
    deliver(unexpected(Error::io(read.error())));
    read_backoff_.pause(poller_, group_.fd(), kFanotifyToken);
    return false;
  }
  if (*read == 0) return false;
  last_read_was_large_ = *read > kReadBufferSize / 2;
  // Far less than a full buffer: everything queued when the read began was in it.
  if (!last_read_was_large_) note_drained(started);
  parsed_.skipped = 0;
  // Appended: the records copy what they need, so the buffer is free for the next read.
  parse_records_into(read_buffer_.get(), *read, parsed_);
  if (parsed_.skipped > 0) {
    VARNEL_LOG_TEXT(varnel_log::Level::Trace, kLogTarget,
                    "malformed fanotify records skipped: " + std::to_string(parsed_.skipped));
  }
  return true;
}

}  // namespace ostrel::fanotify
