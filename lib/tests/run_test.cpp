// The blocking entry point, driven from plain threads as an embedding program would.
#include "varnel/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "run_support.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_log/log.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using namespace varnel_run_testing;

class RunTest : public testing::Test {
 protected:
  RunTest() {
    config_.on_action([seen = seen_](Handler handler) { return seen->record(std::move(handler)); });
  }
  static Clock::time_point deadline() { return Clock::now() + kPatience; }

  varnel_testing::TempDir tree_{"varnel-run"};
  std::shared_ptr<SeenEvents> seen_ = std::make_shared<SeenEvents>();
  Config config_;
};

TEST_F(RunTest, StopRequestedBeforehandEndsAtOnce) {
  std::stop_source source;
  source.request_stop();
  const RunResult ended = run(config_, source.get_token(), RunOptions{.threads = 2});
  ASSERT_TRUE(ended.has_value()) << varnel_text::display_string(ended.error());
  EXPECT_EQ(*ended, RunEnd::Stopped);
}

TEST_F(RunTest, StopFromAnotherThreadEndsARunningLibrary) {
  config_.set_pathset({tree_.path()});
  Running running(config_);
  ASSERT_TRUE(wait_until_watching(*seen_, tree_, ""));
  running.stop();
  const auto ended = running.ended(deadline());
  ASSERT_TRUE(ended.has_value()) << "run did not return after the stop";
  ASSERT_TRUE(ended->has_value()) << varnel_text::display_string(ended->error());
  EXPECT_EQ(**ended, RunEnd::Stopped);
}

TEST_F(RunTest, HandlerQuitEndsTheRunAsQuit) {
  config_.set_pathset({tree_.path()});
  const auto trigger = tree_.path() / "quit-now";
  config_.on_action([seen = seen_, trigger](Handler handler) {
    handler = seen->record(std::move(handler));
    if (seen->contains({quoted(trigger)})) handler.quit();
    return handler;
  });
  Running running(config_);
  ASSERT_TRUE(wait_until_watching(*seen_, tree_, ""));
  tree_.write("quit-now", "");
  const auto ended = running.ended(deadline());
  ASSERT_TRUE(ended.has_value()) << "run did not return after the handler quit";
  ASSERT_TRUE(ended->has_value()) << varnel_text::display_string(ended->error());
  EXPECT_EQ(**ended, RunEnd::Quit);
}

TEST_F(RunTest, CriticalErrorFromTheErrorHandlerIsReturned) {
  config_.set_pathset({tree_.path() / "missing"});
  config_.on_error([](ErrorHook hook) {
    hook.critical->set(CriticalError::elevated(std::move(hook.error), "cannot watch"));
  });
  Running running(config_);
  const auto ended = running.ended(deadline());
  ASSERT_TRUE(ended.has_value()) << "run did not return after a critical error";
  ASSERT_FALSE(ended->has_value());
  EXPECT_TRUE(ended->error().is<CriticalError::Elevated>())
      << varnel_text::debug_string(ended->error());
}

// A rewrite that keeps the size and the modification second, made atomically (renamed over
// the file) so that no scan can see it half-done.
void rewrite_keeping_size_and_second(const varnel_testing::TempDir& tree,
                                     const std::filesystem::path& target, std::time_t second) {
  const auto staged = tree.write("staging/next", "bbbb");
  const timespec times[2] = {{second, 0}, {second, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
  std::filesystem::rename(staged, target);
}

class PollContentsTest : public RunTest, public testing::WithParamInterface<bool> {};

TEST_P(PollContentsTest, SameSecondRewriteIsReportedOnlyWhenComparingContents) {
  const bool compare = GetParam();
  constexpr std::time_t kPast = 1'600'000'000;
  tree_.mkdir("watched");
  tree_.mkdir("sentinel");
  tree_.mkdir("staging");
  const auto file = tree_.write("watched/f", "aaaa");
  const timespec times[2] = {{kPast, 0}, {kPast, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  config_.set_file_watcher(Watcher::poll(20ms).with_compare_contents(compare));
  config_.set_pathset({tree_.path() / "watched", tree_.path() / "sentinel"});
  Running running(config_);
  ASSERT_TRUE(wait_until_watching(*seen_, tree_, "sentinel"));

  rewrite_keeping_size_and_second(tree_, file, kPast);
  // Two sentinels, each made after the previous was reported: the pass that reports the second
  // began after the pass that reported the first had ended, which ran after the rewrite. So
  // that pass scanned the rewritten file.
  for (const char* name : {"sentinel/one", "sentinel/two"}) {
    ASSERT_TRUE(seen_->wait_for(quoted(tree_.write(name, "s")), deadline())) << name;
  }
  EXPECT_EQ(seen_->contains({"Modify(Data(Any))", quoted(file)}), compare);
}

INSTANTIATE_TEST_SUITE_P(ComparingOrNot, PollContentsTest, testing::Bool());

// Stops the watcher's thread at the first record it traces after `arm`, until `release`: the
// kernel queue then overflows for real while nothing reads it.
class HoldingSink : public varnel_log::Sink {
 public:
  bool enabled(varnel_log::Level, std::string_view target) const override {
    return target == "ostrel::inotify";
  }
  void write(const varnel_log::Record&) override {
    std::unique_lock lock(mutex_);
    if (!armed_ || held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, held_ = false, released_ = false;
};

// The event that says events were lost is told apart by a flag, although it renders like any
// other event of kind Other.
TEST_F(RunTest, AKernelQueueOverflowReachesTheHandlerAsLostEvents) {
  auto lost = std::make_shared<std::atomic<int>>(0);
  auto others = std::make_shared<std::atomic<int>>(0);
  config_.on_action([seen = seen_, lost, others](Handler handler) {
    for (const auto& event : *handler.events) {
      if (event.events_lost) ++*lost;
      else if (varnel_text::debug_string(event).find("FileEventKind(Other)") != std::string::npos)
        ++*others;
    }
    return seen->record(std::move(handler));
  });
  const auto flood = tree_.mkdir("flood");
  config_.set_pathset({tree_.path()});
  auto sink = std::make_shared<HoldingSink>();
  varnel_log::set_sink(sink);
  // Whatever way the test ends, the watcher's thread goes on and later tests log nowhere.
  struct Uninstall {
    std::shared_ptr<HoldingSink> sink;
    ~Uninstall() {
      sink->release();
      varnel_log::set_sink(nullptr);
    }
  } uninstall{sink};
  Running running(config_);
  ASSERT_TRUE(wait_until_watching(*seen_, tree_, "flood"));

  sink->arm();
  tree_.write("flood/first", "f");
  ASSERT_TRUE(sink->wait_until_held());
  std::size_t max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  for (std::size_t i = 0; i < max_queued + 100; ++i) {
    ASSERT_EQ(::close(::creat((flood / ("f" + std::to_string(i))).c_str(), 0644)), 0);
  }
  sink->release();
  EXPECT_TRUE(seen_->wait_for("FileEventKind(Other)", deadline()));
  ASSERT_TRUE(wait_until_watching(*seen_, tree_, "flood"));
  EXPECT_GE(lost->load(), 1);
  EXPECT_EQ(others->load(), 0) << "every Other event here marks the loss";
}


}  // namespace
}  // namespace varnel
