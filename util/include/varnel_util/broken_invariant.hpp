#pragma once
// Ends the process on a broken invariant: a state that ordinary input cannot reach. Writes
// `message` and a newline to standard error as one line, then aborts.
#include <string_view>

namespace varnel_util {

[[noreturn]] void broken_invariant(std::string_view message) noexcept;

}  // namespace varnel_util
