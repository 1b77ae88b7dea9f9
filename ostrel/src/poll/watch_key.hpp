#pragma once
// Ordering of watched roots by their components, so that two spellings of one path (a repeated
// or trailing separator, a "." in the middle) name the same watch. Relative and absolute forms
// of one place stay different keys: nothing is resolved.
#include <filesystem>

namespace ostrel::poll {

struct ComponentLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

}  // namespace ostrel::poll
