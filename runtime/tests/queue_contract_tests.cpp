// What the multi-producer queue and the priority queue promise alike, run over both: order,
// capacity, the errors that hand an item back, closing from either end, parked senders and
// receivers woken by the other end (also from a plain thread), and moved handles.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "test_support.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace {

using namespace std::chrono_literals;
using testing::kPatience;
using testing::run;
using testing::until_parked;

// How the cases drive the multi-producer queue. Only its receiver can close it.
struct MpscQueue {
  template <class T>
  static auto bounded(std::size_t capacity) {
    return mpsc::bounded<T>(capacity);
  }
  template <class T>
  static T sent(T value) {
    return value;
  }
  static auto try_send(const auto& tx, auto value) { return tx.try_send(std::move(value)); }
  static auto send(const auto& tx, auto value) { return tx.send(std::move(value)); }
  static auto recv(const auto& rx) { return rx.recv(); }
  static void close(const auto&, auto& rx) { rx.close(); }
  static auto handed_back(auto error) { return std::move(error).into_inner(); }

  static constexpr std::string_view kFull = "channel full";
  static constexpr std::string_view kClosed = "channel closed";
  static constexpr std::string_view kSendErrorDebug = "SendError { .. }";
};

// How the cases drive the priority queue: everything at one priority, so it is first in, first
// out like the other; its senders close it.
struct PriorityQueue {
  static constexpr int kPriority = 1;

  template <class T>
  static auto bounded(std::size_t capacity) {
    return priority::bounded<T, int>(capacity);
  }
  template <class T>
  static std::pair<T, int> sent(T value) {
    return {std::move(value), kPriority};
  }
  static auto try_send(const auto& tx, auto value) { return tx.try_send(std::move(value), kPriority); }
  static auto send(const auto& tx, auto value) { return tx.send(std::move(value), kPriority); }
  static auto recv(const auto& rx) { return rx.recv(); }
  static void close(const auto& tx, auto&) { EXPECT_TRUE(tx.close()); }
  static auto handed_back(auto error) { return std::move(error).into_inner(); }

  static constexpr std::string_view kFull = "sending into a full channel";
  static constexpr std::string_view kClosed = "sending into a closed channel";
  static constexpr std::string_view kSendErrorDebug = "SendError(..)";
};

template <class Queue>
class QueueContract : public ::testing::Test {};

using Queues = ::testing::Types<MpscQueue, PriorityQueue>;
struct QueueName {
  template <class Queue>
  static std::string GetName(int) {
    return std::is_same_v<Queue, MpscQueue> ? "Mpsc" : "Priority";
  }
};
TYPED_TEST_SUITE(QueueContract, Queues, QueueName);

// What a received optional holds, as the queue spells it.
template <class Queue, class T>
std::optional<decltype(Queue::sent(std::declval<T>()))> received(T value) {
  return Queue::sent(std::move(value));
}

// Fills a queue of capacity 1 with 0, then parks a send of `value` behind it.
template <class Q, class Sender>
auto parked_send(const Sender& tx, int value) -> Task<decltype(spawn(Q::send(tx, value)))> {
  EXPECT_TRUE(Q::try_send(tx, 0).has_value());
  auto parked = spawn(Q::send(tx, value));
  EXPECT_TRUE(co_await until_parked(parked.state()));
  co_return parked;
}

// A joined send that ended refused, handing `value` back.
template <class Q, class Joined>
void expect_refused(Joined joined, int value) {
  EXPECT_TRUE(joined.has_value() && !joined->has_value()) << "the send was not refused";
  if (joined && !joined->has_value()) {
    EXPECT_EQ(Q::handed_back(std::move(*joined).error()), Q::sent(value));
  }
}

TYPED_TEST(QueueContract, ZeroCapacityIsRefused) {
  EXPECT_THROW(TypeParam::template bounded<int>(0), std::invalid_argument);
}

