// PollWatcher: watch and unwatch results, the scan handler, configure and the thread's end.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::poll::test
