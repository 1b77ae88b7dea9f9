/*
 * Sets up the library and hands its main task to the caller. with_config() checks the event queue
 * size, builds the queue and spawns the main task, which waits at the start lock until mainf()
 * releases it. The task's handle sits in a mutex-guarded cell and can be taken only once.
 */
#include "varnel/varnel.hpp"

#include <unistd.h>

#include "orchestrator/main_task.hpp"
#include "library_log_targets.hpp"
#include "varnel_log/log.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/broken_invariant.hpp"

namespace varnel {

std::optional<MainHandle> Varnel::HandleCell::take() {
  std::lock_guard lock(mutex);
  // Moving out of an optional leaves it engaged, so the exchange is what empties the cell and lets
  // a second take() return nothing.
  return std::exchange(handle, std::nullopt);
}

Varnel::Varnel(std::shared_ptr<Config> config_in, std::shared_ptr<varnel_rt::NotifyOne> start_lock,
               EventSender event_input, std::shared_ptr<HandleCell> handle)
    : config(std::move(config_in)),
      start_lock_(std::move(start_lock)),
      event_input_(std::move(event_input)),
      handle_(std::move(handle)) {}

varnel_util::Expected<std::shared_ptr<Varnel>, CriticalError> Varnel::create(
    std::function<Handler(Handler)> action_handler) {
  Config config;
  config.on_action(std::move(action_handler));
  return with_config(std::move(config));
}

varnel_util::Expected<std::shared_ptr<Varnel>, CriticalError> Varnel::with_config(
    Config config, StartOptions options) {
  VARNEL_LOG(Debug, kVarnelLogTarget, "initialising", varnel_log::debug("config", config),
             varnel_log::display("pid", static_cast<std::int64_t>(::getpid())),
             varnel_log::display("version", kVersion));
  // Must come before the queue is built: a capacity of 0 returns an error here, with no task
  // spawned.
  if (auto unusable = check_queue_capacity("event_channel_size", config.event_channel_size)) {
    return varnel_util::unexpected(std::move(*unusable));
  }
  auto shared_config = std::make_shared<Config>(std::move(config));
  auto start_lock = std::make_shared<varnel_rt::NotifyOne>();
  auto [events_in, events_out] = varnel_rt::priority::bounded<varnel_events::Event, varnel_events::Priority>(
      shared_config->event_channel_size);

  VARNEL_LOG(Trace, kVarnelLogTarget, "creating main task");
  auto handle = std::make_shared<HandleCell>();
  // The sender is copied because the Varnel object keeps one too; the receiver is moved, so the
  // main task owns it.
  handle->handle.emplace(
      varnel_rt::spawn(main_task(start_lock, shared_config, events_in, std::move(events_out), options)));

  VARNEL_LOG(Trace, kVarnelLogTarget, "done with setup");
  return std::shared_ptr<Varnel>(
      new Varnel(std::move(shared_config), std::move(start_lock), std::move(events_in), std::move(handle)));
}

MainHandle Varnel::mainf() {
  VARNEL_LOG(Trace, kVarnelLogTarget, "notifying start lock");
  start_lock_->notify_one();
  VARNEL_LOG(Debug, kVarnelLogTarget, "handing over main task handle");
  auto handle = handle_->take();
  // A second call finds the cell empty and breaks the invariant, as there is no handle left to
  // return.
  if (!handle) varnel_util::broken_invariant("Varnel::main was called twice");
  return std::move(*handle);
}

}  // namespace varnel
