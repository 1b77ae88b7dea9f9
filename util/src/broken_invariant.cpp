#include "varnel_util/broken_invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace varnel_util {

void broken_invariant(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  // abort() does not flush stdio; a redirected stderr could be fully buffered.
  std::fflush(stderr);
  std::abort();
}

}  // namespace varnel_util
