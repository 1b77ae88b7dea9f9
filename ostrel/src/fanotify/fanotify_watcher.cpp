#include "ostrel/fanotify.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/root_spellings.hpp"
#include "fanotify/event_loop.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace ostrel {

namespace fs = std::filesystem;

using fanotify::EventLoop;
using fanotify::LoopMessage;
using varnel_util::Expected;
using varnel_util::unexpected;

struct FanotifyWatcher::Handle {
  Sender<LoopMessage> channel;
  std::shared_ptr<fanotify::Waker> waker;
  std::thread::id loop_thread;
  // The loop works on absolute, lexically normal roots; its results name them as given.
  std::shared_ptr<core::RootSpellings> spellings;

  // Hazard: a request made from the event handler runs on the loop thread and would wait for
  // a reply that only this thread can give.
  Expected<void, Error> request(std::string_view operation, LoopMessage message,
                                const Receiver<Expected<void, Error>>& reply) const {
    if (std::this_thread::get_id() == loop_thread) {
      return unexpected(Error::generic(std::string(operation) +
                                       " cannot be called from the fanotify watcher's own event "
                                       "handler: the handler runs on the watcher's loop thread, "
                                       "which would wait for itself"));
    }
    if (auto sent = channel.send(std::move(message)); !sent) return unexpected(Error(sent.error()));
    if (auto woken = waker->wake(); !woken) return unexpected(Error::io(woken.error()));
    auto received = reply.recv();
    if (!received) return unexpected(Error(received.error()));
    return std::move(*received);
  }
};

namespace {

// Absolute and lexically normal, without a trailing separator: the form roots are compared in.
Expected<fs::path, Error> root_form(const fs::path& path) {
  fs::path absolute = path;
  if (!path.is_absolute()) {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    if (error) return unexpected(Error::io(varnel_util::IoError::from_errno(error.value())));
    absolute = cwd / path;
  }
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace

bool fanotify_cannot_serve(const Error& error) {
  const auto* io = error.kind.get_if<ErrorKind::Io>();
  if (!io) return false;
  switch (io->error.code()) {
    case EPERM:       // no CAP_SYS_ADMIN or CAP_DAC_READ_SEARCH
    case EACCES:
    case EINVAL:      // a kernel without one of the reporting flags or FAN_RENAME
    case ENOSYS:      // no fanotify at all
    case ENODEV:      // a filesystem that reports no id (FUSE)
    case EOPNOTSUPP:  // handles cannot be encoded (/proc, some network filesystems)
    case EXDEV:       // a btrfs subvolume, on older kernels
    case ESTALE:
      return true;
    default:
      return false;
  }
}

Expected<std::unique_ptr<FanotifyWatcher>, Error> FanotifyWatcher::create(EventHandler event_handler,
                                                                          Config config) {
  (void)config;  // nothing applies to this backend
  auto group = fanotify::FanotifyFd::create();
  if (!group) return unexpected(Error::io(group.error()));
  auto spellings = std::make_shared<core::RootSpellings>();
  auto loop = EventLoop::create(std::move(*group),
                                core::RootSpellings::restoring(spellings, std::move(event_handler)));
  if (!loop) return unexpected(std::move(loop).error());
  auto handle =
      std::make_shared<Handle>(Handle{(*loop)->sender(), (*loop)->waker(), {}, std::move(spellings)});
  auto started = EventLoop::run(std::move(*loop));
  if (!started) return unexpected(Error::io(started.error()));
  handle->loop_thread = *started;
  return std::unique_ptr<FanotifyWatcher>(new FanotifyWatcher(std::move(handle)));
}

FanotifyWatcher::FanotifyWatcher(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

FanotifyWatcher::~FanotifyWatcher() {
  // Does not wait: the loop closes the group, which removes every mark, and ends on its thread.
  if (!handle_->channel.send(fanotify::Shutdown{})) varnel_util::broken_invariant("fanotify loop is gone");
  if (!handle_->waker->wake()) varnel_util::broken_invariant("fanotify loop cannot be woken");
}

Expected<void, Error> FanotifyWatcher::watch(const fs::path& path, RecursiveMode recursive_mode) {
  if (auto refused = refuse_nul_byte(path); !refused) return refused;
  auto root = root_form(path);
  if (!root) return unexpected(std::move(root).error());
  auto previous = handle_->spellings->add(*root, path);
  auto [reply_tx, reply_rx] = unbounded<Expected<void, Error>>();
  auto added = handle_->request("watch", fanotify::AddRoot{*root, recursive_mode, std::move(reply_tx)},
                                reply_rx);
  if (!added) {
    handle_->spellings->restore(added.error());
    handle_->spellings->put_back(*root, std::move(previous));
  }
  return added;
}

Expected<void, Error> FanotifyWatcher::unwatch(const fs::path& path) {
  auto root = root_form(path);
  if (!root) return unexpected(std::move(root).error());
  auto [reply_tx, reply_rx] = unbounded<Expected<void, Error>>();
  auto removed =
      handle_->request("unwatch", fanotify::RemoveRoot{*root, std::move(reply_tx)}, reply_rx);
  if (!removed) {
    handle_->spellings->restore(removed.error());
  } else {
    handle_->spellings->remove(*root);
  }
  return removed;
}

}  // namespace ostrel
