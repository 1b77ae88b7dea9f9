// The action worker: one handler call per batch, synchronous and asynchronous returns, quitting,
// taking over jobs and forgetting dead ones.
#include "action/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core_support.hpp"
#include "late_join_set.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/time.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using varnel_events::Event;
using varnel_events::Priority;
using testing::path_event;
using testing::paths_of;
using Paths = std::vector<std::string>;
using WorkerResult = varnel_util::Expected<void, CriticalError>;

// The handler writes the list from the worker's thread; reads go through the same lock.
std::mutex extant_mutex;
// Polled from the test thread while a handler may be appending. Only the size leaves the lock,
// never a reference into the list.
std::size_t extant_seen_size(const std::shared_ptr<std::vector<std::vector<Id>>>& seen) {
  std::lock_guard lock(extant_mutex);
  return seen->size();
}

// Runs one action worker on its own runtime and keeps the sending end of its event queue. A test
// sets up the config, calls start() once, since that moves the receiver away, then sends events
// and collects the result with finish().
class ActionWorker : public ::testing::Test {
 protected:
  ActionWorker() {
    // Without a throttle window the tests can expect one event per batch, such as {"a"} then
    // {"b"}.
    config->throttle.replace(0ns);
    auto [sender, receiver] = varnel_rt::priority::bounded<Event, Priority>(64);
    events.emplace(std::move(sender));
    events_out.emplace(std::move(receiver));
  }

  // Starts the worker; it owns the receiving end of the event queue from now on.
  void start() { worker = runtime.spawn(action_worker(config, errors.first, std::move(*events_out))); }

  // Blocks the test thread until the worker ends or the patience runs out. A missing result is
  // recorded as a failure here and then replaced by a success value, so the caller's remaining
  // checks still run.
  WorkerResult finish() {
    auto ended = runtime.block_on(bounded_join());
    EXPECT_TRUE(ended.has_value()) << "the worker did not end, or ended abnormally";
    return ended ? std::move(*ended) : WorkerResult();
  }

  // ASSERT inside a helper returns from the helper only: a refused event fails the test, but the
  // test body goes on.
  void send(const std::string& path, Priority priority = Priority::Normal) {
    ASSERT_TRUE(events->try_send(path_event(path), priority).has_value());
  }

  // Every batch the handler saw, in order.
  std::vector<Paths> batches() {
    // Returns a copy made under the lock, so the caller can compare it while the handler keeps
    // adding batches.
    std::lock_guard lock(seen->mutex);
    return seen->batches;
  }

  // Held through a shared pointer that handlers capture by value, so a handler does not depend on
  // the fixture's lifetime.
  struct Seen {
    std::mutex mutex;
    std::vector<Paths> batches;
    void add(const Handler& handler) {
      std::lock_guard lock(mutex);
      batches.push_back(paths_of(*handler.events));
    }
  };

  // Declared first and so destroyed last, after the queue ends and the join handle below.
  varnel_rt::Runtime runtime{2};
  std::shared_ptr<Config> config = std::make_shared<Config>();
  // The receiver stays here, which keeps the error queue open until a test replaces it.
  std::pair<ErrorSender, ErrorReceiver> errors = varnel_rt::mpsc::bounded<RuntimeError>(8);
  // Kept for the whole test, so the queue does not close for want of a sender; a test that wants
  // it closed calls close().
  std::optional<EventSender> events;
  std::optional<EventReceiver> events_out;
  varnel_rt::JoinHandle<WorkerResult> worker;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

 private:
  // The worker's result; nothing when it did not end within the patience or ended abnormally.
  varnel_rt::Task<std::optional<WorkerResult>> bounded_join() {
    auto join = worker.join();
    auto patience = varnel_rt::sleep_for(testing::kPatience);
    auto winner = co_await varnel_rt::race(std::move(join), std::move(patience));
    // Index 1 is the timer, the second task given to the race.
    if (winner.index() == 1) co_return std::nullopt;
    auto& outcome = std::get<0>(winner);
    // A join can win the race and still hold no worker result; the caller sees the same empty
    // answer as for a timeout.
    if (!outcome) co_return std::nullopt;
    co_return std::move(*outcome);
  }
};

