// Notifications, the one-shot channel, sleeping, racing, and aborting a task in every kind of wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "test_support.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/notify.hpp"
#include "varnel_rt/oneshot.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/signal.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/stdin.hpp"
#include "varnel_rt/task_set.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::until_parked;

Task<void> park_forever() {
  // The frame of this coroutine holds the sole pointer to the NotifyOne, so no other code can
  // notify it: the wait ends only when the task itself is ended.
  auto never = std::make_shared<NotifyOne>();
  co_await never->notified();
}

// True when `task` finishes within `timeout`, false when the timeout wins.
Task<bool> finishes_within(Task<void> task, Clock::duration timeout) {
  // The task has to stay the first argument, because index 0 is read as "the task won". An
  // exception thrown by the task comes out of the race and so out of this function, not as false.
  auto winner = co_await race(std::move(task), sleep_for(timeout));
  co_return winner.index() == 0;
}

TEST(Notify, WakesEveryRegisteredWaiterAndStoresNothing) {
  auto root = []() -> Task<void> {
    auto notify = std::make_shared<Notify>();
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures stay in the lambda object, which need not outlive a suspended task.
    auto waiter = [](std::shared_ptr<Notify> notify) -> Task<void> {
      Notified notified = notify->register_wait();
      co_await notified.wait();
    };
    auto first = spawn(waiter(notify));
    auto second = spawn(waiter(notify));
    // Both waiters must be registered before notify_waiters runs. It stores nothing, so one that
    // registered later would miss it and its join would never return.
    EXPECT_TRUE(co_await until_parked(first.state()));
    EXPECT_TRUE(co_await until_parked(second.state()));
    notify->notify_waiters();
    EXPECT_TRUE((co_await first.join()).has_value());
    EXPECT_TRUE((co_await second.join()).has_value());

    // Nobody registered: the notification is gone, a later registration waits.
    notify->notify_waiters();
    Notified late = notify->register_wait();
    // Checks that expect no wake-up always use up their whole timeout, so they get 100ms; checks
    // that expect one get kPatience, which costs nothing when they succeed.
    EXPECT_FALSE(co_await finishes_within(late.wait(), 100ms));
  };
  run(root());
}

TEST(Notify, RegistrationBeforeTheNotificationIsNotLost) {
  auto root = []() -> Task<void> {
    Notify notify;
    // What counts is the moment of register_wait, not of wait: the registration itself remembers
    // the notification, so the wait further down finds it already there.
    Notified notified = notify.register_wait();
    EXPECT_EQ(varnel_text::debug_string(notified), "Notified { notified: false }");
    notify.notify_waiters();  // before anyone waits
    EXPECT_EQ(varnel_text::debug_string(notified), "Notified { notified: true }");
    EXPECT_TRUE(co_await finishes_within(notified.wait(), testing::kPatience));
  };
  run(root());
}

TEST(NotifyOne, StoresOnePermitAtMost) {
  auto root = []() -> Task<void> {
    NotifyOne one;
    one.notify_one();
    one.notify_one();  // a second permit is not stored
    // The first wait uses up the one stored permit. The second finds none, although notify_one was
    // called twice, and runs into its timeout.
    EXPECT_TRUE(co_await finishes_within(one.notified(), testing::kPatience));
    EXPECT_FALSE(co_await finishes_within(one.notified(), 100ms));
  };
  run(root());
}

TEST(NotifyOne, WakesAWaiterInsteadOfStoring) {
  auto root = []() -> Task<void> {
    auto one = std::make_shared<NotifyOne>();
    auto waiter = [](std::shared_ptr<NotifyOne> one) -> Task<void> { co_await one->notified(); };
    auto handle = spawn(waiter(one));
    // Without this the notification could come before the wait and be stored as a permit; the
    // waiter would still finish, but the wake-up of a parked task would go untested.
    EXPECT_TRUE(co_await until_parked(handle.state()));
    one->notify_one();
    EXPECT_TRUE((co_await handle.join()).has_value());
    // The permit went to the waiter, none is left.
    EXPECT_FALSE(co_await finishes_within(one->notified(), 100ms));
  };
  run(root());
}

