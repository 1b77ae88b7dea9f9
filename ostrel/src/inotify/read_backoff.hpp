#pragma once
// A pause in reading the inotify queue after a read fails for a reason other than "empty". The
// instance stays readable, so reading again at once would most likely fail the same way, over
// and over at full speed; paused, a failure that persists is reported at a bounded rate. Nothing
// wakes the loop while no pause is in progress.
#include <chrono>
#include <optional>

#include "inotify/poller.hpp"

namespace ostrel::inotify {

class ReadBackoff {
 public:
  static constexpr std::chrono::milliseconds kPause{100};

  // The poller stops reporting `fd` until the pause is over.
  void pause(const Poller& poller, int fd, Token token);
  bool paused() const { return resume_at_.has_value(); }
  // The timeout for the poller's wait: -1 (none) when not paused, else the milliseconds left.
  int wait_timeout_ms() const;
  // Once the pause is over: the poller reports `fd` again, and the caller should read.
  [[nodiscard]] bool resume_if_due(const Poller& poller, int fd, Token token);

 private:
  std::optional<std::chrono::steady_clock::time_point> resume_at_;
};

}  // namespace ostrel::inotify
