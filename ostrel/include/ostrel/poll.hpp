#pragma once
// The portable backend: keeps a snapshot of every watched tree and rescans all of them on a
// thread of its own at a fixed interval, reporting the differences as events.
//
//   auto watcher = ostrel::PollWatcher::create(std::move(handler),
//                                              ostrel::Config().with_poll_interval(2s));
//   (*watcher)->watch("/srv/data", ostrel::RecursiveMode::Recursive);
//
// Changes are seen at whole-second resolution of modification times (and, with content
// comparison, by content hash). Problems met while scanning, including those of a new watch's
// first snapshot, go to the event handler rather than to the caller: an Io error naming the
// path that could not be read (ELOOP, naming the link and the directory it leads back to, for
// a link that loops). Paths start with the root as given to watch.
//
// The handlers are called with the watcher's locks held, on the polling thread or on the thread
// that calls watch: they must not call back into the watcher.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "ostrel/channel.hpp"
#include "ostrel/config.hpp"
#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel {

namespace poll {
struct SharedWatches;
struct SharedBuilder;
struct PollWatcherAccess;
}  // namespace poll

class PollWatcher final : public Watcher {
 public:
  // with_opt without a scan handler.
  static varnel_util::Expected<std::unique_ptr<PollWatcher>, Error> create(EventHandler handler,
                                                                           Config config);
  // Takes the interval and content comparison from `config`, and starts the polling thread
  // "ostrel poll loop". The scan handler, if given, receives every entry of each new watch's
  // first snapshot. Fails only when the operating system refuses to start the thread.
  static varnel_util::Expected<std::unique_ptr<PollWatcher>, Error> with_opt(
      EventHandler handler, Config config, std::optional<ScanEventHandler> scan_handler);

  // Stops the polling thread as soon as a pass in progress has finished, without waiting for
  // it: the thread ends on its own and releases the handlers.
  ~PollWatcher() override;

  // Always succeeds: when the path cannot be read, the event handler receives the I/O error
  // with the path and nothing is watched. Watching a path again replaces its snapshot. Does
  // nothing once a handler call has ended by an exception (the state may be half-updated).
  varnel_util::Expected<void, Error> watch(const std::filesystem::path& path,
                                           RecursiveMode recursive_mode) override;
  // WatchNotFound (without a path) when the path, compared component by component, is not
  // watched. No events are emitted for the paths it covered. Aborts the process once a handler
  // call has ended by an exception: the watch table can no longer be trusted.
  varnel_util::Expected<void, Error> unwatch(const std::filesystem::path& path) override;

 private:
  friend struct poll::PollWatcherAccess;
  PollWatcher(std::shared_ptr<poll::SharedBuilder> data_builder,
              std::optional<std::chrono::nanoseconds> delay);
  static varnel_util::Expected<std::unique_ptr<PollWatcher>, Error> start(
      std::shared_ptr<poll::SharedBuilder> data_builder,
      std::optional<std::chrono::nanoseconds> delay);

  std::shared_ptr<poll::SharedWatches> watches_;
  std::shared_ptr<poll::SharedBuilder> data_builder_;
  std::shared_ptr<std::atomic<bool>> want_to_stop_;
  // Nothing is ever sent: dropping it is what wakes the polling thread early.
  std::optional<Sender<varnel_util::Unit>> message_channel_;
  std::optional<std::chrono::nanoseconds> delay_;
};

}  // namespace ostrel
