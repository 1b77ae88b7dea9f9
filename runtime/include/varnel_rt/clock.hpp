#pragma once
// The runtime's one clock: monotonic, never the wall clock.
#include <chrono>

namespace varnel_rt {

using Clock = std::chrono::steady_clock;

}  // namespace varnel_rt
