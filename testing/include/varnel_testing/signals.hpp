#pragma once
// Whether a process has installed handlers for signals, read from /proc. A signal sent before
// its handler is installed takes its default action and ends the process, so tests wait for this.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_testing {

// `process` is a pid or "self". False when the process is gone.
inline bool catches_signals(const std::string& process, const std::vector<int>& signals) {
  std::ifstream status("/proc/" + process + "/status");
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

}  // namespace varnel_testing
