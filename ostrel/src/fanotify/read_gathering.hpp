#pragma once
// A short pause in reading after a read that found records, so that a burst is read in large
// batches. A filesystem mark sees every change on the filesystem, most of them outside the
// roots; read as they come, a few records per wake-up, they cost a wake-up, a wait and a read
// each few records, several microseconds apiece. Paused for 5 ms, the kernel gathers them: a
// million creations beside the roots cost the loop thread 2.4 µs each with a 1 ms pause and
// 1.3 µs with 5 ms, on a loaded 2-core machine; the 5 ms are far inside the 50 ms batch window.
// The first record after a quiet spell is read at once, and an idle watcher is never woken: the
// pause only follows a read that found something. Nor does it follow a read that filled half
// the buffer: the queue then fills faster than a paused reader would drain it.
#include <chrono>
#include <optional>

#include "inotify/poller.hpp"

namespace ostrel::fanotify {

class ReadGathering {
 public:
  static constexpr std::chrono::milliseconds kPause{5};

  // The poller stops reporting `fd` until the pause is over.
  void pause(const inotify::Poller& poller, int fd, inotify::Token token);
  bool paused() const { return resume_at_.has_value(); }
  // The timeout for the poller's wait: -1 (none) when not paused, else the milliseconds left.
  int wait_timeout_ms() const;
  // Once the pause is over: the poller reports `fd` again, and the caller should read.
  [[nodiscard]] bool resume_if_due(const inotify::Poller& poller, int fd, inotify::Token token);

 private:
  std::optional<std::chrono::steady_clock::time_point> resume_at_;
};

// The shorter of two poller timeouts, where -1 means none.
int earliest_timeout_ms(int a, int b);

}  // namespace ostrel::fanotify
