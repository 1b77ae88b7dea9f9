#pragma once
// The log targets of the action worker, the configuration and the orchestrator, one constant per
// target for every source that logs under it (the event sources' are in sources/log_targets.hpp).
#include <string_view>

namespace varnel {

inline constexpr std::string_view kActionWorkerLogTarget = "varnel::action::worker";
inline constexpr std::string_view kConfigLogTarget = "varnel::config";
inline constexpr std::string_view kVarnelLogTarget = "varnel::varnel";

}  // namespace varnel