TEST_F(ActionWorker, CallsTheHandlerOncePerBatchUntilTheQueueCloses) {
  varnel_log::ScopedCapture capture;
  config->on_action([seen = seen](Handler handler) {
    seen->add(handler);
    return handler;
  });
  start();
  send("a");
  // Waiting here keeps "a" and "b" from landing in one batch.
  ASSERT_TRUE(testing::eventually([&] { return batches().size() == 1; }));
  send("b");
  ASSERT_TRUE(testing::eventually([&] { return batches().size() == 2; }));
  // This handler never asks to quit, so closing the queue is what ends the worker, and it must
  // count as a normal end.
  events->close();
  EXPECT_TRUE(finish().has_value());
  EXPECT_EQ(batches(), (std::vector<Paths>{{"a"}, {"b"}}));
  for (const char* message : {"preparing action handler", "running action handler",
                              "take control of new tasks", "action handler finished",
                              "action worker finished"}) {
    EXPECT_TRUE(capture->contains(message, "varnel::action::worker")) << message;
  }
  // One message per batch, and there were two batches.
  EXPECT_EQ(capture->find("action handler finished").size(), 2u);
}

TEST_F(ActionWorker, AbortQuitsAfterTheBatchAndLeavesQueuedEventsAlone) {
  varnel_log::ScopedCapture capture;
  config->on_action([seen = seen](Handler handler) {
    seen->add(handler);
    handler.quit();
    return handler;
  });
  // Queued before the worker starts: once it quits, the queue refuses further events.
  send("first", Priority::High);
  send("second");
  send("third");
  start();
  EXPECT_TRUE(finish().has_value());
  // The High event is taken before the two Normal ones, and the quit applies once its batch is
  // done, so "second" and "third" never reach the handler.
  EXPECT_EQ(batches(), (std::vector<Paths>{{"first"}}));
  const auto quitting = capture->find("quitting worker");
  ASSERT_EQ(quitting.size(), 1u);
  EXPECT_EQ(quitting[0].field("manner"), "Abort");
  EXPECT_TRUE(capture->contains("action worker finished"));
}

TEST_F(ActionWorker, NextBatchWaitsForTheAsynchronousHandler) {
  auto busy = std::make_shared<std::atomic<bool>>(false);
  auto overlapped = std::make_shared<std::atomic<bool>>(false);
  config->on_action_return([seen = seen, busy, overlapped](Handler handler) -> ActionReturn {
    // exchange returns the old value. If "b" were handed out during the 50 ms in which the task
    // for "a" sleeps, it would find true here and record the overlap.
    if (busy->exchange(true)) overlapped->store(true);
    seen->add(handler);
    // The handler and the flag are parameters, not captures: a coroutine keeps its parameters in
    // its own frame, while captures would vanish with this lambda object when the outer handler
    // returns.
    auto finish_later = [](Handler handler, std::shared_ptr<std::atomic<bool>> busy) -> varnel_rt::Task<Handler> {
      co_await varnel_rt::sleep_for(50ms);
      // Cleared before the coroutine returns, because the next batch may start as soon as it has.
      busy->store(false);
      if (handler.events->size() == 1 && testing::path_of(handler.events->front()) == "last") handler.quit();
      co_return handler;
    };
    return ActionReturn::async(finish_later(std::move(handler), busy));
  });
  start();
  send("a");
  ASSERT_TRUE(testing::eventually([&] { return batches().size() == 1; }));
  send("b");
  // Low keeps this event behind "b", so the quit it triggers comes after both other batches.
  send("last", Priority::Low);
  EXPECT_TRUE(finish().has_value());
  EXPECT_FALSE(overlapped->load()) << "a batch was handed out while the previous handler ran";
  EXPECT_EQ(batches(), (std::vector<Paths>{{"a"}, {"b"}, {"last"}}));
}

