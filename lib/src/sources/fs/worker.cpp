// The filesystem source: keeps a backend watcher in step with the configured paths and watcher
// kind, one pass per configuration change.
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostrel/watcher.hpp"
#include "sources/fs/background_watch.hpp"
#include "sources/fs/backend.hpp"
#include "sources/fs/backend_errors.hpp"
#include "sources/fs/fs_event_handler.hpp"
#include "sources/fs/event_relay.hpp"
#include "sources/fs/watch_changes.hpp"
#include "sources/log_targets.hpp"
#include "sources/queue_sends.hpp"
#include "sources/workers.hpp"
#include "varnel_log/log.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/task_set.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace varnel::sources {
namespace {

// The backend watcher and what it has accepted. The set lists exactly the paths whose add
// succeeded on the current watcher and whose removal has not; it is empty without a watcher.
struct WatchState {
  Watcher kind = Watcher::native();
  // Shared with an add still running on its own thread (background_watch.hpp).
  std::shared_ptr<ostrel::Watcher> backend;
  std::unordered_set<WatchedPath> watched;

  WatchState() = default;
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;
  // Also when the worker is cancelled in the middle of an add: the walk must not go on.
  ~WatchState() { drop_backend(); }

  void drop_backend() {
    // An add still running holds the backend too: interrupted, its walk ends at the next
    // directory and its thread lets the backend go, instead of walking a large tree to its end.
    if (backend) backend->interrupt();
    backend.reset();  // ends every watch and the backend's thread once nothing else holds it
    watched.clear();
  }
};

// The backend's outcome of one add, or nothing when the add was given up because a
// configuration change made it pointless: the path was dropped, or the watcher kind changed (the
// next pass rebuilds the watcher and adds everything again anyway).
using AddOutcome = std::optional<fs::WatchOutcome>;

// Waits for the add of `path`, made on a thread of its own, while watching the configuration.
// Sets `changed` when a change arrived meanwhile, so the worker makes another pass at once.
varnel_rt::Task<AddOutcome> add_path(const std::shared_ptr<ostrel::Watcher>& backend,
                                     const Watcher& kind, const WatchedPath& path,
                                     const Config& config, ConfigWatched& subscription,
                                     bool& changed) {
  auto outcome = fs::watch_in_background(backend, path.path());
  for (;;) {
    auto first = co_await varnel_rt::race(outcome.recv(), subscription.next());
    if (first.index() == 0) {
      std::optional<fs::WatchOutcome>& received = std::get<0>(first);
      if (received) co_return std::move(*received);
      // The thread ended without an outcome: its watch threw.
      co_return fs::WatchOutcome(varnel_util::unexpected(
          ostrel::Error::generic("the watch ended without an outcome")));
    }
    changed = true;
    const std::vector<WatchedPath> configured = config.pathset.get();
    if (std::find(configured.begin(), configured.end(), path) == configured.end() ||
        config.file_watcher.get() != kind) {
      co_return std::nullopt;
    }
  }
}

// Reports each error of a failed add or remove, waiting for room in the error queue.
varnel_rt::Task<SendOutcome> report_path_errors(const ErrorSender& errors,
                                                std::vector<RuntimeError> path_errors) {
  for (RuntimeError& error : path_errors) {
    auto reported = co_await report_error(errors, std::move(error));
    if (!reported) co_return reported;
  }
  co_return SendOutcome();
}

// Removals first, then additions; a failure leaves the path where it was, so the next
// configuration change tries it again.
// An add that a configuration change made pointless is given up together with the watcher, which cannot be told to stop one walk only: `changed` is then set
// and the next pass builds a new watcher for what is configured.
varnel_rt::Task<SendOutcome> apply_changes(WatchState& state, fs::WatchChanges changes,
                                           const ErrorSender& errors, const Config& config,
                                           ConfigWatched& subscription, bool& changed) {
  for (WatchedPath& path : changes.to_drop) {
    VARNEL_LOG(Trace, kFsLogTarget, "removing path from the watcher", varnel_log::debug("path", path));
    auto removed = state.backend->unwatch(path.path());
    if (removed) {
      state.watched.erase(path);
      continue;
    }
    VARNEL_LOG(Error, kFsLogTarget, "ostrel unwatch() error", varnel_log::debug("err", removed.error()));
    auto path_errors = fs::ostrel_multi_path_errors(state.kind, path, std::move(removed).error(), true);
    auto reported = co_await report_path_errors(errors, std::move(path_errors));
    if (!reported) co_return reported;
  }
  for (WatchedPath& path : changes.to_watch) {
    VARNEL_LOG(Trace, kFsLogTarget, "adding path to the watcher", varnel_log::debug("path", path));
    AddOutcome outcome =
        co_await add_path(state.backend, state.kind, path, config, subscription, changed);
    if (!outcome) {
      VARNEL_LOG(Debug, kFsLogTarget, "dropping watcher: the configuration no longer asks for the add",
                 varnel_log::debug("path", path));
      state.drop_backend();
      co_return SendOutcome();
    }
    fs::WatchOutcome& added = *outcome;
    if (added) {
      // Events under the path flow before this (the walk reports while it goes); only now is
      // the add done, and a change that drops the path an ordinary removal.
      VARNEL_LOG(Trace, kFsLogTarget, "path added to the watcher", varnel_log::debug("path", path));
      state.watched.insert(std::move(path));
      continue;
    }
    VARNEL_LOG(Error, kFsLogTarget, "ostrel watch() error", varnel_log::debug("err", added.error()));
    auto path_errors = fs::ostrel_multi_path_errors(state.kind, path, std::move(added).error(), false);
    auto reported = co_await report_path_errors(errors, std::move(path_errors));
    if (!reported) co_return reported;
  }
  co_return SendOutcome();
}

// The worker itself. File-local, as WatchState is: its coroutine frame holds one, and
// the frame of a coroutine with external linkage must hold no file-local type (gcc's
// -Wsubobject-linkage, which fires once this source is compiled in a unity build).
varnel_rt::Task<SourceResult> run_fs_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                            EventSender events) {
  VARNEL_LOG(Debug, kFsLogTarget, "launching filesystem worker");
  WatchState state;
  ConfigWatched subscription = config->watch();
  // One relay for every backend watcher of this worker, so events keep their order across a
  // change of watcher. Its task ends with the worker (the set aborts it when destroyed).
  auto relay = std::make_shared<fs::EventRelay>(std::move(events));
  varnel_rt::TaskSet<void> relay_task;
  relay_task.spawn(fs::EventRelay::hand_over(relay));

  // A change that arrived while the previous pass was adding a path was taken by that pass's
  // wait; the pass that applies it starts at once.
  bool changed = false;
  for (;;) {
    if (!std::exchange(changed, false)) co_await subscription.next();
    VARNEL_LOG(Trace, kFsLogTarget, "filesystem worker got a config change");

    if (config->pathset.get().empty()) {
      if (state.watched.empty()) {
        VARNEL_LOG(Trace, kFsLogTarget, "no watched paths, no watcher needed");
      } else {
        VARNEL_LOG(Trace, kFsLogTarget, "no more watched paths, dropping watcher");
      }
      state.drop_backend();
      continue;
    }

    const Watcher configured_kind = config->file_watcher.get();
    if (!state.backend || configured_kind != state.kind) {
      VARNEL_LOG(Debug, kFsLogTarget, "creating new watcher", varnel_log::debug("kind", configured_kind));
      state.kind = configured_kind;
      auto created = fs::create_backend_watcher(
          state.kind, fs::FsEventHandler(state.kind, errors, relay));
      if (!created) co_return varnel_util::unexpected(std::move(created).error());
      // The previous watcher, if any, is destroyed here; every path goes to the new one.
      state.backend = std::move(*created);
      state.watched.clear();
    }

    // Read again: a change made since the first read is applied in this same pass.
    fs::WatchChanges changes = fs::plan_watch_changes(state.watched, config->pathset.get());
    if (!state.backend) varnel_util::broken_invariant("BUG: watcher should exist at this point");
    VARNEL_LOG(Debug, kFsLogTarget, "applying changes to the watcher",
               varnel_log::debug("to_watch", changes.to_watch),
               varnel_log::debug("to_drop", changes.to_drop));
    auto applied =
        co_await apply_changes(state, std::move(changes), errors, *config, subscription, changed);
    if (!applied) co_return applied;
  }
}

}  // namespace

// Lazy like every task: nothing of the worker runs before the returned task is first resumed.
varnel_rt::Task<SourceResult> fs_worker(std::shared_ptr<Config> config, ErrorSender errors,
                                        EventSender events) {
  return run_fs_worker(std::move(config), std::move(errors), std::move(events));
}

}  // namespace varnel::sources
