/*
 * Exercises the sender and receiver pair that unbounded and bounded return. Messages go in through
 * send and come out through recv, try_recv or recv_timeout, and moving an end into an inner scope
 * destroys it there, which is how a test makes one side disappear. Where blocking matters, a
 * second thread publishes an atomic flag or its thread id first, so the other side knows when to
 * act. Every thread is joined before results it wrote without atomics are read.
 */
#include "ostrel/channel.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "varnel_testing/thread_state.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Long enough never to expire on a loaded machine when a message is on its way.
constexpr auto kGenerous = 30s;

TEST(ChannelTest, DeliversInOrderAndDrainsAfterTheLastSenderLeaves) {
  auto [tx, rx] = unbounded<std::string>();
  ASSERT_TRUE(tx.send("a").has_value());
  ASSERT_TRUE(tx.send("b").has_value());
  { auto gone = std::move(tx); }
  // Messages queued before the last sender left stay readable; a disconnect is reported only once
  // the queue is empty, and then by all three receive calls.
  EXPECT_EQ(rx.recv().value(), "a");
  EXPECT_EQ(rx.recv().value(), "b");
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
  EXPECT_EQ(rx.recv_timeout(1ms).error(), RecvTimeoutError::Disconnected);
}

TEST(ChannelTest, NonBlockingAndTimedReceives) {
  auto [tx, rx] = bounded<int>(4);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(rx.recv_timeout(10ms).error(), RecvTimeoutError::Timeout);
  ASSERT_TRUE(tx.send(3).has_value());
  EXPECT_EQ(rx.try_recv().value(), 3);
  ASSERT_TRUE(tx.send(4).has_value());
  EXPECT_EQ(rx.recv_timeout(kGenerous).value(), 4);
}

TEST(ChannelTest, HugeTimeoutsWaitInsteadOfExpiringAtOnce) {
  auto [tx, rx] = unbounded<int>();
  std::atomic<bool> receiving{false};
  // Taken on the test's own thread, because that is the one which will block in recv_timeout and
  // which the sender has to watch.
  const pid_t receiver = varnel_testing::current_thread_id();
  std::thread sender([&, sender = tx] {
    while (!receiving) std::this_thread::yield();
    // Sent only once the receiver is parked, so the message cannot be there before the wait.
    EXPECT_TRUE(varnel_testing::wait_until_sleeping(receiver, kGenerous));
    EXPECT_TRUE(sender.send(8).has_value());
  });
  receiving = true;
  // A deadline computed as now plus this maximum would overflow a signed 64-bit nanosecond count.
  // If it wrapped into the past, the call would report a timeout before 8 arrives.
  auto received = rx.recv_timeout(std::chrono::nanoseconds::max());
  sender.join();
  ASSERT_TRUE(received.has_value()) << recv_timeout_error_text(received.error());
  EXPECT_EQ(*received, 8);
  { auto gone = std::move(tx); }
  // The hour maximum is harder still: one hour is 3.6e12 nanoseconds, so converting the count can
  // overflow before any clock is involved. The answer must be the disconnect, not a timeout.
  EXPECT_EQ(rx.recv_timeout(std::chrono::hours::max()).error(), RecvTimeoutError::Disconnected);
}

TEST(ChannelTest, ACopiedSenderKeepsTheChannelOpen) {
  auto [tx, rx] = unbounded<int>();
  Sender<int> copy = tx;
  { auto gone = std::move(tx); }
  // Empty rather than Disconnected shows that the surviving copy counts as a sender in its own
  // right.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  ASSERT_TRUE(copy.send(1).has_value());
  EXPECT_EQ(rx.recv().value(), 1);
}

TEST(ChannelTest, SendFailsAndHandsTheMessageBackWhenTheReceiverIsGone) {
  auto [tx, rx] = unbounded<std::string>();
  { auto gone = std::move(rx); }
  auto sent = tx.send("kept");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "kept");
}

