// The warnings for limits that end the watching of a tree part-way: once per kind of limit,
// naming the path where watching stopped; every other error stays silent.
#include "limit_warnings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/inotify_limits.hpp"

namespace varnel_program {
namespace {

using varnel::FsWatcherError;
using varnel::RuntimeError;

ostrel::Error io_error(int code) { return ostrel::Error::io(varnel_util::IoError::from_errno(code)); }

RuntimeError fs_error(FsWatcherError error) {
  return RuntimeError::fs_watcher(varnel::Watcher::native(), std::move(error));
}

std::string watch_limit_text() {
  std::string text;
  ostrel::describe_inotify_limit(text, ostrel::kInotifyWatchLimit,
                                 ostrel::read_inotify_limit(ostrel::kInotifyWatchLimit));
  return text;
}

struct WarningCase {
  const char* name;
  RuntimeError error;
  std::optional<std::string> line;
};

TEST(LimitWarningsTest, EachLimitIsReportedOnceWithThePathWhereWatchingStopped) {
  const auto watch_limit = ostrel::Error::create(ostrel::ErrorKind::max_files_watch());
  const std::string at_deep = watch_limit_warning("\"/w/deep\"", watch_limit_text());
  const std::vector<WarningCase> cases = {
      // The start-up walk ends with the error of the add; the path is the one refused.
      {"watch limit ends the walk of a root",
       fs_error(FsWatcherError::path_add("/w/deep", ostrel::Error(watch_limit).add_path("/w/deep"))),
       at_deep},
      {"watch limit again: already said", fs_error(FsWatcherError::path_add("/w/other", watch_limit)),
       std::nullopt},
      // A walk after an event hands its error over with the directory it could not list.
      {"no descriptor left to list a directory",
       fs_error(FsWatcherError::event(io_error(EMFILE).add_path("/w/a"))),
       descriptor_limit_warning("\"/w/a\"", EMFILE)},
      {"descriptors again, from the system's limit",
       fs_error(FsWatcherError::event(io_error(ENFILE).add_path("/w/b"))), std::nullopt},
      {"an unwatchable path stays silent",
       fs_error(FsWatcherError::path_add("/nonexistent", io_error(ENOENT))), std::nullopt},
      {"a refused listing stays silent",
       fs_error(FsWatcherError::event(io_error(EACCES).add_path("/w/locked"))), std::nullopt},
      {"errors of other sources stay silent", RuntimeError::no_commands(), std::nullopt},
  };
  LimitWarnings warnings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(warnings.warning_for(c.error), c.line);
  }
}

TEST(LimitWarningsTest, TheKernelsOwnErrorNumbersCountAsTheLimitsToo) {
  // ENOSPC from inotify_add_watch is the watch limit; the root being added is named when the
  // error carries no path.
  LimitWarnings warnings;
  EXPECT_EQ(warnings.warning_for(fs_error(FsWatcherError::path_add("/w", io_error(ENOSPC)))),
            watch_limit_warning("\"/w\"", watch_limit_text()));
  EXPECT_EQ(warnings.warning_for(fs_error(FsWatcherError::event(io_error(ENFILE).add_path("/w/c")))),
            descriptor_limit_warning("\"/w/c\"", ENFILE));
}

TEST(LimitWarningsTest, TheLinesNameTheLimitAndHowToRaiseIt) {
  EXPECT_EQ(watch_limit_warning("\"/w/x\"", "LIMIT"),
            "Warning: the inotify watch limit is reached: \"/w/x\" and the directories not reached "
            "yet are not watched (LIMIT)");
  const std::string descriptors = descriptor_limit_warning("\"/w/x\"", EMFILE);
  EXPECT_TRUE(descriptors.starts_with(
      "Warning: out of file descriptors: \"/w/x\" could not be listed (Too many open files (os "
      "error 24)), so the directories below it are not watched ("))
      << descriptors;
  EXPECT_NE(descriptors.find("ulimit -n"), std::string::npos) << descriptors;
  const std::string system = descriptor_limit_warning("\"/w/x\"", ENFILE);
  EXPECT_NE(system.find("fs.file-max"), std::string::npos) << system;
}

}  // namespace
}  // namespace varnel_program