TEST(Oneshot, DeliversTheValueOrReportsTheDroppedSender) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("hello"));
    // The channel takes one value: the second send is refused and the receiver still gets "hello".
    EXPECT_FALSE(tx.send("again"));
    EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("hello"));

    auto [dropped_tx, waiting_rx] = oneshot<int>();
    {
      // A structured binding cannot be ended early by itself, so the sender is moved into a local
      // that dies at the closing brace. The receiver then gets nullopt instead of waiting.
      auto gone = std::move(dropped_tx);
    }
    EXPECT_EQ(co_await waiting_rx.recv(), std::nullopt);

    auto [lonely_tx, lonely_rx] = oneshot<int>();
    {
      auto gone = std::move(lonely_rx);
    }
    EXPECT_TRUE(lonely_tx.is_closed());
    EXPECT_FALSE(lonely_tx.send(1));
  };
  run(root());
}

TEST(Time, SleepLastsAtLeastItsDuration) {
  auto root = []() -> Task<void> {
    auto start = Clock::now();
    co_await sleep_for(50ms);
    // Only the lower bound is checked, since a busy machine may wake the task much later.
    EXPECT_GE(Clock::now() - start, 50ms);
    co_await sleep_until(Clock::now() - 1s);  // a deadline in the past returns at once
  };
  run(root());
}

TEST(Race, ReturnsTheFirstToFinishAndEndsTheOther) {
  auto root = []() -> Task<void> {
    auto quick = []() -> Task<int> {
      co_await sleep_for(1ms);
      co_return 5;
    };
    auto outcome = co_await race(park_forever(), quick());
    EXPECT_EQ(outcome.index(), 1u);
    // EXPECT_EQ does not stop the test, and std::get<1> would throw if the other side had won.
    if (outcome.index() == 1) {
      EXPECT_EQ(std::get<1>(outcome), 5);
    }
    auto failing = []() -> Task<void> {
      throw std::runtime_error("lost");
      // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
      // the call to failing() before race had a task, and the catch below would pass without
      // testing race.
      co_return;
    };
    bool rethrown = false;
    try {
      co_await race(failing(), park_forever());
    } catch (const std::runtime_error&) {
      rethrown = true;
    }
    EXPECT_TRUE(rethrown);
  };
  run(root());
}

// Everything a task can wait on, each in a state where waiting blocks.
struct Waits {
  // Runs after all the members below are initialised. Each bounded(1) queue that has to be full
  // gets its single item here, so the next send blocks, and the set gets a task that never ends,
  // so join_next has nothing to return.
  Waits() {
    EXPECT_TRUE(full_queue.first.try_send(0).has_value());
    EXPECT_TRUE(full_priority.first.try_send(0, 0).has_value());
    set.spawn(park_forever());
    // The pipe stays empty with its write end open, so a read waits instead of seeing end of file.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    reader.emplace(StdinReader::from_fd(fds[0]));
    pipe_writer = fds[1];
  }
  ~Waits() {
    // The reader goes while the write end is still open, so it never meets the end of file that
    // closing the writer would cause.
    reader.reset();
    ::close(pipe_writer);
  }

  Notify notify;
  // Initialised from notify, so it must stay declared after it; it is then also destroyed first.
  Notified registration = notify.register_wait();
  NotifyOne one;
  // Holding both halves keeps the sender alive; were it dropped, recv would return nullopt at once
  // instead of waiting.
  std::pair<OneshotSender<int>, OneshotReceiver<int>> single = oneshot<int>();
  std::pair<mpsc::Sender<int>, mpsc::Receiver<int>> empty_queue = mpsc::bounded<int>(1);
  std::pair<mpsc::Sender<int>, mpsc::Receiver<int>> full_queue = mpsc::bounded<int>(1);
  std::pair<PrioritySender<int, int>, PriorityReceiver<int, int>> empty_priority = priority::bounded<int, int>(1);
  std::pair<PrioritySender<int, int>, PriorityReceiver<int, int>> full_priority = priority::bounded<int, int>(1);
  JoinHandle<void> endless = spawn(park_forever());
  TaskSet<void> set;
  SignalListener listener = std::move(SignalListener::create(SIGUSR2).value());
  std::optional<StdinReader> reader;
  int pipe_writer = -1;
  // The target of the reads lives here, not in the task, so it outlasts a read that is aborted.
  std::byte byte{};
};

