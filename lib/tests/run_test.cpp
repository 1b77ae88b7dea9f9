// The blocking entry point, driven from plain threads as an embedding program would.
#include "varnel/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "run_support.hpp"
#include "varnel_testing/temp_dir.hpp"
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

}  // namespace
}  // namespace varnel