TEST_F(ActionWorker, GracefulQuitStopsAndDeletesEveryJobAndWaitsForItsTask) {
  varnel_log::ScopedCapture capture;
  auto supervisor = std::make_shared<testing::SupervisorLog>();
  config->on_action([supervisor](Handler handler) {
    handler.new_jobs.emplace(Id{1, 1}, testing::start_job(supervisor));
    handler.quit_request = QuitManner::graceful(varnel_signals::Signal::Terminate, 2s);
    return handler;
  });
  start();
  send("a");
  EXPECT_TRUE(finish().has_value());
  // Read once, without polling, so a task that ended only after the worker would fail the test.
  EXPECT_TRUE(supervisor->ended.load()) << "the job's task must have ended before the worker";
  // The order is part of the check: the graceful stop with the handler's own signal and grace
  // comes first, then the plain stop, then the deletion.
  EXPECT_EQ(supervisor->seen(),
            (std::vector<std::string>{"GracefulStop { signal: Terminate, grace: 2s }", "Stop", "Delete"}));
  const auto graceful = capture->find("quitting worker gracefully");
  ASSERT_EQ(graceful.size(), 1u);
  EXPECT_EQ(graceful[0].field("signal"), "Terminate");
  EXPECT_EQ(graceful[0].field("grace"), "2s");
  // at(0) throws when the message was not captured, which fails the test instead of reading past
  // the end.
  EXPECT_EQ(capture->find("quitting job").at(0).field("id"), "Id { thread: 1, counter: 1 }");
  EXPECT_EQ(capture->find("taking control of new task").at(0).field("id"), "Id { thread: 1, counter: 1 }");
  EXPECT_TRUE(capture->contains("waiting for graceful shutdown tasks"));
  EXPECT_TRUE(capture->contains("waiting for job tasks to end"));
}

TEST_F(ActionWorker, GracefulQuitWithoutJobsEndsAtOnce) {
  varnel_log::ScopedCapture capture;
  config->on_action([](Handler handler) {
    handler.quit_request = QuitManner::graceful(varnel_signals::Signal::Hangup, 1s);
    return handler;
  });
  start();
  send("a");
  EXPECT_TRUE(finish().has_value());
  // The worker passes through this step even though it has no job to wait for.
  EXPECT_TRUE(capture->contains("waiting for job tasks to end"));
  EXPECT_TRUE(capture->contains("action worker finished"));
}

// Batch 1 starts a live job and a gone one; batch 2 replaces the live one under the same id;
// batch 3 looks at what the worker knows.
TEST_F(ActionWorker, KnownJobsAreReplacedByIdAndDeadOnesForgotten) {
  varnel_log::ScopedCapture capture;
  auto first = std::make_shared<testing::SupervisorLog>();
  auto second = std::make_shared<testing::SupervisorLog>();
  auto extant_seen = std::make_shared<std::vector<std::vector<Id>>>();
  auto replacement_gone = std::make_shared<std::optional<varnel_supervisor::Flag>>();
  auto third_extant_gone = std::make_shared<std::optional<varnel_supervisor::Flag>>();
  config->on_action([first, second, extant_seen, replacement_gone, third_extant_gone](Handler handler) {
    std::vector<Id> ids;
    for (const auto& entry : handler.extant) ids.push_back(entry.first);
    // Sorted so that the comparisons below do not depend on the order in which the map yields its
    // entries.
    std::sort(ids.begin(), ids.end(), [](Id a, Id b) { return a.counter < b.counter; });
    std::size_t call = 0;
    {
      // Appending and counting under one lock ties the call number to this batch's entry. The
      // block ends before any job is started, so the lock is not held meanwhile.
      std::lock_guard lock(extant_mutex);
      extant_seen->push_back(ids);
      call = extant_seen->size();
    }
    switch (call) {
      case 1:
        handler.new_jobs.emplace(Id{1, 1}, testing::start_job(first));
        // This job has already ended, so batch 2 must no longer find counter 2 among the known
        // jobs.
        handler.new_jobs.emplace(Id{1, 2}, testing::start_job(first, /*already_gone=*/true));
        break;
      case 2: {
        auto job = testing::start_job(second);
        // Taken before the job is moved into the map, to be compared with the flag that batch 3
        // finds.
        replacement_gone->emplace(job.first.gone());
        handler.new_jobs.emplace(Id{1, 1}, std::move(job));
        break;
      }
      default:
        third_extant_gone->emplace(handler.extant.at(Id{1, 1}).gone());
        handler.quit();
    }
    return handler;
  });
  start();
  const Paths paths = {"a", "b", "c"};
  // Counts from 1 to match the list size: after paths[0] is sent, the loop waits for one entry.
  for (std::size_t sent = 1; sent <= paths.size(); ++sent) {
    send(paths[sent - 1]);
    // One batch per event: the next is sent once the handler has seen this one.
    ASSERT_TRUE(testing::eventually([&] { return extant_seen_size(extant_seen) >= sent; }));
  }
  EXPECT_TRUE(finish().has_value());
  // No handler runs once the worker has ended, so the list is read here without the mutex.
  ASSERT_EQ(extant_seen->size(), 3u);
  EXPECT_TRUE((*extant_seen)[0].empty());
  EXPECT_EQ((*extant_seen)[1], (std::vector<Id>{Id{1, 1}})) << "the gone job is collected";
  EXPECT_EQ((*extant_seen)[2], (std::vector<Id>{Id{1, 1}}));
  ASSERT_TRUE(third_extant_gone->has_value() && replacement_gone->has_value());
  // Shows that id {1, 1} leads to the second job in batch 3, not just that some job is still known
  // under it.
  EXPECT_TRUE((*third_extant_gone)->same_flag(**replacement_gone));
  EXPECT_EQ(capture->find("job is dead, gc'ing").at(0).field("id"), "Id { thread: 1, counter: 2 }");
  EXPECT_TRUE(capture->contains("garbage collect old tasks"));
  // Abort tells the jobs nothing.
  EXPECT_TRUE(first->seen().empty());
  EXPECT_TRUE(second->seen().empty());
}

