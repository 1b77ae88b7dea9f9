#pragma once
// Small helpers shared by the event-source tests: a scratch directory, waiting for a log record
// and for the process to catch signals.
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "varnel_log/capture.hpp"
#include "varnel_testing/signals.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace varnel::sources::test_support {

using Clock = std::chrono::steady_clock;

// Generous: the machine running the tests may be heavily loaded.
inline constexpr std::chrono::seconds kPatience{30};

inline Clock::time_point deadline() { return Clock::now() + kPatience; }

// A worker logs this each time it has finished a pass and waits for the next change.
inline constexpr std::string_view kConfigTarget = "varnel::config";
inline constexpr std::string_view kWaitingForChange = "ConfigWatched: waiting for change";

using varnel_testing::TempDir;

// Waits until a record with this message (and target, when given) has been captured. The log
// facade has no notification, so this looks again after short pauses until the deadline.
inline bool wait_for_record(const varnel_log::CaptureSink& sink, std::string_view message,
                            std::string_view target = {}, std::size_t count = 1) {
  const auto give_up = deadline();
  while (sink.find(message, target).size() < count) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the signal handlers are installed: a signal sent before that would take its
// default action and end the test process.
inline bool wait_until_catching(const std::vector<int>& signals) {
  const auto give_up = deadline();
  while (!varnel_testing::catches_signals("self", signals)) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace varnel::sources::test_support
