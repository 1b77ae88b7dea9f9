/*
 * Builds a watcher around a builder that receives the optional hasher factory in place of the
 * compare_contents flag; from the config only the poll interval is used.
 */
#include "poll/poll_watcher_access.hpp"

#include "poll/shared_state.hpp"

namespace ostrel::poll {

varnel_util::Expected<std::unique_ptr<PollWatcher>, Error> PollWatcherAccess::with_hasher(
    EventHandler handler, Config config, std::optional<ScanEventHandler> scan_handler,
    std::optional<data::ContentHasherFactory> build_hasher) {
  auto builder =
      std::make_shared<SharedBuilder>(std::move(handler), std::move(scan_handler), build_hasher);
  return PollWatcher::start(std::move(builder), config.poll_interval());
}

}  // namespace ostrel::poll
