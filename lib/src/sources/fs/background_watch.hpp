#pragma once
// A backend's `watch` on a thread of its own. Adding a large tree blocks for seconds (the inotify
// walk, the poll watcher's first snapshot); made on a runtime thread, that call could be neither
// cancelled nor left behind, so a stop waited for the whole walk. Here the filesystem source waits
// for the outcome in a cancellable wait and can give up on it: interrupting the backend ends the
// walk at its next directory, and the thread, which holds its own reference to the backend,
// destroys the backend if it is the last to let go.
#include <filesystem>
#include <memory>

#include "ostrel/error.hpp"
#include "ostrel/watcher.hpp"
#include "varnel_rt/oneshot.hpp"
#include "varnel_util/expected.hpp"

namespace varnel::sources::fs {

using WatchOutcome = varnel_util::Expected<void, ostrel::Error>;

// Starts `backend->watch(path, Recursive)` on a detached thread; its outcome arrives on the
// returned receiver. When no thread can be started the watch is made here, on the caller's thread.
varnel_rt::OneshotReceiver<WatchOutcome> watch_in_background(
    std::shared_ptr<ostrel::Watcher> backend, std::filesystem::path path);

}  // namespace varnel::sources::fs
