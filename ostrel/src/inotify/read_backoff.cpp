/*
 * Holds off reading a descriptor for a fixed time after a failure. The stored deadline is the
 * whole state: pause() sets it, wait_timeout_ms() bounds the poller's wait by it, and
 * resume_if_due() clears it once it has passed.
 */
#include "inotify/read_backoff.hpp"

#include <algorithm>

namespace ostrel::inotify {

void ReadBackoff::pause(const Poller& poller, int fd, Token token) {
  // Should the poller refuse, the pause still holds: readiness is then ignored until it ends.
  (void)poller.set_readable_interest(fd, token, false);
  resume_at_ = std::chrono::steady_clock::now() + kPause;
}

int ReadBackoff::wait_timeout_ms() const {
  if (!resume_at_) return -1;
  // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on zero timeouts. A deadline
  // already passed gives 0, as a negative timeout would block without end.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*resume_at_ -
                                                           std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kPause.count()));
}

bool ReadBackoff::resume_if_due(const Poller& poller, int fd, Token token) {
  if (!resume_at_ || std::chrono::steady_clock::now() < *resume_at_) return false;
  resume_at_.reset();
  (void)poller.set_readable_interest(fd, token, true);
  return true;
}

}  // namespace ostrel::inotify