// A plain function pointer is enough because the lambdas capture nothing; their state comes in
// through the Waits reference, which must outlive the task.
struct WaitCase {
  const char* name;
  Task<void> (*wait)(Waits&);
};

// The cases run in order on one shared Waits, so none may use up what a later one needs. The
// one-hour times lie far beyond kPatience, so no wait ends by itself.
const WaitCase kWaitCases[] = {
    {"sleep", [](Waits&) -> Task<void> { co_await sleep_for(std::chrono::hours(1)); }},
    {"notify", [](Waits& w) -> Task<void> { co_await w.registration.wait(); }},
    {"notify_one", [](Waits& w) -> Task<void> { co_await w.one.notified(); }},
    {"oneshot recv", [](Waits& w) -> Task<void> { co_await w.single.second.recv(); }},
    {"mpsc recv", [](Waits& w) -> Task<void> { co_await w.empty_queue.second.recv(); }},
    {"mpsc send", [](Waits& w) -> Task<void> { co_await w.full_queue.first.send(1); }},
    {"priority recv", [](Waits& w) -> Task<void> { co_await w.empty_priority.second.recv(); }},
    {"priority recv_until",
     [](Waits& w) -> Task<void> { co_await w.empty_priority.second.recv_until(Clock::now() + std::chrono::hours(1)); }},
    {"priority send", [](Waits& w) -> Task<void> { co_await w.full_priority.first.send(1, 1); }},
    {"join", [](Waits& w) -> Task<void> { co_await w.endless.join(); }},
    {"task set join_next", [](Waits& w) -> Task<void> { co_await w.set.join_next(); }},
    {"signal", [](Waits& w) -> Task<void> { co_await w.listener.recv(); }},
    {"stdin read", [](Waits& w) -> Task<void> { co_await w.reader->read_some(std::span(&w.byte, 1)); }},
    {"race", [](Waits&) -> Task<void> { co_await race(park_forever(), park_forever()); }},
};

// Each case is spawned, seen parked, aborted and joined before the next starts, so no two cases
// wait on the shared state at once. The checks after the loop then use the same objects again to
// show that the aborted waits left nothing behind.
TEST(Abort, EndsATaskParkedInAnyKindOfWait) {
  auto root = []() -> Task<void> {
    Waits waits;
    for (const WaitCase& wait_case : kWaitCases) {
      // (SCOPED_TRACE is per thread and a task may resume on another: name the case instead.)
      auto handle = spawn(wait_case.wait(waits));
      // Aborting before the task has parked would test the end of a task that is not yet waiting.
      EXPECT_TRUE(co_await until_parked(handle.state())) << wait_case.name;
      handle.abort();
      auto outcome = co_await handle.join();
      EXPECT_FALSE(outcome.has_value()) << wait_case.name;
      if (!outcome) {
        EXPECT_TRUE(outcome.error().is_cancelled()) << wait_case.name;
      }
    }
    // The cancelled waits left their lists: a new notification is stored, not given to a ghost.
    waits.one.notify_one();
    EXPECT_TRUE(co_await finishes_within(waits.one.notified(), testing::kPatience));
    // The cancelled read lost nothing either.
    char letter = 'x';
    // One byte goes in, so the read must report 1 and deliver 'x'. Had the aborted read still been
    // taking input, the byte could have gone to it.
    EXPECT_EQ(::write(waits.pipe_writer, &letter, 1), 1);
    auto read = co_await waits.reader->read_some(std::span(&waits.byte, 1));
    EXPECT_TRUE(read.has_value() && *read == 1u);
    EXPECT_EQ(waits.byte, std::byte{'x'});
  };
  run(root());
}

}  // namespace
}  // namespace varnel_rt
