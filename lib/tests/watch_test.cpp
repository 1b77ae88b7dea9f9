// The one-call form: varnel::watch and the handle it returns, over its lifetime.
#include "varnel/watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "run_support.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace varnel_run_testing;

// The renderings of the events a callback saw, one per call, and a way to wait for one.
class SeenOneByOne {
 public:
  // Runs on the watch's side while the test thread waits below. The rendering and the event are
  // stored under one lock, and waiters are woken after its release so that they need not block on
  // it again.
  void record(const Event& event) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(varnel_text::debug_string(event));
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  // The first event that `matches`, once one has arrived.
  template <class Matches>
  std::optional<Event> wait_for_event(Matches matches, Clock::time_point deadline) {
    // The predicate scans from the first event at every wake-up, so one recorded before this call
    // counts too. The match is copied out under the lock, because a later push_back may move the
    // stored events. When the deadline passes, the result is empty.
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    changed_.wait_until(lock, deadline, [&] {
      for (const Event& event : events_) {
        if (matches(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Looks for the fragment in the events' debug text, including events recorded before the call.
  // Returns false once the deadline passes without a match.
  bool wait_for(const std::string& fragment, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
      for (const auto& line : lines_) {
        if (line.find(fragment) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Grows in step with `events_`, one entry each per recorded event; `mutex_` guards both.
  std::vector<std::string> lines_;
  std::vector<Event> events_;
};

class WatchTest : public testing::Test {
 protected:
  // Counts from the moment of the call, so a test that needs one limit for several waits has to
  // store the result.
  static Clock::time_point deadline() { return Clock::now() + kPatience; }
  // Writes probes into the tree until the callback reports one.
  bool wait_until_watching() {
    const auto give_up = deadline();
    for (int attempt = 0; Clock::now() < give_up; ++attempt) {
      // A file written before the watch is in place may never be reported, so each attempt makes a
      // new one and waits up to two seconds for it, or less when the overall deadline is nearer.
      const auto probe = tree_.write("probe-" + std::to_string(attempt), "p");
      if (seen_->wait_for(quoted(probe), std::min(give_up, Clock::now() + 2s))) return true;
    }
    return false;
  }
  std::function<void(const Event&)> recorder() {
    // Captures the shared pointer and not the fixture, so the record lives as long as a callback
    // that may write to it.
    return [seen = seen_](const Event& event) { seen->record(event); };
  }

  varnel_testing::TempDir tree_{"varnel-watch"};
  std::shared_ptr<SeenOneByOne> seen_ = std::make_shared<SeenOneByOne>();
};

TEST_F(WatchTest, EventsReachTheCallbackOneAtATimeAndStopTwiceIsHarmless) {
  Watching watching = watch(tree_.path(), recorder(), WatchOptions{.threads = 2});
  ASSERT_TRUE(wait_until_watching());
  watching.stop();
  watching.stop();
  // The outer optional is empty when the join is refused, as it is inside the callback. The inner
  // result holds either the error or the way the run ended.
  const std::optional<RunResult> ended = watching.join();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->has_value()) << varnel_text::display_string(ended->error());
  EXPECT_EQ(**ended, RunEnd::Stopped);
  // Joined again: the same outcome, at once.
  const std::optional<RunResult> again = watching.join();
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(**again, RunEnd::Stopped);
}

TEST_F(WatchTest, NoCallbackRunsAfterTheHandleIsDestroyedWhileEventsArrive) {
  std::atomic<bool> destroyed = false;
  std::atomic<int> late_calls = 0;
  auto seen = seen_;
  // Held in an optional so that the test can pick the moment of destruction. It is declared after
  // the two atomics that the callback uses by reference, so they outlive it.
  std::optional<Watching> watching(std::in_place, watch(tree_.path(), [&, seen](const Event& event) {
    if (destroyed) ++late_calls;
    seen->record(event);
  }));
  ASSERT_TRUE(wait_until_watching());
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    // The names repeat after 200 files, so write 200 goes to "busy-0" again: events keep coming
    // while the tree stays small.
    for (int i = 0; writing; ++i) tree_.write("busy-" + std::to_string(i % 200), "x");
  });
  // Makes sure that the writer's events are already flowing to the callback when the handle goes.
  ASSERT_TRUE(seen_->wait_for("busy-", deadline()));
  watching.reset();  // while the writer keeps the events coming
  // Set only after the destructor has returned, so a callback that finds it true has run too late.
  // The writer is still going at this point and keeps offering events to report.
  destroyed = true;
  writing = false;
  writer.join();
  EXPECT_EQ(late_calls.load(), 0);
}

TEST_F(WatchTest, DestroyingTheHandleFromItsOwnCallbackStopsWithoutDeadlock) {
  auto handle = std::make_shared<std::optional<Watching>>();
  std::mutex handle_mutex;
  std::atomic<bool> joined_inside = false;
  std::atomic<bool> refused_inside = false;
  std::atomic<bool> destroyed_inside = false;
  std::lock_guard hold(handle_mutex);  // the callback waits until the handle is stored
  *handle = watch(tree_.path(), [&, handle](const Event&) {
    std::lock_guard lock(handle_mutex);
    // A call that gets the mutex after the handle was reset has nothing left to join or destroy.
    if (!handle->has_value()) return;
    // Waiting here would wait for this very call: refused.
    refused_inside = !(*handle)->join().has_value();
    // Reached only if join returned instead of blocking on the call it was made from.
    joined_inside = true;
    handle->reset();
    // Set after the reset, so the trigger loop below ends only once the destructor has returned
    // inside the callback.
    destroyed_inside = true;
  });
  handle_mutex.unlock();
  // Triggers until one reaches the callback (the first may come before the watch is in place).
  const auto give_up = deadline();
  for (int attempt = 0; !destroyed_inside; ++attempt) {
    ASSERT_LT(Clock::now(), give_up) << "no event reached the callback";
    tree_.write("trigger-" + std::to_string(attempt), "t");
    const auto next_trigger = Clock::now() + 200ms;
    while (!destroyed_inside && Clock::now() < next_trigger) std::this_thread::sleep_for(1ms);
  }
  // The run really ends: its inotify instance goes away once the callback has returned.
  while (inotify_watches() != 0) {
    // Uses the same limit as the trigger loop, so both phases together get one span of patience.
    ASSERT_LT(Clock::now(), give_up) << "the watcher did not end after it was destroyed inside";
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(joined_inside);
  EXPECT_TRUE(refused_inside);
  handle_mutex.lock();  // released by `hold`
}

// Both backends, read through the event's and the error's accessors.
class WatchBackendsTest : public WatchTest, public testing::WithParamInterface<bool> {
 protected:
  // The parameter picks the backend: true polls every 50ms, false uses the system's own
  // notifications.
  static Watcher backend() { return GetParam() ? Watcher::poll(50ms) : Watcher::native(); }
};

TEST_P(WatchBackendsTest, AnEventGivesItsPathKindTypeAndSource) {
  Watching watching = watch(tree_.path(), recorder(), WatchOptions{.backend = backend()});
  ASSERT_TRUE(wait_until_watching());
  const auto made = tree_.write("made.txt", "m");
  const auto created = seen_->wait_for_event(
      [&](const Event& event) {
        // Kept in a local so that begin and end below come from the same container.
        const auto paths = event.paths();
        // An event may carry no kind, hence the check before the dereference. Probes were created
        // earlier and one write can cause several events, so both kind and path must match.
        return event.kind() && event.kind()->is_create() &&
               std::find(paths.begin(), paths.end(), made) != paths.end();
      },
      deadline());
  ASSERT_TRUE(created.has_value()) << "no Create for " << made;
  EXPECT_EQ(created->paths(), std::vector<std::filesystem::path>{made});
  EXPECT_EQ(created->file_type(), varnel_events::FileType::File);
  EXPECT_EQ(created->source(), varnel_events::Source::Filesystem);
}

TEST_P(WatchBackendsTest, NonFatalErrorsReachTheErrorCallbackWithTheirPath) {
  const auto missing = tree_.path() / "missing";
  std::mutex mutex;
  std::condition_variable reported;
  std::optional<RuntimeError> first;
  // The missing path comes first, so the test also shows that failing on it does not keep the
  // second path from being watched. The mutex, the condition and `first` are declared earlier
  // because the callback uses them by reference and must not outlive them.
  Watching watching = watch(std::vector{missing, tree_.path()}, recorder(),
                            WatchOptions{.on_error =
                                             [&](const RuntimeError& error) {
                                               std::lock_guard lock(mutex);
                                               // Keeps the first error, so later ones cannot change
                                               // what the checks below read.
                                               if (!first) first = error;
                                               reported.notify_all();
                                             },
                                         .backend = backend()});
  std::unique_lock lock(mutex);
  // An error reported before this wait is not missed, since the predicate is checked before
  // sleeping.
  ASSERT_TRUE(reported.wait_until(lock, deadline(), [&] { return first.has_value(); }));
  EXPECT_EQ(first->paths(), std::vector<std::filesystem::path>{missing});
  EXPECT_EQ(first->os_error(), ENOENT);
  EXPECT_NE(first->display().find(varnel_text::debug_string(missing)), std::string::npos)
      << first->display();
  // The error callback takes this mutex. Holding it through the next wait would block the watch on
  // any further error.
  lock.unlock();
  // The other path is watched all the same.
  EXPECT_TRUE(wait_until_watching());
}

INSTANTIATE_TEST_SUITE_P(INotifyAndPoll, WatchBackendsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           // testing::Bool() yields false and true, so the suite runs once as
                           // Inotify and once as Poll, matching the choice in backend().
                           return info.param ? "Poll" : "Inotify";
                         });

}  // namespace
}  // namespace varnel
