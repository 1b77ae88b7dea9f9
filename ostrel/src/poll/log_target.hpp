#pragma once
// The poll backend's log target, one constant for the loop and the scan alike: both log under the
// name of the scanning code.
#include <string_view>

namespace ostrel::poll {

inline constexpr std::string_view kPollLogTarget = "ostrel::poll::data";

}  // namespace ostrel::poll
