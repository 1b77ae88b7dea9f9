#include "sources/fs/background_watch.hpp"

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace varnel::sources::fs {

varnel_rt::OneshotReceiver<WatchOutcome> watch_in_background(
    std::shared_ptr<ostrel::Watcher> backend, std::filesystem::path path) {
  auto [outcome_tx, outcome_rx] = varnel_rt::oneshot<WatchOutcome>();
  // Shared, not moved into the thread: when the thread cannot start, the same work runs here.
  auto work = std::make_shared<std::function<void()>>(
      [backend = std::move(backend), path = std::move(path),
       outcome_tx = std::make_shared<varnel_rt::OneshotSender<WatchOutcome>>(std::move(outcome_tx))] {
        // A receiver that has given up makes the send fail; nothing else is left to do.
        (void)outcome_tx->send(backend->watch(path, ostrel::RecursiveMode::Recursive));
      });
  try {
    std::thread([work] { (*work)(); }).detach();
  } catch (const std::system_error&) {
    (*work)();
  }
  return std::move(outcome_rx);
}

}  // namespace varnel::sources::fs
