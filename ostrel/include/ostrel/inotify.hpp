#pragma once
// The native Linux backend: one inotify instance and one thread ("ostrel inotify loop") that
// reads kernel notifications, turns them into events for the handler, keeps the kernel watches
// of recursively watched trees in step as directories appear, move and vanish, and serves the
// watch, unwatch and configure requests that callers send it.
//
//   auto watcher = ostrel::INotifyWatcher::create(std::move(handler), ostrel::Config());
//   if (!watcher) return watcher.error();
//   (*watcher)->watch("/srv/data", ostrel::RecursiveMode::Recursive);
//
// The handler is called on the loop thread only, one result at a time. The watcher's operations
// called from the handler itself (on that thread) return a Generic error instead of waiting for
// the thread they run on. Destroying the watcher asks the loop to remove every kernel watch and
// end, and stops a walk in progress at its next directory; it does not wait for the thread,
// which drops the handler when it ends. A `watch` waiting for that walk then returns at once,
// with what was watched so far, or with a Generic error when the loop ended first.
//
// One directory reached under several paths (a symbolic link inside the tree, two roots naming
// it) has one kernel watch, kept while any of those paths is watched; its events are reported
// under one of them, a path without a symbolic link where there is one. A recursive watch skips
// the directories below it that cannot be watched or listed, and gives their errors to the
// handler; only the kernel's watch limit (MaxFilesWatch) ends it early. The reads of the
// watcher's own walks are not reported. A directory created below a recursive watch may be
// filled before its own watch is added: what its listing finds is reported as created, once
// each; a directory moved in gives only its move.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "ostrel/config.hpp"
#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel {

// How many kernel watches the loop keeps track of: the watched paths (roots and the names
// below them) and the kernel descriptors they lead to (fewer when a directory has several).
struct INotifyWatchCounts {
  std::size_t watches = 0;
  std::size_t descriptors = 0;
  friend bool operator==(const INotifyWatchCounts&, const INotifyWatchCounts&) = default;
};
// INotifyWatchCounts { watches: 3, descriptors: 3 }
void render_debug(std::string& out, const INotifyWatchCounts& counts);

class INotifyWatcher final : public Watcher {
 public:
  // The configuration is not used: nothing applies to this backend. Fails with an Io error when
  // the inotify instance, the readiness poller or the waker cannot be created.
  static varnel_util::Expected<std::unique_ptr<INotifyWatcher>, Error> create(
      EventHandler event_handler, Config config = Config());

  ~INotifyWatcher() override;

  // A relative path is joined onto the current working directory at this call, for the kernel;
  // events and errors name the root as given, joined with what lies below it.
  // Paths are compared component by component: "w", "w/" and "w/." are one watch.
  varnel_util::Expected<void, Error> watch(const std::filesystem::path& path,
                                           RecursiveMode recursive_mode) override;
  varnel_util::Expected<void, Error> unwatch(const std::filesystem::path& path) override;
  // Always false: no option applies to this backend.
  varnel_util::Expected<bool, Error> configure(Config config) override;
  // A walk in progress stops at its next directory, as when the watcher is destroyed, and the
  // `watch` waiting for it returns; later walks stop at once.
  void interrupt() noexcept override;

  // The loop's bookkeeping sizes, for diagnostics and tests.
  varnel_util::Expected<INotifyWatchCounts, Error> watch_counts();

  struct Handle;  // the sending side of the loop's channel and the waker

 private:
  explicit INotifyWatcher(std::shared_ptr<Handle> handle);
  std::shared_ptr<Handle> handle_;
};

}  // namespace ostrel