TYPED_TEST(QueueContract, ReceivesInSendOrderAndSeesTheEndOnceEverySenderIsGone) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(4);
    {
      auto copy = tx;
      EXPECT_TRUE(Q::try_send(copy, 1).has_value());
      auto sent = co_await Q::send(tx, 2);
      EXPECT_TRUE(sent.has_value());
      EXPECT_TRUE(Q::try_send(tx, 3).has_value());
      auto gone = std::move(tx);
    }
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(1));
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(2));
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(3));
    EXPECT_EQ(co_await Q::recv(rx), std::nullopt);
  };
  run(root());
}

TYPED_TEST(QueueContract, AParkedReceiverSeesTheEndWhenTheLastSenderGoes) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(2);
    auto waiter = spawn(Q::recv(rx));
    EXPECT_TRUE(co_await until_parked(waiter.state()));
    {
      auto gone = std::move(tx);
    }
    auto outcome = co_await waiter.join();
    EXPECT_TRUE(outcome.has_value() && *outcome == std::nullopt);
    if constexpr (requires { rx.is_closed(); }) {
      EXPECT_TRUE(rx.is_closed());
    }
  };
  run(root());
}

TYPED_TEST(QueueContract, TrySendReportsFullThenClosedAndHandsTheValueBack) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<std::string>(1);
    EXPECT_TRUE(Q::try_send(tx, std::string("kept")).has_value());
    auto full = Q::try_send(tx, std::string("extra"));
    EXPECT_TRUE(!full && full.error().is_full());
    if (!full) {
      EXPECT_EQ(varnel_text::display_string(full.error()), Q::kFull);
      EXPECT_EQ(varnel_text::debug_string(full.error()), "Full(..)");
      EXPECT_EQ(Q::handed_back(std::move(full).error()), Q::sent(std::string("extra")));
    }
    Q::close(tx, rx);  // refuses sends, keeps what is buffered
    EXPECT_TRUE(tx.is_closed());
    auto closed = Q::try_send(tx, std::string("late"));
    EXPECT_TRUE(!closed && closed.error().is_closed());
    if (!closed) {
      EXPECT_EQ(varnel_text::display_string(closed.error()), Q::kClosed);
      EXPECT_EQ(varnel_text::debug_string(closed.error()), "Closed(..)");
      EXPECT_EQ(Q::handed_back(std::move(closed).error()), Q::sent(std::string("late")));
    }
    auto refused = co_await Q::send(tx, std::string("later"));
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(varnel_text::display_string(refused.error()), Q::kClosed);
      EXPECT_EQ(varnel_text::debug_string(refused.error()), Q::kSendErrorDebug);
      EXPECT_EQ(Q::handed_back(std::move(refused).error()), Q::sent(std::string("later")));
    }
    // Closed but not empty: the receiver drains first.
    EXPECT_EQ(rx.len(), 1u);
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(std::string("kept")));
    EXPECT_EQ(co_await Q::recv(rx), std::nullopt);
  };
  run(root());
}

TYPED_TEST(QueueContract, BlockedSenderProceedsWhenRoomIsMade) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(1);
    auto blocked = co_await parked_send<Q>(tx, 2);
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(0));
    auto outcome = co_await blocked.join();
    EXPECT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(2));
  };
  run(root());
}

TYPED_TEST(QueueContract, DroppingTheReceiverWakesBlockedSendersWithClosed) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(1);
    auto blocked = co_await parked_send<Q>(tx, 7);
    {
      auto gone = std::move(rx);
    }
    expect_refused<Q>(co_await blocked.join(), 7);
    EXPECT_TRUE(tx.is_closed());
    auto late = Q::try_send(tx, 8);
    EXPECT_TRUE(!late && late.error().is_closed());
  };
  run(root());
}

