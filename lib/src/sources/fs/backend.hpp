#pragma once
// Building the backend watcher for a watcher kind.
#include <memory>

#include "ostrel/event_handler.hpp"
#include "ostrel/watcher.hpp"
#include "varnel/error.hpp"
#include "varnel/watched_path.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources::fs {

// Native: the inotify watcher with the default backend configuration. Poll(interval): the poll
// watcher with that scan interval and the kind's content comparison. Fanotify: the fanotify
// watcher. Automatic: fanotify per root where it can serve it, inotify otherwise. A failure is
// CriticalError::FsWatcherInit with the kind.
varnel_util::Expected<std::unique_ptr<ostrel::Watcher>, CriticalError> create_backend_watcher(
    const Watcher& kind, ostrel::EventHandler handler);

}  // namespace varnel::sources::fs
