// What one handler may count on whatever the backend: paths that start with the root as given,
// and errors that carry their operating-system error and their paths.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run_support.hpp"
#include "varnel/watch.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace varnel_run_testing;
using Paths = std::vector<fs::path>;

// What the callbacks saw, and a way to wait for it.
class Seen {
 public:
  void event(const Event& event) {
    std::lock_guard lock(mutex_);
    for (const fs::path& path : event.paths()) paths_.push_back(path);
    changed_.notify_all();
  }
  void error(const RuntimeError& error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
    changed_.notify_all();
  }
  bool wait_for_path(const fs::path& path, Clock::time_point deadline = Clock::now() + kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
      return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    });
  }
  // The first error whose operating-system error is `code` and that names `paths`.
  std::optional<RuntimeError> wait_for_error(int code, const Paths& paths) {
    std::unique_lock lock(mutex_);
    std::optional<RuntimeError> found;
    changed_.wait_until(lock, Clock::now() + kPatience, [&] {
      for (const RuntimeError& error : errors_) {
        if (error.os_error() == code && error.paths() == paths) {
          found = error;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string errors() {
    std::lock_guard lock(mutex_);
    std::string texts;
    for (const RuntimeError& error : errors_) texts += error.display() + "\n";
    return texts;
  }
  Paths paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Paths paths_;
  std::vector<RuntimeError> errors_;
};

// Writes probes into `dir` until one is reported under `dir` as it was given.
bool wait_until_watching(Seen& seen, const fs::path& dir) {
  const auto give_up = Clock::now() + kPatience;
  for (int attempt = 0; Clock::now() < give_up; ++attempt) {
    const fs::path probe = dir / ("probe-" + std::to_string(attempt));
    std::ofstream(probe) << "p";
    if (seen.wait_for_path(probe, std::min(give_up, Clock::now() + 250ms))) return true;
  }
  return false;
}

class BackendsAlike : public testing::TestWithParam<bool> {
 protected:
  static Watcher backend() { return GetParam() ? Watcher::poll(50ms) : Watcher::native(); }

  Watching start(Paths paths) {
    return watch(
        std::move(paths), [seen = seen_](const Event& event) { seen->event(event); },
        WatchOptions{.on_error = [seen = seen_](const RuntimeError& error) { seen->error(error); },
                     .backend = backend()});
  }

  varnel_testing::TempDir tree_{"varnel-alike"};
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

// Neither backend makes a relative root absolute: the user gets back the form given.
TEST_P(BackendsAlike, ARelativeRootGivesRelativePathsAndErrors) {
  tree_.mkdir("t/sub");
  const fs::path previous = fs::current_path();
  fs::current_path(tree_.path());
  {
    Watching watching = start({"t", "t/missing"});
    ASSERT_TRUE(wait_until_watching(*seen_, "t/sub"));
    std::ofstream("t/sub/made.txt") << "m";
    EXPECT_TRUE(seen_->wait_for_path("t/sub/made.txt"));
    for (const fs::path& path : seen_->paths()) {
      EXPECT_TRUE(path.is_relative() && *path.begin() == "t") << path;
    }
    EXPECT_TRUE(seen_->wait_for_error(ENOENT, Paths{"t/missing"}).has_value()) << seen_->errors();
  }
  fs::current_path(previous);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendsAlike, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Poll" : "Native";
                         });

// The poll backend's walk errors are what the kernel backends' errors are: an operating-system
// error with the paths it concerns, so `os_error()` and `paths()` answer for every backend.
class PollWalkErrors : public testing::Test {
 protected:
  Watching start(const fs::path& root) {
    return watch(
        root, [seen = seen_](const Event& event) { seen->event(event); },
        WatchOptions{.on_error = [seen = seen_](const RuntimeError& error) { seen->error(error); },
                     .backend = Watcher::poll(50ms)});
  }

  varnel_testing::TempDir tree_{"varnel-walk-errors"};
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST_F(PollWalkErrors, ALinkLoopIsELoopNamingTheLinkThenWhereItLeads) {
  const fs::path root = tree_.mkdir("w");
  tree_.symlink(".", "w/up");
  Watching watching = start(root);
  const std::optional<RuntimeError> loop = seen_->wait_for_error(ELOOP, Paths{root / "up", root});
  ASSERT_TRUE(loop.has_value()) << seen_->errors();
  EXPECT_NE(loop->display().find(varnel_text::debug_string(root / "up")), std::string::npos)
      << loop->display();
}

TEST_F(PollWalkErrors, AnUnreadableEntryNamesItsPath) {
  const fs::path root = tree_.mkdir("w");
  tree_.symlink("nowhere", "w/dangling");
  Watching watching = start(root);
  EXPECT_TRUE(seen_->wait_for_error(ENOENT, Paths{root / "dangling"}).has_value()) << seen_->errors();
}

TEST_F(PollWalkErrors, AVanishedRootNamesItself) {
  const fs::path root = tree_.mkdir("w");
  Watching watching = start(root);
  ASSERT_TRUE(wait_until_watching(*seen_, root));
  tree_.remove("w");
  EXPECT_TRUE(seen_->wait_for_error(ENOENT, Paths{root}).has_value()) << seen_->errors();
}

}  // namespace
}  // namespace varnel
