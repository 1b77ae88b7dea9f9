// PollWatcher: watch and unwatch results, the scan handler, configure and the thread's end.
#include <gtest/gtest.h>

#include <stdexcept>

#include "varnel_log/capture.hpp"
#include "watcher_fixture.hpp"

namespace ostrel::poll::test {
namespace {

TEST_F(PollWatcherTest, MissingPathGoesToTheHandlerAndIsNeverWatched) {
  start(false);
  const std::filesystem::path missing = tree_.root() / "missing";
  ASSERT_TRUE(watcher_->watch(missing, RecursiveMode::Recursive).has_value());

  std::vector<EventResult> results = recorder_.take();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  const Error& error = results[0].error();
  ASSERT_TRUE(error.kind.is<ErrorKind::Io>());
  EXPECT_EQ(error.kind.get_if<ErrorKind::Io>()->error.kind(), varnel_util::IoErrorKind::NotFound);
  EXPECT_EQ(error.paths, std::vector<std::filesystem::path>{missing});

  apply([](TempTree& t) { t.write_file("missing", "here now"); });
  EXPECT_EQ(settle(), std::vector<std::string>{});
  EXPECT_FALSE(watcher_->unwatch(missing).has_value());
}

TEST_F(PollWatcherTest, UnwatchOfAnUnknownPathIsWatchNotFoundWithoutPaths) {
  start(false);
  auto result = watcher_->unwatch(tree_.root() / "never");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().kind.is<ErrorKind::WatchNotFound>());
  EXPECT_TRUE(result.error().paths.empty());
  EXPECT_EQ(result.error().display(), "No watch was found.");
}

TEST_F(PollWatcherTest, UnwatchEndsReportsSilently) {
  tree_.make_dir("a");
  start(false);
  ASSERT_TRUE(watcher_->watch(tree_.root(), RecursiveMode::Recursive).has_value());
  ASSERT_TRUE(watcher_->unwatch(tree_.root()).has_value());
  apply([](TempTree& t) { t.write_file("a/new", "n"); });
  EXPECT_EQ(settle(), std::vector<std::string>{});
  // Looked up component by component: the trailing separator names the same path.
  ASSERT_TRUE(watcher_->watch(tree_.root() / "a", RecursiveMode::Recursive).has_value());
  EXPECT_TRUE(watcher_->unwatch(tree_.root() / "a" / "").has_value());
}

TEST_F(PollWatcherTest, WatchingAgainReplacesTheWatch) {
  tree_.make_dir("sub");
  tree_.set_all_mtimes(kPast);
  start(false);
  ASSERT_TRUE(watcher_->watch(tree_.root(), RecursiveMode::NonRecursive).has_value());
  ASSERT_TRUE(watcher_->watch(tree_.root(), RecursiveMode::Recursive).has_value());
  EXPECT_TRUE(recorder_.take().empty());
  apply([](TempTree& t) { t.write_file("sub/deep", "d"); });
  // Only the recursive watch sees below the direct entries.
  EXPECT_EQ(settle(), (std::vector<std::string>{"Modify(Metadata(WriteTime)) sub",
                                                 "Create(Any) sub/deep"}));
}

TEST_F(PollWatcherTest, ScanHandlerSeesTheFirstSnapshotOnly) {
  tree_.write_file(tree_.make_dir("a") / "x", "x");
  start(false);
  ASSERT_TRUE(watcher_->watch(tree_.root(), RecursiveMode::Recursive).has_value());
  EXPECT_EQ(scanned(), (std::vector<std::string>{".", "a", "a/x"}));

  apply([](TempTree& t) { t.write_file("a/y", "y"); });
  EXPECT_FALSE(settle().empty());
  EXPECT_EQ(scanned(), (std::vector<std::string>{".", "a", "a/x"}));
}

TEST_F(PollWatcherTest, ConfigureAppliesNothing) {
  start(false);
  auto applied = watcher_->configure(Config().with_poll_interval(std::chrono::seconds(1)));
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
}

TEST_F(PollWatcherTest, DestructionEndsTheThreadWithoutWaitingOutTheInterval) {
  tree_.make_dir("a");
  start(false, std::chrono::hours(1));
  ASSERT_TRUE(watcher_->watch(tree_.root(), RecursiveMode::Recursive).has_value());
  EXPECT_FALSE(recorder_.handler_dropped());
  // The thread is in its hour-long wait; only the closing channel can end it in time.
  watcher_.reset();
  EXPECT_TRUE(recorder_.wait_handler_dropped());
}

TEST_F(PollWatcherTest, CreateWithTheDefaultConfigurationWatches) {
  // The public constructor: 30 s interval, no hashing; watch works at once.
  tree_.make_dir("a");
  auto created = PollWatcher::create(recorder_.handler(), Config());
  ASSERT_TRUE(created.has_value());
  watcher_ = std::move(created).value();
  ASSERT_TRUE(watcher_->watch(tree_.root(), RecursiveMode::NonRecursive).has_value());
  EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(PollWatcherTest, WalkErrorsAreLoggedBeforeTheyReachTheHandler) {
  varnel_log::ScopedCapture capture;
  tree_.make_dir("w");
  tree_.symlink("w/loop", ".");
  start(false, std::chrono::hours(1));
  ASSERT_TRUE(watcher_->watch(tree_.root() / "w", RecursiveMode::Recursive).has_value());

  std::vector<varnel_log::CapturedRecord> records;
  for (const auto& record : capture->records()) {
    if (record.target == "ostrel::poll::data") records.push_back(record);
  }
  const std::string root_rendering = varnel_text::debug_string(tree_.root() / "w");
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].level, varnel_log::Level::Trace);
  EXPECT_EQ(records[0].message, "rescanning " + root_rendering);
  EXPECT_EQ(records[1].level, varnel_log::Level::Warn);
  EXPECT_TRUE(records[1].message.starts_with("error while walking the watched tree: WalkError { "))
      << records[1].message;
  // The polling thread's first pass may have reported the loop once more.
  std::vector<std::string> reported = describe_all(recorder_.take());
  ASSERT_FALSE(reported.empty());
  for (const std::string& line : reported) {
    EXPECT_EQ(line, "Error: filesystem loop: \"ROOT/w/loop\" leads back to \"ROOT/w\"");
  }
}

TEST(PollWatcherHandlerFailure, AThrowingHandlerLeavesTheWatcherInert) {
  TempTree tree;
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto created = PollWatcher::create(
      [calls](EventResult) {
        ++*calls;
        throw std::runtime_error("handler failed");
      },
      Config().with_poll_interval(std::chrono::hours(1)));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<PollWatcher> watcher = std::move(created).value();

  EXPECT_THROW((void)watcher->watch(tree.root() / "missing", RecursiveMode::Recursive),
               std::runtime_error);
  // The state may be half-updated: later calls leave it alone instead of reporting again.
  EXPECT_TRUE(watcher->watch(tree.root() / "also-missing", RecursiveMode::Recursive).has_value());
  EXPECT_EQ(calls->load(), 1);
}

}  // namespace
}  // namespace ostrel::poll::test