// A receive parked when the queue is closed must end; it would otherwise wait for a sender that
// can no longer send. Bounded so that a receive that stays parked fails instead of hanging.
TYPED_TEST(QueueContract, ClosingWakesAParkedReceiver) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(1);
    auto waiter = spawn(Q::recv(rx));
    EXPECT_TRUE(co_await until_parked(waiter.state()));
    Q::close(tx, rx);
    auto outcome = co_await race(waiter.join(), sleep_for(kPatience));
    EXPECT_EQ(outcome.index(), 0u) << "the parked receive did not end";
    if (auto* joined = std::get_if<0>(&outcome)) {
      EXPECT_TRUE(joined->has_value() && **joined == std::nullopt);
    }
  };
  run(root());
}

// A send still parked for room when the last sender handle goes must not be let in after the
// receiver has seen the end: its item would be reported sent and then dropped unreceived.
TYPED_TEST(QueueContract, ASendParkedWhenTheLastSenderGoesIsRefused) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(1);
    auto parked = co_await parked_send<Q>(tx, 7);
    {
      auto gone = std::move(tx);
    }
    EXPECT_EQ(co_await Q::recv(rx), received<Q>(0));
    EXPECT_EQ(co_await Q::recv(rx), std::nullopt);
    expect_refused<Q>(co_await parked.join(), 7);
  };
  run(root());
}

TYPED_TEST(QueueContract, AReceiverWokenFromAPlainThreadResumesOnARuntimeThread) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(1);
    auto consumer = spawn([](auto rx) -> Task<std::thread::id> {
      auto value = co_await Q::recv(rx);
      EXPECT_EQ(value, received<Q>(1));
      co_return std::this_thread::get_id();
    }(std::move(rx)));
    EXPECT_TRUE(co_await until_parked(consumer.state()));
    std::thread::id producer_id;
    std::thread producer([&producer_id, tx = tx] {
      producer_id = std::this_thread::get_id();
      EXPECT_TRUE(Q::try_send(tx, 1).has_value());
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

// A moved-from handle releases nothing; assigning over a handle releases what it held, once.
TYPED_TEST(QueueContract, MovedAndAssignedHandlesCountEachSenderOnce) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [tx, rx] = Q::template bounded<int>(4);
    auto moved = std::move(tx);
    auto copy = moved;
    auto other = copy;
    other = copy;              // copy-assigned over: one share released, one taken
    copy = std::move(moved);   // move-assigned over: copy's own share released
    EXPECT_FALSE(copy.is_closed());
    EXPECT_TRUE(Q::try_send(copy, 1).has_value());
    {
      auto gone = std::move(other);
    }
    EXPECT_FALSE(copy.is_closed()) << "a sender was counted as gone twice";
    auto receiver = std::move(rx);
    EXPECT_EQ(receiver.len(), 1u);
    {
      auto gone = std::move(copy);
    }
    EXPECT_EQ(co_await Q::recv(receiver), received<Q>(1));
    // Bounded: a sender counted twice would leave the end unseen for ever.
    auto end = co_await race(Q::recv(receiver), sleep_for(kPatience));
    EXPECT_EQ(end.index(), 0u) << "the last sender's drop did not end the queue";
    if (auto* value = std::get_if<0>(&end)) {
      EXPECT_EQ(*value, std::nullopt);
    }
  };
  run(root());
}

TYPED_TEST(QueueContract, AssigningOverAReceiverClosesItsQueue) {
  auto root = []() -> Task<void> {
    using Q = TypeParam;
    auto [first_tx, first_rx] = Q::template bounded<int>(1);
    auto [second_tx, second_rx] = Q::template bounded<int>(1);
    EXPECT_TRUE(Q::try_send(first_tx, 1).has_value());
    EXPECT_TRUE(Q::try_send(second_tx, 2).has_value());
    second_rx = std::move(first_rx);
    EXPECT_TRUE(second_tx.is_closed());
    EXPECT_FALSE(first_tx.is_closed());
    EXPECT_EQ(co_await Q::recv(second_rx), received<Q>(1));
  };
  run(root());
}

}  // namespace
}  // namespace varnel_rt
