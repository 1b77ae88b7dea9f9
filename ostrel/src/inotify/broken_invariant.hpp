#pragma once
// Ends the process on a broken invariant: a state ordinary input cannot reach.
#include <string_view>

namespace ostrel::inotify {

[[noreturn]] void broken_invariant(std::string_view message);

}  // namespace ostrel::inotify
