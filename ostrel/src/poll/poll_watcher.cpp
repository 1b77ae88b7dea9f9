/*
 * Connects a watcher handle to a detached polling thread through shared ownership of the watch
 * map, the data builder and the stop flag. Watching and unwatching change the map under its lock,
 * and the thread rescans whatever the map holds on each pass. Destruction sets the flag and then
 * closes the channel, which ends the thread's wait.
 */
#include <system_error>

#include "ostrel/poll.hpp"
#include "poll/poll_loop.hpp"
#include "poll/shared_state.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace ostrel {

using varnel_util::Expected;
using varnel_util::unexpected;

Expected<std::unique_ptr<PollWatcher>, Error> PollWatcher::create(EventHandler handler,
                                                                  Config config) {
  return with_opt(std::move(handler), config, std::nullopt);
}

Expected<std::unique_ptr<PollWatcher>, Error> PollWatcher::with_opt(
    EventHandler handler, Config config, std::optional<ScanEventHandler> scan_handler) {
  auto builder = std::make_shared<poll::SharedBuilder>(std::move(handler), std::move(scan_handler),
                                                       config.compare_contents());
  return start(std::move(builder), config.poll_interval());
}

Expected<std::unique_ptr<PollWatcher>, Error> PollWatcher::start(
    std::shared_ptr<poll::SharedBuilder> data_builder,
    std::optional<std::chrono::nanoseconds> delay) {
  // Starting the thread inside the constructor can throw; the catch turns that into an ordinary
  // error result, so callers get no exception for a refused thread.
  try {
    return std::unique_ptr<PollWatcher>(new PollWatcher(std::move(data_builder), delay));
  } catch (const std::system_error& error) {
    // The only failure: the operating system refused a new thread (EAGAIN and the like).
    return unexpected(Error::io(varnel_util::IoError::from_errno(error.code().value())));
  }
}

PollWatcher::PollWatcher(std::shared_ptr<poll::SharedBuilder> data_builder,
                         std::optional<std::chrono::nanoseconds> delay)
    : watches_(std::make_shared<poll::SharedWatches>()),
      data_builder_(std::move(data_builder)),
      want_to_stop_(std::make_shared<std::atomic<bool>>(false)),
      delay_(delay) {
  // The handle keeps the sender and the thread gets the receiver, so dropping the sender is what
  // wakes a waiting thread. The thread holds its own shared pointers because it is detached and
  // may still be in a pass after the handle is gone.
  auto [sender, receiver] = unbounded<varnel_util::Unit>();
  message_channel_.emplace(std::move(sender));
  poll::start_poll_loop(poll::PollLoop{watches_, data_builder_, want_to_stop_, delay_,
                                       std::move(receiver)});
}

PollWatcher::~PollWatcher() {
  // Relaxed is enough: closing the channel below goes through the channel's mutex, which
  // orders this store before the thread's wake-up and its next look at the flag.
  want_to_stop_->store(true, std::memory_order_relaxed);
  message_channel_.reset();
}

Expected<void, Error> PollWatcher::watch(const std::filesystem::path& path,
                                         RecursiveMode recursive_mode) {
  if (auto refused = refuse_nul_byte(path); !refused) return refused;
  auto watches = watches_->lock();
  if (!watches) return {};
  auto builder = data_builder_->lock();
  if (!builder) return {};
  (*builder)->begin_pass();
  // When no data comes back, the map stays as it was, including an earlier watch of the same root,
  // and the call still succeeds. Otherwise a repeated watch replaces the old snapshot and
  // recursion mode.
  if (auto data = (*builder)->build_watch_data(path, is_recursive(recursive_mode))) {
    (*watches)->insert_or_assign(path, std::move(*data));
  }
  return {};
}

Expected<void, Error> PollWatcher::unwatch(const std::filesystem::path& path) {
  // A pass holds this lock from start to end, so the call waits for a running pass, and no later
  // pass visits the erased root.
  auto watches = watches_->lock();
  if (!watches) varnel_util::broken_invariant("poll watcher: watches lock poisoned");
  if ((*watches)->erase(path) == 0) return unexpected(Error::watch_not_found());
  return {};
}

}  // namespace ostrel
