// The program's start: a "paths.txt" in the working directory that cannot be opened or read
// ends the program with the error line and status 1. (A readable list starts the library; the
// end-to-end suite covers that road.) An unknown watcher in the environment ends it the same way.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "program_harness.hpp"
#include "varnel_text/debug.hpp"
#include "varnel_util/io_error.hpp"

namespace varnel_e2e {
namespace {

namespace fs = std::filesystem;

std::string error_line(const varnel_util::IoError& error) {
  return "Error: " + varnel_text::debug_string(error);
}

struct StartCase {
  std::string name;
  std::function<void(const fs::path& dir)> prepare;
  std::vector<std::string> lines;
};

TEST(ProgramStartTest, UnreadablePathListPrintsTheErrorAndExitsWithOne) {
  const std::vector<StartCase> cases = {
      {"missing path list", [](const fs::path&) {},
       {error_line(varnel_util::IoError::from_errno(ENOENT))}},
      {"path list is a directory", [](const fs::path& dir) { fs::create_directory(dir / "paths.txt"); },
       {error_line(varnel_util::IoError::from_errno(EISDIR))}},
      {"path list is not utf-8",
       [](const fs::path& dir) { std::ofstream(dir / "paths.txt", std::ios::binary) << "/a\n\xC3\n"; },
       {error_line(varnel_util::IoError::custom(varnel_util::IoErrorKind::InvalidData,
                                                "stream did not contain valid UTF-8"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    RunningProgram program(VARNEL_BINARY, dir.path());
    const auto status = program.wait_for_exit(Clock::now() + kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited) << describe(*status);
    EXPECT_EQ(status->code, 1) << describe(*status);
    EXPECT_EQ(program.lines(), c.lines);
  }
}

// The watcher is chosen before anything is read or watched: an unknown one ends the program at
// once, with the variable named.
TEST(ProgramStartTest, UnknownWatcherInTheEnvironmentPrintsTheErrorAndExitsWithOne) {
  TempDir dir;
  std::ofstream(dir.path() / "paths.txt") << dir.path().native() << "\n";
  RunningProgram program(VARNEL_BINARY, dir.path(), {"/usr/bin/env", "VARNEL_WATCHER=kqueue"});
  const auto status = program.wait_for_exit(Clock::now() + kPatience);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited) << describe(*status);
  EXPECT_EQ(status->code, 1) << describe(*status);
  EXPECT_EQ(program.lines(), std::vector<std::string>{
                                 R"(Error: VARNEL_WATCHER must be inotify, fanotify or auto, not "kqueue")"});
}

}  // namespace
}  // namespace varnel_e2e
