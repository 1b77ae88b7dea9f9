/*
 * One deadline drives everything here: pausing sets it, the wait timeout is measured against it,
 * and resuming clears it before the poller is asked to report the descriptor again.
 */
#include "fanotify/read_gathering.hpp"

#include <algorithm>

namespace ostrel::fanotify {

void ReadGathering::pause(const inotify::Poller& poller, int fd, inotify::Token token) {
  // Should the poller refuse, the pause still holds: readiness is then ignored until it ends.
  (void)poller.set_readable_interest(fd, token, false);
  resume_at_ = std::chrono::steady_clock::now() + kPause;
}

int ReadGathering::wait_timeout_ms() const {
  if (!resume_at_) return -1;
  // Rounded up: 0.3 ms left, cut to 0, would end the wait before the deadline, and the loop would
  // spin until it passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*resume_at_ -
                                                           std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kPause.count()));
}

bool ReadGathering::resume_if_due(const inotify::Poller& poller, int fd, inotify::Token token) {
  if (!resume_at_ || std::chrono::steady_clock::now() < *resume_at_) return false;
  resume_at_.reset();
  (void)poller.set_readable_interest(fd, token, true);
  return true;
}

int earliest_timeout_ms(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace ostrel::fanotify
