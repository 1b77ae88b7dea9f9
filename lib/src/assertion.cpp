/*
 * Prints a message, which need not be null-terminated, to stderr and aborts the process.
 */
#include "varnel/detail/assertion.hpp"

#include <cstdio>
#include <cstdlib>

namespace varnel {

void assertion_failed(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace varnel
