#include "varnel/run.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "varnel/varnel.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/task.hpp"

namespace varnel {
namespace {

// Ends the main task once a stop is requested. The main task then cancels every worker it
// supervises as it unwinds.
varnel_rt::Task<void> abort_on_stop(std::shared_ptr<varnel_rt::NotifyOne> stop_requested,
                                    MainHandle main, std::shared_ptr<std::atomic<bool>> stopped) {
  co_await stop_requested->notified();
  stopped->store(true);
  main.abort();
}

varnel_rt::Task<RunResult> run_library(Config config,
                                       std::shared_ptr<varnel_rt::NotifyOne> stop_requested,
                                       StartOptions start) {
  auto created = Varnel::with_config(std::move(config), start);
  if (!created) co_return varnel_util::unexpected(std::move(created).error());
  const std::shared_ptr<Varnel> library = *created;
  const MainHandle main = library->mainf();

  // The stopper gets a second handle on the same task, so the outcome is taken only here and a
  // failure that coincides with a stop is still reported.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  const auto stopper =
      varnel_rt::spawn(abort_on_stop(std::move(stop_requested), MainHandle(main.state()), stopped));
  auto joined = co_await main.join();
  stopper.abort();

  const RunEnd end = stopped->load() ? RunEnd::Stopped : RunEnd::Quit;
  if (!joined) {
    if (joined.error().is_cancelled() && end == RunEnd::Stopped) co_return end;
    // The main task panicked; nothing else would report it.
    co_return varnel_util::unexpected(CriticalError::main_task_join(std::move(joined).error()));
  }
  if (!*joined) co_return varnel_util::unexpected(std::move(*joined).error());
  co_return end;
}

}  // namespace

void render_debug(std::string& out, RunEnd end) {
  out += end == RunEnd::Quit ? "Quit" : "Stopped";
}

RunResult run(const Config& config, std::stop_token stop, RunOptions options) {
  auto stop_requested = std::make_shared<varnel_rt::NotifyOne>();
  varnel_rt::Runtime runtime(options.threads);
  // Declared after the runtime so it is unregistered first: a stop that arrives while `run`
  // returns cannot touch a runtime that is going away. Runs at once if a stop was requested
  // before the call: the notification keeps that permit until abort_on_stop waits for it, so a
  // stop that comes before the library has started is not lost.
  std::stop_callback on_stop(std::move(stop), [stop_requested] { stop_requested->notify_one(); });
  return runtime.block_on(
      run_library(config, stop_requested, StartOptions{.catch_signals = options.catch_signals}));
}

}  // namespace varnel
