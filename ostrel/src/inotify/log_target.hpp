#pragma once
// The inotify backend's log target, one constant for every source of it that logs.

namespace ostrel::inotify {

inline constexpr const char* kInotifyLogTarget = "ostrel::inotify";

}  // namespace ostrel::inotify
