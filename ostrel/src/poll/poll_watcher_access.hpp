#pragma once
// Construction paths that the public interface does not offer, for tests and benchmarks:
// content comparison with a chosen hashing key. (Config has no setter for compare_contents.)
#include <memory>
#include <optional>

#include "ostrel/poll.hpp"
#include "poll/data/content_hash.hpp"

namespace ostrel::poll {

struct PollWatcherAccess {
  // Like PollWatcher::with_opt, but hashing contents with `build_hasher` when it is given,
  // whatever config.compare_contents() says.
  static varnel_util::Expected<std::unique_ptr<PollWatcher>, Error> with_hasher(
      EventHandler handler, Config config, std::optional<ScanEventHandler> scan_handler,
      std::optional<data::ContentHasherFactory> build_hasher);
};

}  // namespace ostrel::poll
