#include "poll/watch_key.hpp"

namespace ostrel::poll {

namespace {

using Iterator = std::filesystem::path::iterator;

// Skips the elements that do not name a component: the empty one a trailing separator leaves,
// and "." anywhere but at the start (where it makes the path explicitly relative).
Iterator skip_non_components(Iterator it, Iterator begin, Iterator end) {
  while (it != end && (it->empty() || (it != begin && it->native() == "."))) ++it;
  return it;
}

}  // namespace

bool ComponentLess::operator()(const std::filesystem::path& a,
                               const std::filesystem::path& b) const {
  Iterator a_it = skip_non_components(a.begin(), a.begin(), a.end());
  Iterator b_it = skip_non_components(b.begin(), b.begin(), b.end());
  while (a_it != a.end() && b_it != b.end()) {
    if (int order = a_it->native().compare(b_it->native()); order != 0) return order < 0;
    a_it = skip_non_components(std::next(a_it), a.begin(), a.end());
    b_it = skip_non_components(std::next(b_it), b.begin(), b.end());
  }
  // The shorter sequence of components comes first.
  return a_it == a.end() && b_it != b.end();
}

}  // namespace ostrel::poll
