/*
 * Orders watch map keys by component; paths that compare as 0 are less in neither direction, so
 * the map treats them as one key.
 */
#include "poll/watch_key.hpp"

#include "varnel_util/path_components.hpp"

namespace ostrel::poll {

bool ComponentLess::operator()(const std::filesystem::path& a,
                               const std::filesystem::path& b) const noexcept {
  return varnel_util::compare_path_components(a.native(), b.native()) < 0;
}

}  // namespace ostrel::poll
