// Tasks: awaiting, spawning, joining, aborting, task sets and runtime shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "varnel_rt/cancelled.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/task_set.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace {

using namespace std::chrono_literals;
using testing::run;

Task<int> add(int a, int b) { co_return a + b; }

Task<int> fail(std::string message) {
  throw std::runtime_error(message);
  co_return 0;
}

// Parks forever (until aborted).
Task<void> park_forever() {
  auto never = std::make_shared<NotifyOne>();
  co_await never->notified();
}

TEST(Task, AwaitsChildrenInlineAndPassesValuesAndExceptions) {
  auto root = []() -> Task<std::string> {
    int sum = co_await add(2, 3);
    std::string caught;
    try {
      co_await fail("boom");
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    co_return std::to_string(sum) + " " + caught;
  };
  EXPECT_EQ(run(root()), "5 boom");
}

// Each child here finishes without suspending. Without an optimised tail call every child used
// to leave a frame on the stack, and a long loop like this one overflowed it in debug builds.
TEST(Task, ManyChildrenThatFinishAtOnceDoNotGrowTheStack) {
  auto root = []() -> Task<long> {
    long total = 0;
    for (int i = 0; i < 1'000'000; ++i) total += co_await add(i % 3, 0);
    co_return total;
  };
  EXPECT_EQ(run(root()), 999'999);
}

// Mixed: children that suspend on a timer and are resumed from another thread, in between
// children that finish at once, still hand their values back in order.
TEST(Task, ChildrenThatSuspendResumeTheirParent) {
  auto nested = [](int value) -> Task<int> {
    co_await sleep_for(0ms);
    co_return co_await add(value, 1);
  };
  auto root = [&]() -> Task<int> {
    int total = 0;
    for (int i = 0; i < 200; ++i) {
      total += co_await nested(i);
      total += co_await add(0, 0);
    }
    co_return total;
  };
  EXPECT_EQ(run(root()), 200 * 201 / 2);
}

TEST(Task, BlockOnRethrowsTheRootTasksException) {
  EXPECT_THROW(run(fail("root")), std::runtime_error);
}

TEST(Spawn, JoinReportsValuePanicAndCancellation) {
  auto root = []() -> Task<void> {
    auto ok = spawn(add(20, 22));
    auto panicked = spawn(fail("boom"));
    auto aborted = spawn(park_forever());
    aborted.abort();

    auto ok_result = co_await ok.join();
    EXPECT_TRUE(ok_result.has_value());
    if (ok_result) {
      EXPECT_EQ(*ok_result, 42);
    }

    auto panic_result = co_await panicked.join();
    EXPECT_FALSE(panic_result.has_value());
    if (!panic_result) {
      EXPECT_TRUE(panic_result.error().is_panic());
      EXPECT_EQ(panic_result.error().panic_message(), "boom");
      EXPECT_EQ(panic_result.error().task_id(), panicked.id());
    }

    auto abort_result = co_await aborted.join();
    EXPECT_FALSE(abort_result.has_value());
    if (!abort_result) {
      EXPECT_TRUE(abort_result.error().is_cancelled());
    }
    EXPECT_TRUE(aborted.is_finished());
  };
  run(root());
}

TEST(Spawn, AbortBeforeTheFirstRunNeverRunsTheTask) {
  auto root = []() -> Task<void> {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto body = [](std::shared_ptr<std::atomic<bool>> flag) -> Task<void> {
      *flag = true;
      co_return;
    };
    // Keep every worker busy so the spawned task cannot start before the abort.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto hold = [](std::shared_ptr<std::atomic<bool>> release) -> Task<void> {
      while (!*release) std::this_thread::yield();
      co_return;
    };
    auto blocker = spawn(hold(gate));
    auto handle = spawn(body(ran));
    handle.abort();
    *gate = true;
    auto result = co_await handle.join();
    EXPECT_FALSE(result.has_value());
    if (!result) {
      EXPECT_TRUE(result.error().is_cancelled());
    }
    EXPECT_FALSE(*ran);
    co_await blocker.join();
  };
  run(root());
}

TEST(Spawn, ATaskThatCatchesCancelledAndReturnsReportsSuccess) {
  auto root = []() -> Task<void> {
    auto started = std::make_shared<NotifyOne>();
    auto stubborn = [](std::shared_ptr<NotifyOne> started) -> Task<int> {
      started->notify_one();
      bool parked_wait_cancelled = false;
      try {
        co_await park_forever();
      } catch (const Cancelled&) {
        parked_wait_cancelled = true;
      }
      // Every later wait throws too, but a plain return still succeeds.
      bool later_wait_cancelled = false;
      try {
        co_await sleep_for(1ms);
      } catch (const Cancelled&) {
        later_wait_cancelled = true;
      }
      co_return parked_wait_cancelled && later_wait_cancelled ? 7 : 0;
    };
    auto handle = spawn(stubborn(started));
    co_await started->notified();  // aborting before the first run would skip the body
    handle.abort();
    auto result = co_await handle.join();
    EXPECT_TRUE(result.has_value());
    if (result) {
      EXPECT_EQ(*result, 7);
    }
  };
  run(root());
}

// Spins (without yielding to the runtime) until `flag` is raised: false once the patience is
// out, so a flag that can never come fails the test instead of hanging it.
bool spin_until(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (!flag) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Spawn, SpawnedTasksRunInParallelWithTheirParent) {
  // The child waits for a flag that the parent, which never yields to it, raises only once the
  // child has started: the child sees it only if it runs on another thread rather than nested
  // in the parent (or queued behind it).
  auto root = []() -> Task<void> {
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto seen = std::make_shared<std::atomic<bool>>(false);
    auto child = [](std::shared_ptr<std::atomic<bool>> started,
                    std::shared_ptr<std::atomic<bool>> seen) -> Task<bool> {
      *started = true;
      co_return spin_until(*seen);
    };
    auto handle = spawn(child(started, seen));
    const bool child_started = spin_until(*started);
    *seen = true;
    auto child_saw_flag = co_await handle.join();
    EXPECT_TRUE(child_started) << "the child did not run while its parent held its thread";
    EXPECT_TRUE(child_saw_flag.has_value());
    if (child_saw_flag) {
      EXPECT_TRUE(*child_saw_flag) << "the child ran nested in its parent";
    }
  };
  run(root());
}

TEST(Spawn, SpawnOutsideATaskIsRefused) {
  EXPECT_THROW(spawn(add(1, 2)), std::logic_error);
}

TEST(TaskSet, JoinsInCompletionOrder) {
  auto root = []() -> Task<void> {
    auto delayed = [](int value, std::chrono::milliseconds delay) -> Task<int> {
      co_await sleep_for(delay);
      co_return value;
    };
    TaskSet<int> set;
    EXPECT_FALSE(co_await set.join_next());  // empty: nothing, at once
    set.spawn(delayed(3, 600ms));
    set.spawn(delayed(1, 0ms));
    set.spawn(delayed(2, 300ms));
    EXPECT_EQ(set.size(), 3u);
    std::vector<int> order;
    while (auto outcome = co_await set.join_next()) {
      EXPECT_TRUE(outcome->has_value());
      if (outcome->has_value()) order.push_back(**outcome);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(set.empty());
  };
  run(root());
}

TEST(TaskSet, InsertTakesTasksThatAlreadyFinished) {
  auto root = []() -> Task<void> {
    auto handle = spawn(add(1, 1));
    co_await detail::wait_finished(handle.state());
    TaskSet<int> set;
    set.insert(std::move(handle));
    auto outcome = co_await set.join_next();
    EXPECT_TRUE(outcome && outcome->has_value());
    if (outcome && outcome->has_value()) {
      EXPECT_EQ(**outcome, 2);
    }
  };
  run(root());
}

TEST(TaskSet, ShutdownAbortsEveryTaskAndWaitsForAll) {
  auto root = []() -> Task<void> {
    TaskSet<void> set;
    std::vector<std::shared_ptr<detail::TaskState<void>>> states;
    for (int i = 0; i < 3; ++i) {
      auto handle = spawn(park_forever());
      states.push_back(handle.state());
      set.insert(std::move(handle));
    }
    co_await set.shutdown();
    EXPECT_TRUE(set.empty());
    for (auto& state : states) EXPECT_TRUE(state->is_finished());
  };
  run(root());
}

TEST(TaskSet, DroppedSetCancelsItsTasks) {
  auto root = []() -> Task<void> {
    auto probe = spawn(park_forever());
    auto state = probe.state();
    {
      TaskSet<void> set;
      set.insert(std::move(probe));
    }
    co_await detail::wait_finished(state);
    EXPECT_TRUE(state->take_outcome().error().is_cancelled());
  };
  run(root());
}

TEST(Runtime, DestructionFreesTasksParkedInWaits) {
  // Run under LeakSanitizer, this fails if parked frames are leaked.
  auto parked = std::make_shared<int>(0);
  {
    Runtime runtime(2);
    auto root = [](std::shared_ptr<int> owned) -> Task<void> {
      for (int i = 0; i < 4; ++i) spawn(park_forever());
      spawn([](std::shared_ptr<int> keep) -> Task<void> {
        (void)keep;
        co_await sleep_for(std::chrono::hours(1));
      }(owned));
      co_return;
    };
    runtime.block_on(root(parked));
    runtime.spawn(park_forever());
  }
  EXPECT_EQ(parked.use_count(), 1);
}

}  // namespace
}  // namespace varnel_rt
