#include "orchestrator/main_task.hpp"

#include <string_view>

#include "sources/workers.hpp"
#include "action/worker.hpp"
#include "orchestrator/error_hook_task.hpp"
#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/task_set.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

// A task's success is replaced by its fixed name, so the main task can tell them apart.
using NamedResult = varnel_util::Expected<std::string_view, CriticalError>;

varnel_rt::Task<NamedResult> named(std::string_view name, varnel_rt::Task<MainResult> task) {
  MainResult result = co_await std::move(task);
  if (!result) co_return varnel_util::unexpected(std::move(result).error());
  co_return NamedResult(name);
}

}  // namespace

std::optional<CriticalError> check_queue_capacity(std::string_view setting, std::size_t capacity) {
  if (capacity > 0) return std::nullopt;
  return CriticalError::external(make_dyn_error(std::string(setting) + " must be at least 1"));
}

varnel_rt::Task<MainResult> main_task(std::shared_ptr<varnel_rt::NotifyOne> start_lock,
                                      std::shared_ptr<Config> config, EventSender events_in,
                                      EventReceiver events_out, StartOptions options) {
  VARNEL_LOG(Trace, kVarnelLogTarget, "waiting for start lock");
  co_await start_lock->notified();
  VARNEL_LOG(Debug, kVarnelLogTarget, "starting main task");

  // The setting may have changed since creation; a queue that holds nothing cannot be built.
  if (auto unusable = check_queue_capacity("error_channel_size", config->error_channel_size)) {
    co_return varnel_util::unexpected(std::move(*unusable));
  }
  // The main task keeps `errors` for its whole run, so the error queue never closes under the
  // error hook while anything can still report.
  auto [errors, error_output] = varnel_rt::mpsc::bounded<RuntimeError>(config->error_channel_size);

  // Destroying the set (an early return with a critical error) cancels every task still in it.
  varnel_rt::TaskSet<NamedResult> tasks;
  tasks.spawn(named("action", action_worker(config, errors, std::move(events_out))));
  tasks.spawn(named("fs", sources::fs_worker(config, errors, events_in)));
  if (options.catch_signals) {
    tasks.spawn(named("signal", sources::signal_worker(config, errors, events_in)));
  }
  tasks.spawn(named("keyboard", sources::keyboard_worker(config, errors, events_in)));
  tasks.spawn(named("error", error_hook(std::move(error_output), config->error_handler)));

  while (true) {
    auto next = co_await tasks.join_next();
    if (!next) break;  // every task has ended
    if (!next->has_value()) {
      // A task that threw (a handler fault, usually) ended the library: that is a failure, and
      // reporting it as a graceful end would let the caller believe it asked for the quit.
      if (next->error().is_panic()) {
        VARNEL_LOG(Error, kVarnelLogTarget, "task panicked, ending varnel",
                   varnel_log::display("err", next->error()));
        tasks.abort_all();
        co_return varnel_util::unexpected(CriticalError::main_task_join(next->error()));
      }
      break;  // cancelled: only an abort from outside does that
    }
    NamedResult& ended = next->value();
    if (ended) {
      if (*ended == "action") {
        VARNEL_LOG(Debug, kVarnelLogTarget, "action worker exited, ending varnel");
        break;
      }
      VARNEL_LOG(Debug, kVarnelLogTarget, "worker exited", varnel_log::display("task", *ended));
      continue;
    }
    if (ended.error().is<CriticalError::Exit>()) {
      VARNEL_LOG(Trace, kVarnelLogTarget,
                 "got graceful exit request via critical error, erasing the error");
      // Nothing more can be sent; collection stops at its next step without delivering what is
      // still queued.
      events_in.close();
      continue;
    }
    co_return varnel_util::unexpected(std::move(ended).error());
  }

  VARNEL_LOG(Debug, kVarnelLogTarget, "main task graceful exit");
  // The rest are cancelled, not awaited: the filesystem source may be inside a blocking backend
  // call (adding a large tree takes seconds), where cancellation cannot reach it before the call
  // returns, and a quit must not wait for that. Each task ends at its next wait on its own.
  tasks.abort_all();
  co_return MainResult();
}

}  // namespace varnel
