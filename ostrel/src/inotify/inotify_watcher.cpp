#include "ostrel/inotify.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/root_spellings.hpp"
#include "inotify/event_loop.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace ostrel {

using inotify::EventLoop;
using inotify::EventLoopMsg;
using inotify::Waker;
using varnel_util::Expected;
using varnel_util::unexpected;

struct INotifyWatcher::Handle {
  Sender<EventLoopMsg> channel;
  std::shared_ptr<Waker> waker;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread::id loop_thread;
  // The loop works on roots joined onto the working directory; its results name them as given.
  std::shared_ptr<core::RootSpellings> spellings;

  // A request made on the loop thread itself (from the event handler) would wait for a reply
  // that only this thread can give.
  std::optional<Error> refuse_on_loop_thread(std::string_view operation) const {
    if (std::this_thread::get_id() != loop_thread) return std::nullopt;
    return Error::generic(std::string(operation) +
                          " cannot be called from the inotify watcher's own event handler: the "
                          "handler runs on the watcher's loop thread, which would wait for itself");
  }

  // watch and unwatch rely on a live loop: it only ends after the destructor's Shutdown. A
  // request that meets the end of the loop (the watcher was destroyed while the request was
  // made or served) gets an error instead.
  template <class Reply>
  Reply request_or_abort(EventLoopMsg message, const Receiver<Reply>& reply) const {
    if (!channel.send(std::move(message))) {
      if (stopping()) return unexpected(shutting_down());
      varnel_util::broken_invariant("inotify loop is gone");
    }
    if (!waker->wake()) varnel_util::broken_invariant("inotify loop cannot be woken");
    auto received = reply.recv();
    if (!received) {
      if (stopping()) return unexpected(shutting_down());
      varnel_util::broken_invariant("inotify loop dropped a request");
    }
    return std::move(*received);
  }
  bool stopping() const { return stop->load(std::memory_order_relaxed); }
  static Error shutting_down() { return Error::generic("the inotify watcher is shutting down"); }

  // Requests whose failures are reported as errors.
  template <class Reply>
  Expected<Reply, Error> request(EventLoopMsg message, const Receiver<Reply>& reply) const {
    if (auto sent = channel.send(std::move(message)); !sent) return unexpected(Error(sent.error()));
    if (auto woken = waker->wake(); !woken) return unexpected(Error::io(woken.error()));
    auto received = reply.recv();
    if (!received) return unexpected(Error(received.error()));
    return std::move(*received);
  }
};

namespace {

// A relative path is joined onto the working directory; nothing else is normalised: the kernel
// resolves the path as given, and a ".." after a symbolic link leads where the link leads,
// which folding the text would get wrong. The loop keys its roots by their components
// (WatchTable), which folds nothing either.
Expected<std::filesystem::path, Error> absolute_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return unexpected(Error::io(varnel_util::IoError::from_errno(error.value())));
  return cwd / path;
}

}  // namespace

void render_debug(std::string& out, const INotifyWatchCounts& counts) {
  varnel_text::RecordWriter(out, "INotifyWatchCounts")
      .field("watches", counts.watches)
      .field("descriptors", counts.descriptors)
      .finish();
}

Expected<std::unique_ptr<INotifyWatcher>, Error> INotifyWatcher::create(
    EventHandler event_handler, Config config) {
  (void)config;  // nothing applies to this backend
  auto instance = inotify::INotifyFd::create();
  if (!instance) return unexpected(Error::io(instance.error()));
  auto spellings = std::make_shared<core::RootSpellings>();
  auto loop = EventLoop::create(std::move(*instance),
                                core::RootSpellings::restoring(spellings, std::move(event_handler)));
  if (!loop) return unexpected(std::move(loop).error());
  auto handle = std::make_shared<Handle>(
      Handle{(*loop)->sender(), (*loop)->waker(), (*loop)->stop_flag(), {}, std::move(spellings)});
  auto started = EventLoop::run(std::move(*loop));
  if (!started) return unexpected(Error::io(started.error()));
  handle->loop_thread = *started;
  return std::unique_ptr<INotifyWatcher>(new INotifyWatcher(std::move(handle)));
}

INotifyWatcher::INotifyWatcher(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

INotifyWatcher::~INotifyWatcher() {
  // Does not wait: the loop removes the kernel watches and ends on its own thread. A walk in
  // progress sees the flag at its next directory instead of finishing a large tree first.
  handle_->stop->store(true, std::memory_order_relaxed);
  if (!handle_->channel.send(inotify::Shutdown{})) varnel_util::broken_invariant("inotify loop is gone");
  if (!handle_->waker->wake()) varnel_util::broken_invariant("inotify loop cannot be woken");
}

void INotifyWatcher::interrupt() noexcept { handle_->stop->store(true, std::memory_order_relaxed); }

Expected<void, Error> INotifyWatcher::watch(const std::filesystem::path& path,
                                            RecursiveMode recursive_mode) {
  // A copy: the watcher may be destroyed on another thread while this waits for a long walk.
  std::shared_ptr<Handle> handle = handle_;
  if (auto refused = handle->refuse_on_loop_thread("watch")) return unexpected(std::move(*refused));
  if (auto refused = refuse_nul_byte(path); !refused) return refused;
  auto absolute = absolute_path(path);
  if (!absolute) return unexpected(std::move(absolute).error());
  // Recorded before the request: the walk of the new tree already reports its errors.
  auto previous = handle->spellings->add(*absolute, path);
  auto [reply_tx, reply_rx] = unbounded<Expected<void, Error>>();
  auto added = handle->request_or_abort(
      inotify::AddWatch{*absolute, recursive_mode, std::move(reply_tx)}, reply_rx);
  if (!added) {
    handle->spellings->restore(added.error());
    handle->spellings->put_back(*absolute, std::move(previous));
  }
  return added;
}

Expected<void, Error> INotifyWatcher::unwatch(const std::filesystem::path& path) {
  if (auto refused = handle_->refuse_on_loop_thread("unwatch")) return unexpected(std::move(*refused));
  auto absolute = absolute_path(path);
  if (!absolute) return unexpected(std::move(absolute).error());
  auto [reply_tx, reply_rx] = unbounded<Expected<void, Error>>();
  auto removed =
      handle_->request_or_abort(inotify::RemoveWatch{*absolute, std::move(reply_tx)}, reply_rx);
  if (!removed) {
    handle_->spellings->restore(removed.error());
  } else {
    handle_->spellings->remove(*absolute);
  }
  return removed;
}

Expected<bool, Error> INotifyWatcher::configure(Config config) {
  if (auto refused = handle_->refuse_on_loop_thread("configure")) return unexpected(std::move(*refused));
  auto [reply_tx, reply_rx] = bounded<Expected<bool, Error>>(1);
  auto reply = handle_->request(inotify::Configure{config, std::move(reply_tx)}, reply_rx);
  if (!reply) return unexpected(std::move(reply).error());
  return std::move(*reply);
}

Expected<INotifyWatchCounts, Error> INotifyWatcher::watch_counts() {
  if (auto refused = handle_->refuse_on_loop_thread("watch_counts")) {
    return unexpected(std::move(*refused));
  }
  auto [reply_tx, reply_rx] = unbounded<INotifyWatchCounts>();
  return handle_->request(inotify::CountWatches{std::move(reply_tx)}, reply_rx);
}

}  // namespace ostrel
