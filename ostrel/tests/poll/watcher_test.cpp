// PollWatcher: watch and unwatch results, the scan handler, configure and the thread's end.
#include <gtest/gtest.h>

#include <stdexcept>

#include "varnel_log/capture.hpp"
#include "watcher_fixture.hpp"

namespace ostrel::poll::test {
namespace {

// watch succeeds although the path does not exist; the failure reaches the handler as a single
// NotFound result. This differs from a watched file that is removed later, which stays watched.
TEST_F(PollWatcherTest, MissingPathGoesToTheHandlerAndIsNeverWatched) {
  start(false);
  const std::filesystem::path missing = tree_.path() / "missing";
  ASSERT_TRUE(watcher_->watch(missing, RecursiveMode::Recursive).has_value());

  std::vector<EventResult> results = recorder_.take();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  const Error& error = results[0].error();
  ASSERT_TRUE(error.kind.is<ErrorKind::Io>());
  EXPECT_EQ(error.kind.get_if<ErrorKind::Io>()->error.kind(), varnel_util::IoErrorKind::NotFound);
  EXPECT_EQ(error.paths, std::vector<std::filesystem::path>{missing});

  // Had the path been kept, this would yield a creation. The failing unwatch below confirms that
  // no watch was registered.
  apply([](TempDir& t) { t.write("missing", "here now"); });
  EXPECT_EQ(settle(), std::vector<std::string>{});
  EXPECT_FALSE(watcher_->unwatch(missing).has_value());
}

// The error goes to the caller, not to the handler. With no paths attached, its display has no
// "about [...]" part.
TEST_F(PollWatcherTest, UnwatchOfAnUnknownPathIsWatchNotFoundWithoutPaths) {
  start(false);
  auto result = watcher_->unwatch(tree_.path() / "never");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().kind.is<ErrorKind::WatchNotFound>());
  EXPECT_TRUE(result.error().paths.empty());
  EXPECT_EQ(result.error().display(), "No watch was found.");
}

TEST_F(PollWatcherTest, UnwatchEndsReportsSilently) {
  tree_.mkdir("a");
  start(false);
  ASSERT_TRUE(watcher_->watch(tree_.path(), RecursiveMode::Recursive).has_value());
  ASSERT_TRUE(watcher_->unwatch(tree_.path()).has_value());
  // The recursive watch would have reported this new file, so silence shows that unwatch took
  // effect.
  apply([](TempDir& t) { t.write("a/new", "n"); });
  EXPECT_EQ(settle(), std::vector<std::string>{});
  // Looked up component by component: the trailing separator names the same path.
  ASSERT_TRUE(watcher_->watch(tree_.path() / "a", RecursiveMode::Recursive).has_value());
  EXPECT_TRUE(watcher_->unwatch(tree_.path() / "a" / "").has_value());
}

// The second watch on the same path changes its mode from direct entries only to the whole tree.
TEST_F(PollWatcherTest, WatchingAgainReplacesTheWatch) {
  tree_.mkdir("sub");
  // Puts sub's write time in the past, so that adding an entry to it later is sure to move the
  // time forward.
  tree_.set_all_mtimes(kPast);
  start(false);
  ASSERT_TRUE(watcher_->watch(tree_.path(), RecursiveMode::NonRecursive).has_value());
  ASSERT_TRUE(watcher_->watch(tree_.path(), RecursiveMode::Recursive).has_value());
  // Replacing a watch takes a new snapshot without reporting the existing entries as removed or
  // created.
  EXPECT_TRUE(recorder_.take().empty());
  apply([](TempDir& t) { t.write("sub/deep", "d"); });
  // Only the recursive watch sees below the direct entries.
  EXPECT_EQ(settle(), (std::vector<std::string>{"Modify(Metadata(WriteTime)) sub",
                                                 "Create(Any) sub/deep"}));
}

// The scan handler is separate from the event handler: it is told of the entries found while watch
// builds its snapshot, not of those found by later passes.
TEST_F(PollWatcherTest, ScanHandlerSeesTheFirstSnapshotOnly) {
  tree_.write(tree_.mkdir("a") / "x", "x");
  start(false);
  ASSERT_TRUE(watcher_->watch(tree_.path(), RecursiveMode::Recursive).has_value());
  EXPECT_EQ(scanned(), (std::vector<std::string>{".", "a", "a/x"}));

  apply([](TempDir& t) { t.write("a/y", "y"); });
  // Proves that a pass has seen a/y; otherwise the unchanged list below would show nothing.
  EXPECT_FALSE(settle().empty());
  EXPECT_EQ(scanned(), (std::vector<std::string>{".", "a", "a/x"}));
}

// The call succeeds but carries false: the new interval was not applied, and that is not an error.
TEST_F(PollWatcherTest, ConfigureAppliesNothing) {
  start(false);
  auto applied = watcher_->configure(Config().with_poll_interval(std::chrono::seconds(1)));
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
}

TEST_F(PollWatcherTest, DestructionEndsTheThreadWithoutWaitingOutTheInterval) {
  tree_.mkdir("a");
  // With an hour between passes, a thread that slept out its interval could not finish in time for
  // the wait below.
  start(false, std::chrono::hours(1));
  ASSERT_TRUE(watcher_->watch(tree_.path(), RecursiveMode::Recursive).has_value());
  // Rules out a handler that was already gone, so the wait below can only be met by the
  // destruction.
  EXPECT_FALSE(recorder_.handler_dropped());
  // The thread is in its hour-long wait; only the closing channel can end it in time.
  watcher_.reset();
  EXPECT_TRUE(recorder_.wait_handler_dropped());
}

TEST_F(PollWatcherTest, CreateWithTheDefaultConfigurationWatches) {
  // The public constructor: 30 s interval, no hashing; watch works at once.
  tree_.mkdir("a");
  // Built directly instead of through start, which always passes its own interval. Keeping the
  // result in watcher_ lets TearDown end it.
  auto created = PollWatcher::create(recorder_.handler(), Config());
  ASSERT_TRUE(created.has_value());
  watcher_ = std::move(created).value();
  ASSERT_TRUE(watcher_->watch(tree_.path(), RecursiveMode::NonRecursive).has_value());
  EXPECT_TRUE(recorder_.take().empty());
}

TEST_F(PollWatcherTest, WalkErrorsAreLoggedBeforeTheyReachTheHandler) {
  // Has to exist before the watcher starts, so that the records of the first walk are caught.
  varnel_log::ScopedCapture capture;
  tree_.mkdir("w");
  tree_.symlink(".", "w/loop");
  start(false, std::chrono::hours(1));
  ASSERT_TRUE(watcher_->watch(tree_.path() / "w", RecursiveMode::Recursive).has_value());

  std::vector<varnel_log::CapturedRecord> records;
  // Records from other targets are left out, so the indexes below count only those of the poll
  // data.
  for (const auto& record : capture->records()) {
    if (record.target == "ostrel::poll::data") records.push_back(record);
  }
  const std::string root_rendering = varnel_text::debug_string(tree_.path() / "w");
  // A lower bound, because a further pass may add records. The first two are expected to be the
  // trace that opens the scan and the warning for the loop.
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
    EXPECT_EQ(line,
              "Error: Too many levels of symbolic links (os error 40) about [\"ROOT/w/loop\", "
              "\"ROOT/w\"]");
  }
}

// Uses no fixture, since its handler throws instead of recording. One exception must turn the
// watcher off without breaking later calls.
TEST(PollWatcherHandlerFailure, AThrowingHandlerLeavesTheWatcherInert) {
  TempDir tree;
  // Shared with the handler, which the watcher owns and may call from its own thread, hence the
  // atomic counter.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto created = PollWatcher::create(
      [calls](EventResult) {
        ++*calls;
        throw std::runtime_error("handler failed");
      },
      Config().with_poll_interval(std::chrono::hours(1)));
  ASSERT_TRUE(created.has_value());
  std::unique_ptr<PollWatcher> watcher = std::move(created).value();

  // The missing path makes watch call the handler on the caller's thread, so the exception comes
  // out of watch itself.
  EXPECT_THROW((void)watcher->watch(tree.path() / "missing", RecursiveMode::Recursive),
               std::runtime_error);
  // The state may be half-updated: later calls leave it alone instead of reporting again.
  EXPECT_TRUE(watcher->watch(tree.path() / "also-missing", RecursiveMode::Recursive).has_value());
  EXPECT_EQ(calls->load(), 1);
}

}  // namespace
}  // namespace ostrel::poll::test
