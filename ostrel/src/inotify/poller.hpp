#pragma once
// A readiness poller on epoll: descriptors are registered with a token, and a wait yields the
// tokens of the descriptors that became ready.
#include <cstdint>
#include <vector>

#include "inotify/unique_fd.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::inotify {

using Token = std::uint64_t;

class Poller {
 public:
  static constexpr int kMaxEventsPerWait = 64;

  static varnel_util::Expected<Poller, varnel_util::IoError> create();

  // Level-triggered readability: the token is reported as long as there is something to read.
  varnel_util::Expected<void, varnel_util::IoError> register_readable(int fd, Token token) const;

  // Blocks until at least one registered descriptor is ready, then replaces `ready` with the
  // tokens of at most `capacity` (up to kMaxEventsPerWait) ready descriptors. A wait interrupted by a signal fails with
  // kind Interrupted.
  varnel_util::Expected<void, varnel_util::IoError> wait(std::vector<Token>& ready,
                                                         int capacity) const;

 private:
  explicit Poller(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ostrel::inotify
