#pragma once
// A Linux backend on one fanotify group: each root's whole filesystem is marked once, so a
// recursive watch is ready as soon as the mark is placed, needs no walk and no kernel object per
// directory, and sees what is made inside a new directory at once. Records outside every root
// are dropped after a lookup. Needs CAP_SYS_ADMIN (the filesystem mark) and
// CAP_DAC_READ_SEARCH (opening directory handles to name them).
//
//   auto watcher = ostrel::FanotifyWatcher::create(std::move(handler));
//   if (!watcher) return watcher.error();
//   (*watcher)->watch("/srv/data", ostrel::RecursiveMode::Recursive);
//
// Reports the kinds, paths and order the inotify watcher reports for the same changes, with
// these differences: what one process does to one object in a row may reach the handler as one
// kernel record, reported in a fixed order (create, write, metadata, read, close, remove); a
// directory's own read or metadata change is reported once, not once per watch; a rename is one
// record, so its From, To and Both share a tracker the watcher counts out itself; an unmounted
// filesystem gives no record. The handler is called on the loop thread only, one result at a
// time; watch and unwatch called from the handler return a Generic error.
#include <filesystem>
#include <memory>

#include "ostrel/config.hpp"
#include "ostrel/error.hpp"
#include "ostrel/event_handler.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel {

class FanotifyWatcher final : public Watcher {
 public:
  // The configuration is not used. Fails with an Io error when the fanotify group cannot be
  // made (EPERM without the privilege, EINVAL on a kernel without the reporting flags), or the
  // readiness poller or the waker cannot.
  static varnel_util::Expected<std::unique_ptr<FanotifyWatcher>, Error> create(
      EventHandler event_handler, Config config = Config());

  ~FanotifyWatcher() override;

  // A relative path is joined onto the current working directory at this call; events and
  // errors name the root as given, joined with what lies below it. A filesystem that fanotify
  // cannot mark is an Io error naming the path (see cannot_serve_root).
  varnel_util::Expected<void, Error> watch(const std::filesystem::path& path,
                                           RecursiveMode recursive_mode) override;
  varnel_util::Expected<void, Error> unwatch(const std::filesystem::path& path) override;

  struct Handle;

 private:
  explicit FanotifyWatcher(std::shared_ptr<Handle> handle);
  std::shared_ptr<Handle> handle_;
};

// Whether an error of FanotifyWatcher::create or watch means that fanotify cannot serve the
// path here (no privilege, a kernel too old, a filesystem without an id or without handles,
// a btrfs subvolume), where another backend may.
bool fanotify_cannot_serve(const Error& error);

}  // namespace ostrel
