#pragma once
// Aborts on a broken invariant that ordinary input cannot reach, after writing the fixed
// message to standard error.
#include <string_view>

namespace varnel {

[[noreturn]] void assertion_failed(std::string_view message) noexcept;

}  // namespace varnel
