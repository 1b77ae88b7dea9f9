// The multi-producer queue and the priority queue: ordering, closing, errors, deadlines, and a
// stress run with producers on plain threads.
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

TEST(Mpsc, ReceiverDrainsThenSeesTheEndWhenEverySenderIsGone) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = mpsc::bounded<int>(4);
    {
      auto copy = tx;
      EXPECT_TRUE(copy.try_send(1).has_value());
      EXPECT_TRUE((co_await tx.send(2)).has_value());
      auto gone = std::move(tx);
    }
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  };
  run(root());
}

TEST(Mpsc, TrySendReportsFullAndClosedAndGivesTheValueBack) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = mpsc::bounded<std::string>(1);
    EXPECT_TRUE(tx.try_send("a").has_value());
    auto full = tx.try_send("b");
    EXPECT_TRUE(!full && full.error().is_full());
    if (!full) {
      EXPECT_EQ(varnel_text::display_string(full.error()), "channel full");
      EXPECT_EQ(std::move(full).error().into_inner(), "b");
    }
    rx.close();  // refuses sends, keeps what is buffered
    auto closed = tx.try_send("c");
    EXPECT_TRUE(!closed && closed.error().is_closed());
    if (!closed) {
      EXPECT_EQ(varnel_text::display_string(closed.error()), "channel closed");
    }
    auto refused = co_await tx.send("d");
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(varnel_text::display_string(refused.error()), "channel closed");
      EXPECT_EQ(varnel_text::debug_string(refused.error()), "SendError { .. }");
      EXPECT_EQ(std::move(refused).error().into_inner(), "d");
    }
    EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("a"));
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  };
  run(root());
}

TEST(Mpsc, DroppingTheReceiverWakesBlockedSendersWithClosed) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = mpsc::bounded<int>(1);
    EXPECT_TRUE(tx.try_send(0).has_value());
    auto blocked = spawn([](mpsc::Sender<int> tx) -> Task<bool> {
      auto sent = co_await tx.send(7);
      co_return !sent && sent.error().value() == 7;
    }(tx));
    EXPECT_TRUE(co_await until_parked(blocked.state()));
    {
      auto gone = std::move(rx);
    }
    auto outcome = co_await blocked.join();
    EXPECT_TRUE(outcome.has_value() && *outcome);
    EXPECT_TRUE(tx.is_closed());
  };
  run(root());
}

TEST(Mpsc, BlockedSenderProceedsWhenRoomIsMade) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = mpsc::bounded<int>(1);
    EXPECT_TRUE(tx.try_send(1).has_value());
    auto blocked = spawn([](mpsc::Sender<int> tx) -> Task<bool> { co_return (co_await tx.send(2)).has_value(); }(tx));
    EXPECT_TRUE(co_await until_parked(blocked.state()));
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(1));
    auto outcome = co_await blocked.join();
    EXPECT_TRUE(outcome.has_value() && *outcome);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(2));
  };
  run(root());
}

TEST(Mpsc, UnboundedSendNeverWaits) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = mpsc::unbounded<int>();
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send(i).has_value());
    EXPECT_EQ(rx.len(), 1000u);
    EXPECT_EQ(co_await rx.recv(), std::optional<int>(0));
  };
  run(root());
}

TEST(Mpsc, ZeroCapacityIsRefused) {
  EXPECT_THROW(mpsc::bounded<int>(0), std::invalid_argument);
  EXPECT_THROW((priority::bounded<int, int>(0)), std::invalid_argument);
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

TEST(Priority, ErrorsGiveTheItemAndPriorityBack) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = priority::bounded<std::string, int>(1);
    EXPECT_TRUE(tx.try_send("kept", 1).has_value());
    auto full = tx.try_send("extra", 2);
    EXPECT_TRUE(!full && full.error().is_full());
    if (!full) {
      EXPECT_EQ(varnel_text::display_string(full.error()), "sending into a full channel");
      EXPECT_EQ(std::move(full).error().into_inner(), (std::pair<std::string, int>("extra", 2)));
    }
    EXPECT_TRUE(tx.close());
    EXPECT_FALSE(tx.close());
    auto closed = tx.try_send("late", 3);
    EXPECT_TRUE(!closed && closed.error().is_closed());
    if (!closed) {
      EXPECT_EQ(varnel_text::display_string(closed.error()), "sending into a closed channel");
    }
    auto refused = co_await tx.send("later", 4);
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(varnel_text::display_string(refused.error()), "sending into a closed channel");
      EXPECT_EQ(std::move(refused).error().into_inner(), (std::pair<std::string, int>("later", 4)));
    }
    // Closed but not empty: the receiver drains first.
    EXPECT_TRUE(rx.is_closed());
    auto kept = co_await rx.recv();
    EXPECT_TRUE(kept && kept->first == "kept");
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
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
    tx.close();
    auto send_outcome = co_await blocked_sender.join();
    EXPECT_TRUE(send_outcome.has_value() && *send_outcome);
    auto receiver = spawn(waiting_receiver(std::move(rx)));
    auto receive_outcome = co_await receiver.join();
    EXPECT_TRUE(receive_outcome.has_value() && *receive_outcome);
  };
  run(root());
}

TEST(Priority, QueueClosesWhenEverySenderOrTheReceiverIsGone) {
  auto root = []() -> Task<void> {
    {
      auto [tx, rx] = priority::bounded<int, int>(2);
      auto waiter = spawn([](PriorityReceiver<int, int> rx) -> Task<bool> {
        co_return !(co_await rx.recv()).has_value() && rx.is_closed();
      }(std::move(rx)));
      EXPECT_TRUE(co_await until_parked(waiter.state()));
      {
        auto gone = std::move(tx);
      }
      auto outcome = co_await waiter.join();
      EXPECT_TRUE(outcome.has_value() && *outcome);
    }
    {
      auto [tx, rx] = priority::bounded<int, int>(1);
      EXPECT_TRUE(tx.try_send(1, 0).has_value());
      auto blocked = spawn([](PrioritySender<int, int> tx) -> Task<bool> {
        co_return !(co_await tx.send(2, 0)).has_value();
      }(tx));
      EXPECT_TRUE(co_await until_parked(blocked.state()));
      {
        auto gone = std::move(rx);
      }
      auto outcome = co_await blocked.join();
      EXPECT_TRUE(outcome.has_value() && *outcome);
      EXPECT_TRUE(tx.is_closed());
    }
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

TEST(Priority, AWaiterWokenFromAPlainThreadResumesOnARuntimeThread) {
  auto root = []() -> Task<void> {
    auto [tx, rx] = priority::bounded<int, int>(1);
    auto consumer = spawn([](PriorityReceiver<int, int> rx) -> Task<std::thread::id> {
      co_await rx.recv();
      co_return std::this_thread::get_id();
    }(std::move(rx)));
    EXPECT_TRUE(co_await until_parked(consumer.state()));
    std::thread::id producer_id;
    std::thread producer([&producer_id, tx = tx] {
      producer_id = std::this_thread::get_id();
      EXPECT_TRUE(tx.try_send(1, 0).has_value());
      // Resumed inline, the consumer would run here before try_send returns; hold this thread
      // a little so such a fault could not hide behind a quick exit.
      std::this_thread::sleep_for(20ms);
    });
    auto resumed_on = co_await consumer.join();
    producer.join();
    EXPECT_TRUE(resumed_on.has_value() && *resumed_on != producer_id);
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
