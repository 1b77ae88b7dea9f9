// How the program judges the end of the library: only the end its own quit request asked for is
// a success; every other end names its cause.
#include "library_end.hpp"

#include "ostrel/inotify_limits.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace varnel_program {
namespace {

using varnel::CriticalError;
using varnel::MainResult;

// A LibraryEnd has two layers: the outer error means the main task itself failed, the inner
// MainResult says how the library ended. This fills the inner error, while the JoinError case
// below fills the outer one.
LibraryEnd ended_with(CriticalError error) { return MainResult(varnel_util::unexpected(std::move(error))); }

struct EndCase {
  std::string name;
  LibraryEnd end;
  bool quit_requested;
  // Empty when the end counts as a success, otherwise the exact text library_failure must return.
  std::optional<std::string> failure;
  // What the probe for the inotify instance limit answers.
  bool instance_limit_met = false;
};

TEST(LibraryFailureTest, OnlyTheRequestedQuitIsASuccess) {
  // Creating an inotify instance fails with EMFILE both when the process has no descriptor left
  // and when the user's instance limit is reached. Two cases therefore share this one error and
  // differ only in the probe's answer: false expects the error's own text, true expects the
  // instance limit and its setting.
  const auto too_many_files = ostrel::Error::io(varnel_util::IoError::from_errno(EMFILE));
  // This machine's values; the wording is covered by ostrel's own tests.
  std::string instance_limit;
  ostrel::describe_inotify_limit(instance_limit, ostrel::kInotifyInstanceLimit,
                                 ostrel::read_inotify_limit(ostrel::kInotifyInstanceLimit));
  // Several cases set a flag that must not change the outcome. EACCES comes with
  // instance_limit_met true yet keeps its own message, so the probe matters only for
  // too_many_handles. The EINVAL and JoinError cases have quit_requested true and still expect a
  // failure, so a quit request excuses no error. The first two cases hold the same successful
  // MainResult, and there the request alone decides.
  const std::vector<EndCase> cases = {
      {"quit requested, ended with success", MainResult(), true, std::nullopt},
      {"ended with success without a quit request", MainResult(), false,
       "the library stopped without a quit request"},
      {"watcher cannot be created: the cause follows the message",
       ended_with(CriticalError::fs_watcher_init(varnel::Watcher::native(),
                                                 varnel::FsWatcherError::too_many_handles(too_many_files))),
       false, "fs: cannot initialise Native watcher: " + too_many_files.display()},
      {"the inotify instance limit, not the descriptors: it is named with its setting",
       ended_with(CriticalError::fs_watcher_init(varnel::Watcher::native(),
                                                 varnel::FsWatcherError::too_many_handles(too_many_files))),
       false, "fs: cannot initialise Native watcher: the inotify instance limit is reached (" + instance_limit + ")",
       true},
      {"another cause is never taken for the instance limit",
       ended_with(CriticalError::fs_watcher_init(
           varnel::Watcher::native(),
           varnel::FsWatcherError::create(ostrel::Error::io(varnel_util::IoError::from_errno(EACCES))))),
       false, "fs: cannot initialise Native watcher: Permission denied (os error 13)", true},
      {"a critical error wins over a quit request made at the same time",
       ended_with(CriticalError::io_error("setting quit signal listener",
                                          varnel_util::IoError::from_errno(EINVAL))),
       true, "io(setting quit signal listener): Invalid argument (os error 22)"},
      {"elevated runtime error shows the runtime error",
       ended_with(CriticalError::elevated(varnel::RuntimeError::no_commands())), false,
       "a runtime error is too serious for the process to continue: no commands to run"},
      {"the main task itself failed",
       LibraryEnd(varnel_util::unexpected(varnel_rt::JoinError::panicked(7, "boom"))), true,
       "main task join: task 7 panicked with message \"boom\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe is passed as a callable that answers from the case, so the result does not depend
    // on how many inotify instances the machine has in use. Capturing `c` by reference is fine, as
    // the lambda lives only for this call.
    EXPECT_EQ(library_failure(c.end, c.quit_requested, [&c] { return c.instance_limit_met; }),
              c.failure);
  }
}

}  // namespace
}  // namespace varnel_program
