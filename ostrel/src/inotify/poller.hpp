#pragma once
// A readiness poller on epoll: descriptors are registered with a token, and a wait yields the
// tokens of the descriptors that became ready.
#include <cstdint>
#include <vector>

#include "varnel_util/unique_fd.hpp"
#include "varnel_util/expected.hpp"
#include "varnel_util/io_error.hpp"

namespace ostrel::inotify {

using varnel_util::UniqueFd;

using Token = std::uint64_t;

class Poller {
 public:
  static constexpr int kMaxEventsPerWait = 64;

  static varnel_util::Expected<Poller, varnel_util::IoError> create();

  // Level-triggered readability: the token is reported as long as there is something to read.
  varnel_util::Expected<void, varnel_util::IoError> register_readable(int fd, Token token) const;

  // Stops (false) or resumes (true) reporting a registered descriptor, which keeps its token.
  // Either may be asked again while it holds.
  varnel_util::Expected<void, varnel_util::IoError> set_readable_interest(int fd, Token token,
                                                                          bool interested) const;

  // Blocks until at least one registered descriptor is ready, or `timeout_ms` has passed when it
  // is not negative, then replaces `ready` with the tokens of at most `capacity` (up to
  // kMaxEventsPerWait) ready descriptors (none after a timeout). A wait interrupted by a signal
  // fails with kind Interrupted.
  varnel_util::Expected<void, varnel_util::IoError> wait(std::vector<Token>& ready, int capacity,
                                                         int timeout_ms = -1) const;

 private:
  explicit Poller(UniqueFd fd) : fd_(std::move(fd)) {}
  varnel_util::Expected<void, varnel_util::IoError> control(int operation, int fd, Token token,
                                                            std::uint32_t events) const;
  UniqueFd fd_;
};

}  // namespace ostrel::inotify
