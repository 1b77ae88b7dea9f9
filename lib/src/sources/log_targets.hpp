#pragma once
// The log targets of the three event sources.
#include <string_view>

namespace varnel::sources {

inline constexpr std::string_view kFsLogTarget = "varnel::sources::fs";
inline constexpr std::string_view kSignalLogTarget = "varnel::sources::signal";
inline constexpr std::string_view kKeyboardLogTarget = "varnel::sources::keyboard";

}  // namespace varnel::sources
