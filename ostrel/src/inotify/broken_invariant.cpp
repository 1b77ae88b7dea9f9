/*
 * Writes the message to stderr, bounded by its length since a view may lack a terminator, then
 * aborts.
 */
#include "inotify/broken_invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace ostrel::inotify {

void broken_invariant(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ostrel::inotify
