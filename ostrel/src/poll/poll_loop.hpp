#pragma once
// The polling thread: one pass over every watch, then a wait of one interval, until stopped.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "ostrel/channel.hpp"
#include "poll/shared_state.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel::poll {

// Name of the polling thread. The kernel keeps at most 15 bytes of a thread name, so tools
// show it cut to "ostrel poll loo".
inline constexpr std::string_view kPollThreadName = "ostrel poll loop";

struct PollLoop {
  std::shared_ptr<SharedWatches> watches;
  std::shared_ptr<SharedBuilder> data_builder;
  std::shared_ptr<std::atomic<bool>> want_to_stop;
  // Absent: wait until the channel closes.
  std::optional<std::chrono::nanoseconds> delay;
  Receiver<varnel_util::Unit> wakeups;

  // Runs passes until want_to_stop is seen at the top of a pass.
  void run();
  // Rescans every watch under both locks; does nothing when a lock is broken.
  void run_pass();
  // Waits one interval, or less when a message arrives or the channel closes.
  void wait();
};

// Starts the loop on a detached thread named kPollThreadName. Throws std::system_error when the
// thread cannot be started.
void start_poll_loop(PollLoop loop);

}  // namespace ostrel::poll
