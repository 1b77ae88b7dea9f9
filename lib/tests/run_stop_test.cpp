// A stop, or a path-set change that drops the root being added, cuts the walk of a large tree
// short instead of waiting for it. The kernel's count of the process's inotify watches shows how
// far the walk got: without the cut it climbs through the whole tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "run_support.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace varnel_run_testing;

// The most watches seen while `done` is false, sampled until it turns true or time runs out.
template <class Done>
std::size_t most_watches_until(Done done, Clock::time_point deadline) {
  std::size_t most = 0;
  while (!done() && Clock::now() < deadline) {
    most = std::max(most, inotify_watches());
    std::this_thread::sleep_for(1ms);
  }
  return std::max(most, inotify_watches());
}

// 1 + 16 + 16*16 + 16*16*48 = 12,561 directories: a walk of a large fraction of a second on an
// idle machine, made once for the suite.
class RunStopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tree_ = in_memory_temp_dir();
    const std::filesystem::path large = tree_->mkdir("large");
    for (int a = 0; a < 16; ++a) {
      const auto level1 = large / std::to_string(a);
      ASSERT_EQ(::mkdir(level1.c_str(), 0755), 0);
      for (int b = 0; b < 16; ++b) {
        const auto level2 = level1 / std::to_string(b);
        ASSERT_EQ(::mkdir(level2.c_str(), 0755), 0);
        for (int c = 0; c < 48; ++c) {
          ASSERT_EQ(::mkdir((level2 / std::to_string(c)).c_str(), 0755), 0);
        }
      }
    }
    tree_->mkdir("small");
  }
  // In memory where the system offers it: removing 12,000 directories from a journaled disk can
  // take most of a minute on a busy machine.
  static varnel_testing::TempDir* in_memory_temp_dir() {
    const char* const saved = std::getenv("TMPDIR");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    std::error_code ignored;
    if (std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0) {
      ::setenv("TMPDIR", "/dev/shm", 1);
    }
    auto* dir = new varnel_testing::TempDir("varnel-run-stop");
    if (previous) {
      ::setenv("TMPDIR", previous->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    return dir;
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }
  static constexpr std::size_t kLargeTree = 1 + 16 + 16 * 16 + 16 * 16 * 48;

  RunStopTest() {
    config_.on_action([seen = seen_](Handler handler) { return seen->record(std::move(handler)); });
  }
  // A watcher that an earlier test let go ends on its own thread, shortly after; its watches
  // must not be taken for the walk of this test's.
  void SetUp() override {
    const auto give_up = deadline();
    while (inotify_watches() != 0) {
      ASSERT_LT(Clock::now(), give_up) << "an earlier watcher still holds its watches";
      std::this_thread::sleep_for(1ms);
    }
  }
  static Clock::time_point deadline() { return Clock::now() + kPatience; }
  // Waits until the walk of the large tree has begun.
  static bool walk_started() {
    const auto give_up = deadline();
    while (inotify_watches() == 0) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  static varnel_testing::TempDir* tree_;
  std::shared_ptr<SeenEvents> seen_ = std::make_shared<SeenEvents>();
  Config config_;
};
varnel_testing::TempDir* RunStopTest::tree_ = nullptr;

TEST_F(RunStopTest, StopDuringTheWalkOfALargeTreeEndsTheRunWithoutFinishingIt) {
  config_.set_pathset({tree_->path() / "large"});
  Running running(config_, RunOptions{.catch_signals = false});
  ASSERT_TRUE(walk_started());
  running.stop();

  std::optional<RunResult> ended;
  const std::size_t most = most_watches_until(
      [&] { return (ended = running.ended(Clock::now())).has_value(); }, deadline());
  ASSERT_TRUE(ended.has_value()) << "run did not return after the stop";
  ASSERT_TRUE(ended->has_value()) << varnel_text::display_string(ended->error());
  EXPECT_EQ(**ended, RunEnd::Stopped);
  EXPECT_LT(most, kLargeTree / 2) << "the walk went on after the stop";
}

// A change that makes the add under way pointless: the root is dropped, or the backend changes
// (the new watcher adds every path again anyway).
struct PointlessAdd {
  const char* name;
  void (*change)(Config& config, const std::filesystem::path& root);
  const char* now_watched;  // where a probe shows the change applied
};

class RunStopChangeTest : public RunStopTest, public testing::WithParamInterface<PointlessAdd> {};

TEST_P(RunStopChangeTest, AChangeThatMakesTheAddPointlessCutsItsWalkShort) {
  config_.set_pathset({tree_->path() / "large"});
  Running running(config_, RunOptions{.catch_signals = false});
  ASSERT_TRUE(walk_started());
  GetParam().change(config_, tree_->path());

  std::atomic<bool> applied = false;
  std::thread prober([&] { applied = wait_until_watching(*seen_, *tree_, GetParam().now_watched); });
  const std::size_t most = most_watches_until([&] { return applied.load(); }, deadline());
  prober.join();
  ASSERT_TRUE(applied) << "the change was not applied";
  EXPECT_LT(most, kLargeTree / 2) << "the walk went on after the change";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RunStopChangeTest,
    testing::Values(
        PointlessAdd{"RootDropped",
                     [](Config& config, const std::filesystem::path& root) {
                       config.set_pathset({root / "small"});
                     },
                     "small"},
        PointlessAdd{"BackendChanged",
                     [](Config& config, const std::filesystem::path&) {
                       config.set_file_watcher(Watcher::poll(50ms));
                     },
                     "large"}),
    [](const testing::TestParamInfo<PointlessAdd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel
