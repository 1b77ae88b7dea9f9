#pragma once
// How the program judges the end of the library: the end that its own quit request asked for is
// a success; every other end is a failure that the program reports on an "Error: " line.
#include <optional>
#include <string>

#include "varnel/varnel.hpp"
#include "varnel_rt/join_error.hpp"
#include "varnel_util/expected.hpp"

namespace varnel_program {

using LibraryEnd = varnel_util::Expected<varnel::MainResult, varnel_rt::JoinError>;

// Nothing when the main task ended with success after the program asked it to quit; otherwise
// the text after "Error: ", naming the cause. A critical error shows its message followed by the
// error it carries where the message leaves that out (the watcher that cannot be created says
// why: "fs: cannot initialise Native watcher: Too many open files (os error 24)").
std::optional<std::string> library_failure(const LibraryEnd& end, bool quit_requested);

}  // namespace varnel_program
