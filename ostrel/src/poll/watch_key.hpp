#pragma once
// Orders watched roots by their components (varnel_util/path_components.hpp), so that two
// spellings of one path (a repeated or trailing separator, a "." in the middle) name the same
// watch. Relative and absolute forms of one place stay different keys, and so do "./a" and "a":
// nothing is resolved, and each watch can be removed as it was given.
#include <filesystem>

namespace ostrel::poll {

struct ComponentLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const noexcept;
};

}  // namespace ostrel::poll
