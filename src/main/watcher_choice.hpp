#pragma once
// Which watcher the program uses, from the environment variable VARNEL_WATCHER: "inotify" (also
// when unset: the program's output is its contract), "fanotify" or "auto".
#include <string>

#include "varnel/watched_path.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_program {

inline constexpr const char* kWatcherVariable = "VARNEL_WATCHER";

// `value` is the variable's value, null when it is unset. Any other value is an error naming the
// variable and the values it takes.
varnel_util::Expected<varnel::Watcher, std::string> watcher_from_environment(const char* value);

}  // namespace varnel_program
