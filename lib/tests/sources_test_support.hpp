#pragma once
// Small helpers shared by the event-source tests: a scratch directory, waiting for a log record
// and for the process to catch signals.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "varnel_log/capture.hpp"

namespace varnel::sources::test_support {

using Clock = std::chrono::steady_clock;

// Generous: the machine running the tests may be heavily loaded.
inline constexpr std::chrono::seconds kPatience{30};

inline Clock::time_point deadline() { return Clock::now() + kPatience; }

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnel-sources.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    // Canonical, so that reported paths compare equal to ours.
    root_ = std::filesystem::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return root_ / relative;
  }
  std::filesystem::path mkdir(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text = "") const {
    std::ofstream(root_ / relative, std::ios::binary) << text;
    return root_ / relative;
  }

 private:
  std::filesystem::path root_;
};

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

// True once this process catches every one of `signals` (its handlers are installed).
inline bool catches_signals(const std::vector<int>& signals) {
  std::ifstream status("/proc/self/status");
  std::string entry;
  while (std::getline(status, entry)) {
    constexpr std::string_view kCaught = "SigCgt:";
    if (entry.compare(0, kCaught.size(), kCaught) != 0) continue;
    unsigned long long mask = std::stoull(entry.substr(kCaught.size()), nullptr, 16);
    for (int signal : signals) {
      if ((mask & (1ULL << (signal - 1))) == 0) return false;
    }
    return true;
  }
  return false;
}

// Waits until the signal handlers are installed: a signal sent before that would take its
// default action and end the test process.
inline bool wait_until_catching(const std::vector<int>& signals) {
  const auto give_up = deadline();
  while (!catches_signals(signals)) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace varnel::sources::test_support
