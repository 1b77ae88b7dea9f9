#pragma once
// The library's coroutine entry point. Creating a Varnel builds the live configuration, the event
// queue and a main task parked behind a start lock; `mainf` releases the lock and hands over the
// main task. Programs that do not write coroutines use varnel::run (varnel/run.hpp) instead.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "varnel/action/handler.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel_rt/join_handle.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_util/expected.hpp"

namespace varnel {

// The library version, as logged at start.
inline constexpr std::string_view kVersion = "3.0.1";

// How the library ended: success (the action handler quit, or a graceful exit was requested) or
// the critical error that ended it.
using MainResult = varnel_util::Expected<void, CriticalError>;
// The main task. `co_await handle.join()` yields Expected<MainResult, varnel_rt::JoinError>: the
// outer error means the task itself did not finish (aborted, or ended by an exception); the inner
// MainResult says how the library ended. `handle.abort()` (any thread) stops the library.
using MainHandle = varnel_rt::JoinHandle<MainResult>;

// What the library starts besides what its configuration selects.
struct StartOptions {
  // The signal source: while the library runs, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and
  // SIGUSR2 are caught for the whole process and become events; what the process had installed
  // for them is put back when the runtime is destroyed. False: no signal source, the process's
  // signals are never touched and never become events.
  bool catch_signals = true;
};

class Varnel {
 public:
  // Must be called from inside a runtime task: it spawns the main task. An event queue that can
  // hold nothing (event_channel_size 0) fails with CriticalError::External ("event_channel_size
  // must be at least 1"); an error_channel_size of 0 makes the main task end with the like error.
  static varnel_util::Expected<std::shared_ptr<Varnel>, CriticalError> create(
      std::function<Handler(Handler)> action_handler);
  static varnel_util::Expected<std::shared_ptr<Varnel>, CriticalError> with_config(
      Config config, StartOptions options = {});

  // Releases the start lock and hands over the main task's handle; awaiting it waits for the end
  // of the library (tasks still running then are cancelled, not awaited). A second call aborts
  // with "Varnel::main was called twice".
  MainHandle mainf();

  // The live configuration; change settings through it at any time.
  const std::shared_ptr<Config> config;

  // A sending end of the event queue, held for the orchestrator's lifetime.
  const EventSender& event_input() const noexcept { return event_input_; }

 private:
  // Exactly one caller of `take` gets the handle.
  struct HandleCell {
    std::mutex mutex;
    std::optional<MainHandle> handle;
    std::optional<MainHandle> take();
  };

  Varnel(std::shared_ptr<Config> config, std::shared_ptr<varnel_rt::NotifyOne> start_lock,
         EventSender event_input, std::shared_ptr<HandleCell> handle);

  std::shared_ptr<varnel_rt::NotifyOne> start_lock_;
  EventSender event_input_;
  std::shared_ptr<HandleCell> handle_;
};

}  // namespace varnel
