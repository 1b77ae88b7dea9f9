// How the program judges the end of the library: only the end its own quit request asked for is
// a success; every other end names its cause.
#include "library_end.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace varnel_program {
namespace {

using varnel::CriticalError;
using varnel::MainResult;

LibraryEnd ended_with(CriticalError error) { return MainResult(varnel_util::unexpected(std::move(error))); }

struct EndCase {
  std::string name;
  LibraryEnd end;
  bool quit_requested;
  std::optional<std::string> failure;
};

TEST(LibraryFailureTest, OnlyTheRequestedQuitIsASuccess) {
  const auto too_many_files = ostrel::Error::io(varnel_util::IoError::from_errno(EMFILE));
  const std::vector<EndCase> cases = {
      {"quit requested, ended with success", MainResult(), true, std::nullopt},
      {"ended with success without a quit request", MainResult(), false,
       "the library stopped without a quit request"},
      {"watcher cannot be created: the cause follows the message",
       ended_with(CriticalError::fs_watcher_init(varnel::Watcher::native(),
                                                 varnel::FsWatcherError::too_many_handles(too_many_files))),
       false, "fs: cannot initialise Native watcher: " + too_many_files.display()},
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
    EXPECT_EQ(library_failure(c.end, c.quit_requested), c.failure);
  }
}

}  // namespace
}  // namespace varnel_program
