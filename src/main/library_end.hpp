#pragma once
// How the program judges the end of the library: the end that its own quit request asked for is
// a success; every other end is a failure that the program reports on an "Error: " line.
#include <functional>
#include <optional>
#include <string>

#include "inotify_instances.hpp"
#include "varnel/varnel.hpp"
#include "varnel_rt/join_error.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_program {

using LibraryEnd = varnel_util::Expected<varnel::MainResult, varnel_rt::JoinError>;

// Nothing when the main task ended with success after the program asked it to quit; otherwise
// the text after "Error: ", naming the cause. A critical error shows its message followed by the
// error it carries where the message leaves that out (the watcher that cannot be created says
// why: "fs: cannot initialise Native watcher: Too many open files (os error 24)"). When that
// cause is EMFILE and `instance_limit_met` says the inotify instance limit is what was met, the
// text names that limit, its value and how to raise it instead.
std::optional<std::string> library_failure(
    const LibraryEnd& end, bool quit_requested,
    const std::function<bool()>& instance_limit_met = inotify_instance_limit_met);

}  // namespace varnel_program