TEST(ChannelTest, WakesAReceiverWhenTheLastSenderLeaves) {
  auto [tx, rx] = unbounded<int>();
  // Either thread may get ahead. If the sender goes first, recv finds the channel already closed;
  // otherwise recv is waiting and has to be woken, or the test hangs.
  std::thread leaver([sender = std::move(tx)]() mutable { auto gone = std::move(sender); });
  EXPECT_FALSE(rx.recv().has_value());
  leaver.join();
}

TEST(ChannelTest, FullChannelHoldsTheSenderUntilThereIsRoom) {
  auto [tx, rx] = bounded<int>(1);
  // Fills the only slot, so the producer's send of 2 has nowhere to go until 1 is received.
  ASSERT_TRUE(tx.send(1).has_value());
  std::atomic<pid_t> producer_id{0};
  std::atomic<bool> second_sent{false};
  std::thread producer([&, sender = tx] {
    // Stored before the send, since the test thread needs the id to observe the block; 0 means not
    // yet stored.
    producer_id = varnel_testing::current_thread_id();
    EXPECT_TRUE(sender.send(2).has_value());
    second_sent = true;
  });
  while (producer_id == 0) std::this_thread::yield();
  // The producer cannot finish while the single slot is taken: it parks in its send (a send
  // that did not wait ends the thread instead).
  EXPECT_TRUE(varnel_testing::wait_until_sleeping(producer_id, kGenerous));
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv_timeout(kGenerous).value(), 2);
  producer.join();
  // Checked after the join because receiving 2 does not prove that send has returned and the flag
  // has been set.
  EXPECT_TRUE(second_sent.load());
}

TEST(ChannelTest, DroppingTheReceiverReleasesABlockedSender) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.send(1).has_value());
  std::atomic<bool> started{false};
  // A plain int is enough: the producer writes it and the test reads it only after join, which
  // orders the two.
  int returned = 0;
  std::thread producer([&, sender = tx] {
    // The flag rises before the send, so the receiver may vanish before or during it. Both orders
    // end in the same failure, as the slot stays occupied by the first message.
    started = true;
    auto sent = sender.send(2);
    ASSERT_FALSE(sent.has_value());
    returned = sent.error().message;
  });
  while (!started) std::this_thread::yield();
  { auto gone = std::move(rx); }
  producer.join();
  EXPECT_EQ(returned, 2);
}

TEST(ChannelTest, DroppingTheReceiverDropsQueuedRepliesSoTheirPeersSeeADisconnect) {
  // A request carrying a reply sender, as callers send to a backend thread.
  auto [requests_tx, requests_rx] = unbounded<Sender<bool>>();
  auto [reply_tx, reply_rx] = unbounded<bool>();
  ASSERT_TRUE(requests_tx.send(std::move(reply_tx)).has_value());
  std::thread backend([receiver = std::move(requests_rx)]() mutable {
    auto gone = std::move(receiver);  // ends without answering
  });
  // The only reply sender now sits inside the queued request. This recv can return only if
  // destroying the request receiver also destroys what is still queued.
  EXPECT_FALSE(reply_rx.recv().has_value());
  backend.join();
}

TEST(ChannelTest, ManyProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  // With 8 slots for 4 * 2000 = 8000 messages, the channel can fill up many times, so waiting and
  // waking are exercised along with ordering.
  auto [tx, rx] = bounded<std::pair<int, int>>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer owns a copy of the sender. The test's own one must go before the receive loop,
    // which ends only when no sender is left.
    producers.emplace_back([p, sender = tx] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send({p, i}).has_value());
    });
  }
  { auto gone = std::move(tx); }
  // Holds the index expected next from each producer. After {2, 0} and {2, 1}, next[2] is 2, so a
  // repeated {2, 1} or a skipped-ahead {2, 3} fails the comparison.
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto message = rx.recv()) {
    auto [p, i] = *message;
    EXPECT_EQ(i, next[p]);
    next[p] = i + 1;
    ++total;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(total, kProducers * kPerProducer);
}

}  // namespace
}  // namespace ostrel