TEST_F(ActionWorker, FilterErrorWithTheErrorQueueGoneEndsWithTheCriticalError) {
  varnel_log::ScopedCapture capture;
  config->filterer.replace(std::make_shared<testing::SteeredFilterer>());
  // Assigning over the receiver destroys the old one and so closes the queue whose sender the
  // worker gets. The new receiver belongs to an unrelated queue and only fills the place.
  errors.second = varnel_rt::mpsc::bounded<RuntimeError>(1).second;
  start();
  send("fail");
  const auto ended = finish();
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().is<CriticalError::ErrorChannelSend>());
  // The closing message belongs to a normal end; the critical error must leave before it.
  EXPECT_FALSE(capture->contains("action worker finished"));
}

TEST(LateJoinSet, JoinsTasksAddedLaterAndCancelsTheRestOnDestruction) {
  varnel_rt::Runtime runtime(2);
  auto kept = std::make_shared<testing::SupervisorLog>();
  // The control queue outlives the set: only cancellation can end the supervising task.
  auto channel = varnel_supervisor::priority_channel();
  const bool ok = runtime.block_on([](std::shared_ptr<testing::SupervisorLog> kept,
                                      varnel_supervisor::PriorityReceiver receiver) -> varnel_rt::Task<bool> {
    LateJoinSet set;
    set.insert(varnel_rt::spawn(testing::supervise(std::move(receiver), varnel_supervisor::Flag(), kept)));
    // A task aborted before its first run never starts; make sure this one did.
    for (int waited = 0; !kept->started.load(); ++waited) {
      // Gives up after 30000 sleeps of 1 ms, about 30 seconds or more, so a task that never starts
      // fails the test instead of hanging it.
      if (waited > 30000) co_return false;
      co_await varnel_rt::sleep_for(1ms);
    }
    // Added after the supervising task but the only one that can end by itself, so join_next must
    // return this one and leave a size of 1.
    set.spawn(varnel_rt::sleep_for(1ms));
    auto first = co_await set.join_next();
    if (!first || !first->has_value() || set.size() != 1) co_return false;
    {
      // An empty set must answer at once: join_all returns and join_next yields nothing, where
      // waiting would block for ever.
      LateJoinSet empty;
      co_await empty.join_all();
      if (co_await empty.join_next()) co_return false;
    }
    // Leaving the coroutine destroys the set while the supervising task is still in it, which
    // triggers the cancellation checked below.
    co_return true;
  }(kept, std::move(channel.second)));
  EXPECT_TRUE(ok);
  // Polled, because the cancelled task may wind down on another thread after block_on has
  // returned.
  EXPECT_TRUE(testing::eventually([&] { return kept->ended.load(); }));
}

}  // namespace
}  // namespace varnel
