#include "varnel_supervisor/flag.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_supervisor/ticket.hpp"
#include "varnel_testing/parked_task.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_supervisor {
namespace {

using testing::completes;
using testing::completes_within;
using namespace std::chrono_literals;

// Joins every handle; true when each waiter reported that it completed in time.
varnel_rt::Task<bool> all_completed(std::vector<varnel_rt::JoinHandle<bool>> waiters) {
  bool all = true;
  for (auto& waiter : waiters) {
    auto outcome = co_await waiter.join();
    all = all && outcome.has_value() && *outcome;
  }
  co_return all;
}

// Ends when the task does, whatever its outcome.
varnel_rt::Task<void> joined(varnel_rt::JoinHandle<void> task) { (void)co_await task.join(); }

TEST(Flag, CopiesShareOneRaiseThatIsPermanent) {
  Flag flag;
  Flag copy = flag;
  EXPECT_FALSE(flag.raised());
  EXPECT_EQ(varnel_text::debug_string(flag), "Flag { raised: false }");
  copy.raise();
  EXPECT_TRUE(flag.raised());
  copy.raise();
  EXPECT_TRUE(flag.raised());
  EXPECT_TRUE(Flag(true).raised());
  EXPECT_TRUE(copy.same_flag(flag));
  EXPECT_FALSE(Flag(false).same_flag(flag));
}

TEST(Flag, RaiseFromAForeignThreadWakesEveryWaiter) {
  varnel_rt::Runtime runtime(2);
  Flag flag;
  const bool all_woken = runtime.block_on([](Flag flag) -> varnel_rt::Task<bool> {
    std::vector<varnel_rt::JoinHandle<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(varnel_rt::spawn(flag.wait()));
    // The raise comes once every waiter is parked (the other order is the next test's).
    bool all_parked = true;
    for (const auto& waiter : waiters) {
      const bool parked = co_await varnel_testing::until_parked(waiter.state(), testing::kPatience);
      all_parked = parked && all_parked;
    }
    std::thread raiser([flag] { flag.raise(); });
    bool all = all_parked;
    for (auto& waiter : waiters) {
      all = co_await completes(joined(std::move(waiter))) && all;
    }
    raiser.join();
    co_return all;
  }(flag));
  EXPECT_TRUE(all_woken);
}

// A raise that lands between the waiter's first read and its registration must not be lost.
TEST(Flag, RaiseRacingTheRegistrationIsNeverLost) {
  varnel_rt::Runtime runtime(2);
  const bool all_woken = runtime.block_on([]() -> varnel_rt::Task<bool> {
    for (int round = 0; round < 300; ++round) {
      Flag flag;
      std::vector<varnel_rt::JoinHandle<bool>> waiters;
      waiters.push_back(varnel_rt::spawn(completes(flag.wait())));
      std::thread raiser([flag] { flag.raise(); });
      const bool woken = co_await all_completed(std::move(waiters));
      raiser.join();
      if (!woken) co_return false;
    }
    co_return true;
  }());
  EXPECT_TRUE(all_woken);
}

TEST(Flag, CancelledWaiterLeavesTheFlagUsable) {
  varnel_rt::Runtime runtime(2);
  const bool woken = runtime.block_on([]() -> varnel_rt::Task<bool> {
    Flag flag;
    // The losing wait is cancelled and must withdraw its registration cleanly.
    const bool early = co_await completes_within(flag.wait(), 20ms);
    if (early) co_return false;
    std::thread raiser([flag] { flag.raise(); });
    const bool later = co_await completes(flag.wait());
    raiser.join();
    co_return later;
  }());
  EXPECT_TRUE(woken);
}

struct TicketCase {
  const char* name;
  bool raise_gone;
  bool raise_done;
  bool complete;
};

class TicketCompletion : public ::testing::TestWithParam<TicketCase> {};

TEST_P(TicketCompletion, CompletesWhenEitherFlagIsRaised) {
  const auto& param = GetParam();
  varnel_rt::Runtime runtime(2);
  Flag gone;
  Flag done;
  Ticket ticket(gone, done);
  const bool completed = runtime.block_on([](Ticket ticket, TicketCase param) -> varnel_rt::Task<bool> {
    std::thread raiser([&ticket, param] {
      if (param.raise_gone) ticket.job_gone().raise();
      if (param.raise_done) ticket.control_done().raise();
    });
    // A pending ticket can only lose this race, so the short limit cannot fail a good ticket
    // that must stay pending; a complete one has all the patience it needs.
    const bool result = co_await completes_within(ticket.wait(), param.complete ? testing::kPatience : 100ms);
    raiser.join();
    co_return result;
  }(ticket, param));
  EXPECT_EQ(completed, param.complete);
  EXPECT_EQ(ticket.is_complete(), param.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, TicketCompletion,
    ::testing::Values(TicketCase{"neither", false, false, false}, TicketCase{"gone", true, false, true},
                      TicketCase{"done", false, true, true}, TicketCase{"both", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ticket, CancelledIsCompleteAtOnce) {
  const Ticket ticket = Ticket::cancelled();
  EXPECT_TRUE(ticket.is_complete());
  EXPECT_TRUE(ticket.job_gone().raised());
  EXPECT_TRUE(ticket.control_done().raised());
  varnel_rt::Runtime runtime(1);
  EXPECT_TRUE(runtime.block_on(completes(ticket.wait())));
}

}  // namespace
}  // namespace varnel_supervisor
