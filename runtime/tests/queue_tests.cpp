// What only one of the queues does: the unbounded multi-producer queue, and the priority queue's
// ordering, closing by a sender, deadlines and a stress run with producers on plain threads.
// What both promise alike is in queue_contract_tests.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::until_parked;

TEST(Mpsc, UnboundedSendNeverWaits) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = mpsc::unbounded<int>();
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send(i).has_value());
    EXPECT_EQ(rx.len(), 1000u);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(0));
  };
  run(root());
}

TEST(Priority, HighestFirstAndEqualPrioritiesInArrivalOrder) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = priority::bounded<std::string, int>(16);
    const std::pair<const char*, int> sent[] = {{"low-1", 0}, {"normal-1", 1}, {"low-2", 0},
                                                {"urgent", 3}, {"normal-2", 1}, {"normal-3", 1}};
    for (auto [item, priority] : sent) EXPECT_TRUE(tx.try_send(item, priority).has_value());
    std::vector<std::string> order;
    while (rx.len() > 0) {
      auto entry = co_await rx.recv();
      if (entry) order.push_back(entry->first);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "normal-1", "normal-2", "normal-3", "low-1", "low-2"}));
  };
  run(root());
}

TEST(Priority, CloseWakesBlockedSendersAndTheReceiver) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = priority::bounded<int, int>(1);
    auto waiting_receiver = [](PriorityReceiver<int, int> rx) -> Task<bool> {
      auto first = co_await rx.recv();
      auto second = co_await rx.recv_until(Clock::now() + testing::kPatience);
      co_return first.has_value() && second.is_closed();
    };
    auto sender = [](PrioritySender<int, int> tx) -> Task<bool> {
      auto second = co_await tx.send(2, 0);  // waits: the queue holds the first
      co_return !second.has_value();
    };
    EXPECT_TRUE(tx.try_send(1, 0).has_value());
    auto blocked_sender = spawn(sender(tx));
    EXPECT_TRUE(co_await until_parked(blocked_sender.state()));
    EXPECT_TRUE(tx.close());
    EXPECT_FALSE(tx.close());  // already closed: not this call
    EXPECT_TRUE(rx.is_closed());
    auto send_outcome = co_await blocked_sender.join();
    EXPECT_TRUE(send_outcome.has_value() && *send_outcome);
    auto receiver = spawn(waiting_receiver(std::move(rx)));
    auto receive_outcome = co_await receiver.join();
    EXPECT_TRUE(receive_outcome.has_value() && *receive_outcome);
  };
  run(root());
}

TEST(Priority, RecvUntilTimesOutWithoutLosingLaterItems) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = priority::bounded<int, int>(4);
    auto start = Clock::now();
    auto nothing = co_await rx.recv_until(start + 30ms);
    EXPECT_TRUE(nothing.is_timeout());
    EXPECT_GE(Clock::now() - start, 30ms);
    auto past = co_await rx.recv_until(Clock::now() - 1s);  // a past deadline still times out
    EXPECT_TRUE(past.is_timeout());
    EXPECT_TRUE(tx.try_send(5, 1).has_value());
    auto ready = co_await rx.recv_until(Clock::now() - 1s);  // ...but takes what is there
    EXPECT_TRUE(ready.is_item() && ready.entry().first == 5);
  };
  run(root());
}

TEST(Priority, ProducersOnPlainThreadsLoseAndDuplicateNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  auto root = []() -> Task<void> {
    auto [tx, rx] = priority::bounded<int, int>(64);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([p, tx = tx] {
        for (int i = 0; i < kPerProducer; ++i) {
          int item = p * kPerProducer + i;
          // Full is expected under load: retry; nothing else may happen.
          for (;;) {
            auto sent = tx.try_send(item, i % 3);
            if (sent) break;
            if (sent.error().is_closed()) return;
            std::this_thread::yield();
          }
        }
      });
    }
    {
      auto last = std::move(tx);  // the queue closes once the producers' copies are gone
    }
    std::vector<int> seen(kProducers * kPerProducer, 0);
    // One producer's items of one priority arrive in order, so they must leave in order.
    std::vector<std::vector<int>> last_index(kProducers, std::vector<int>(3, -1));
    int out_of_order = 0;
    for (;;) {
      auto result = co_await rx.recv_until(Clock::now() + 2ms);
      if (result.is_closed()) break;
      if (result.is_timeout()) continue;
      auto [item, priority] = result.entry();
      ++seen[item];
      int& last = last_index[item / kPerProducer][priority];
      out_of_order += item % kPerProducer <= last;
      last = item % kPerProducer;
    }
    for (auto& producer : producers) producer.join();
    int missing = 0, duplicated = 0;
    for (int count : seen) {
      missing += count == 0;
      duplicated += count > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(out_of_order, 0);
  };
  run(root());
}

}  // namespace
}  // namespace varnel_rt
