// Batching: fixed windows from the first accepted event, urgent events that cut a batch short,
// filtering and its failures, and a closing queue.
#include "action/throttle_collect.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_rt/mpsc.hpp"
#include "varnel_rt/priority_queue.hpp"
#include "varnel_rt/runtime.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using varnel_events::Event;
using varnel_events::Priority;
using testing::path_event;
using testing::paths_of;
using Paths = std::vector<std::string>;

// Runs each collection as a task on the fixture's runtime while the test thread feeds the same
// queue. The collector gets shared pointers and the queue ends of this fixture, so a throttle
// replaced in `config` reaches a collection already under way, and whatever one collection leaves
// queued is there for the next.
class ThrottleCollect : public ::testing::Test {
 protected:
  // The test keeps its own pointer to the filterer, so it can read the call count after the
  // collector used it.
  ThrottleCollect() { config->filterer.replace(filterer); }

  // Starts one collection on the runtime; the test goes on sending meanwhile.
  varnel_rt::JoinHandle<CollectResult> start() { return runtime.spawn(bounded_collect()); }

  // Two results are nested here: the join's, which must hold a value, and the collector's own. The
  // latter is an error, an empty optional when the queue closed, or a batch.
  CollectResult finish(const varnel_rt::JoinHandle<CollectResult>& handle) {
    auto joined = runtime.block_on(handle.join());
    EXPECT_TRUE(joined.has_value());
    return std::move(joined).value();
  }

  CollectResult collect() { return finish(start()); }

  // The batch of a collection that must hand one out.
  Paths batch() {
    // An error and a missing batch both fail the test and come back as empty paths, which lets a
    // calling loop stop instead of spinning.
    const auto result = collect();
    EXPECT_TRUE(result.has_value() && result->has_value());
    return result.has_value() && result->has_value() ? paths_of(**result) : Paths{};
  }

  // Does not wait for room: a full or closed queue fails the test. A failed ASSERT returns from
  // this helper, not from the test that called it.
  void send(const std::string& path, Priority priority = Priority::Normal) {
    ASSERT_TRUE(events.first.try_send(path_event(path), priority).has_value());
  }

  // Waits until the collector has taken everything that was sent.
  void wait_until_taken() {
    // An empty queue means the events were received, so a later event can no longer overtake them
    // by priority.
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (events.second.len() > 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the collector never took the events";
      std::this_thread::sleep_for(1ms);
    }
  }

  varnel_rt::Runtime runtime{2};
  std::shared_ptr<Config> config = std::make_shared<Config>();
  std::shared_ptr<testing::SteeredFilterer> filterer = std::make_shared<testing::SteeredFilterer>();
  // The capacity is above the 60 events of the longest stream here, so try_send finds room even if
  // the collector lags behind.
  std::pair<EventSender, EventReceiver> events =
      varnel_rt::priority::bounded<Event, Priority>(256);
  // The filter failure test reads its two errors after the collection has ended, so the queue must
  // hold both until then.
  std::pair<ErrorSender, ErrorReceiver> errors = varnel_rt::mpsc::bounded<RuntimeError>(8);

 private:
  // A collector that does not end in time fails the test instead of hanging it.
  varnel_rt::Task<CollectResult> bounded_collect() {
    auto collection = throttle_collect(config, events.second, errors.first, varnel_rt::Clock::now());
    auto patience = varnel_rt::sleep_for(testing::kPatience);
    auto winner = co_await varnel_rt::race(std::move(collection), std::move(patience));
    // Index 1 is the sleep, the second argument of race. The empty optional returned then looks
    // like a closed queue, so the recorded failure is what tells the two apart.
    if (winner.index() == 1) {
      ADD_FAILURE() << "collection did not end";
      co_return CollectResult(std::nullopt);
    }
    co_return std::move(std::get<0>(winner));
  }
};

// All four events are queued before the first collection, so the order comes from the queue and
// not from timing: higher priority first, and send order among equals, hence "normal" before
// "normal-2".
TEST_F(ThrottleCollect, ZeroThrottleMakesEveryEventABatchInPriorityOrder) {
  config->throttle.replace(0ns);
  send("low", Priority::Low);
  send("normal", Priority::Normal);
  send("high", Priority::High);
  send("normal-2", Priority::Normal);
  EXPECT_EQ(batch(), Paths{"high"});
  EXPECT_EQ(batch(), Paths{"normal"});
  EXPECT_EQ(batch(), Paths{"normal-2"});
  EXPECT_EQ(batch(), Paths{"low"});
}

TEST_F(ThrottleCollect, EventsWithinTheWindowFormOneBatchAndALaterOneStartsTheNext) {
  varnel_log::ScopedCapture capture;
  config->throttle.replace(1s);
  send("a");
  send("b");
  send("c");
  // The three events were waiting before the window opened, so they fall into it however slowly
  // they were sent.
  EXPECT_EQ(batch(), (Paths{"a", "b", "c"}));
  EXPECT_TRUE(capture->contains("event is the first, resetting throttle window", "varnel::action::worker"));
  EXPECT_TRUE(capture->contains("timed out, cycling"));
  EXPECT_TRUE(capture->contains("out of throttle on recycle"));
  const auto waiting = capture->find("waiting for event");
  ASSERT_FALSE(waiting.empty());
  // The first wait has no window to bound it, so its limit is the largest 64-bit number of
  // seconds, 2^64 - 1.
  EXPECT_EQ(waiting.front().field("maxtime"), "18446744073709551615s");
  send("d");
  EXPECT_EQ(batch(), Paths{"d"});
}

// A steady stream closer together than the window: a sliding window would never close.
TEST_F(ThrottleCollect, TheWindowIsFixedNotSliding) {
  config->throttle.replace(300ms);
  constexpr int kEvents = 60;
  // No ASSERT stands in the test body between here and the join: returning early would destroy a
  // joinable thread and end the process.
  std::thread producer([this] {
    for (int i = 0; i < kEvents; ++i) {
      send(std::to_string(i));
      std::this_thread::sleep_for(30ms);
    }
  });
  Paths all;
  int batches = 0;
  // Events are counted rather than batches, since where a window cuts the stream depends on
  // scheduling.
  while (all.size() < static_cast<std::size_t>(kEvents)) {
    const auto next = batch();
    if (next.empty()) break;
    all.insert(all.end(), next.begin(), next.end());
    ++batches;
  }
  producer.join();
  // 60 events 30ms apart last 1.8s, about six windows of 300ms. Asking for three leaves room for a
  // slow machine and still rules out one single batch.
  EXPECT_GE(batches, 3) << "a stream of 1.8s in 300ms windows came as " << batches << " batch(es)";
  Paths expected;
  for (int i = 0; i < kEvents; ++i) expected.push_back(std::to_string(i));
  // Compares the joined batches with the sent sequence, so an event lost, repeated or reordered at
  // a window's edge shows up.
  EXPECT_EQ(all, expected);
}

TEST_F(ThrottleCollect, UrgentEventEndsTheBatchAtOnceAfterThoseCollectedBefore) {
  varnel_log::ScopedCapture capture;
  // An hour cannot pass within the patience of the test, so what ends this batch is the urgent
  // event.
  config->throttle.replace(1h);
  const auto handle = start();
  send("a");
  send("b");
  // Without this wait the urgent event could overtake "a" and "b" in the queue and be handed out
  // without them.
  wait_until_taken();
  send("urgent", Priority::Urgent);
  const auto result = finish(handle);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ(paths_of(**result), (Paths{"a", "b", "urgent"}));
  EXPECT_TRUE(capture->contains("urgent event, by-passing filters"));
  EXPECT_TRUE(capture->contains("urgent event, by-passing throttle"));

  // With nothing collected before it, an urgent event forms a batch by itself and does not wait
  // for the hour to pass.
  send("alone", Priority::Urgent);
  EXPECT_EQ(batch(), Paths{"alone"});
}

TEST_F(ThrottleCollect, RejectedEventOpensNoWindow) {
  varnel_log::ScopedCapture capture;
  config->throttle.replace(500ms);
  const auto handle = start();
  send("reject-me");
  // Having judged the rejected event, the collector parks for the next one: without a deadline,
  // since an open window would give its wait one.
  ASSERT_TRUE(testing::eventually([&] { return capture->find("waiting for event").size() >= 2; }));
  const auto waits = capture->find("waiting for event");
  // One wait received the rejected event, the other follows its rejection.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits.back().field("maxtime"), "18446744073709551615s");
  EXPECT_TRUE(capture->contains("filter rejected event"));
  EXPECT_FALSE(capture->contains("event is the first, resetting throttle window"));
  send("a");
  send("b");
  const auto result = finish(handle);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ(paths_of(**result), (Paths{"a", "b"}));
  // "a" opened the window and "b" joined it, so the message appears once for the two accepted
  // events.
  EXPECT_EQ(capture->find("event is the first, resetting throttle window").size(), 1u);
}

TEST_F(ThrottleCollect, FilterFailuresAreReportedAndOnlyBypassingEventsFormBatches) {
  varnel_log::ScopedCapture capture;
  config->throttle.replace(0ns);
  send("fail-1");
  send("fail-2");
  // Metadata alone does not make an event non-empty: with no tags it still counts as empty and
  // skips the filter.
  Event empty;
  empty.metadata["key"] = {"value"};
  ASSERT_TRUE(events.first.try_send(empty, Priority::Normal).has_value());
  const auto result = collect();
  ASSERT_TRUE(result.has_value() && result->has_value());
  // With a zero throttle the first accepted event ends the batch. A size of one therefore shows
  // that both failed events were passed over within the same collection.
  ASSERT_EQ((*result)->size(), 1u);
  EXPECT_TRUE((*result)->front().is_empty());
  // The two calls are for "fail-1" and "fail-2".
  EXPECT_EQ(filterer->calls.load(), 2) << "the empty event must bypass the filter";

  for (const char* path : {"fail-1", "fail-2"}) {
    auto error = runtime.block_on(errors.second.recv());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->display(), std::string("handler error while filtering: ") + path);
  }
  const auto failed = capture->find("filter errored on event");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].field("err"), "handler error while filtering: fail-1");
  EXPECT_TRUE(capture->contains("empty event, by-passing filters"));
}

TEST_F(ThrottleCollect, FilterFailureWithTheErrorQueueGoneIsCritical) {
  // The assignment destroys the old receiver, and the new one belongs to another queue.
  // `errors.first` is left sending to a queue that nobody can read.
  errors.second = varnel_rt::mpsc::bounded<RuntimeError>(1).second;
  send("fail");
  const auto result = collect();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<CriticalError::ErrorChannelSend>());
}

TEST_F(ThrottleCollect, ClosingTheQueueDropsWhatWasCollected) {
  varnel_log::ScopedCapture capture;
  config->throttle.replace(1h);
  const auto handle = start();
  send("a");
  send("b");
  // The events must be in the collector's hands before the close, since the test is about a batch
  // already begun and not about events still queued.
  wait_until_taken();
  events.first.close();
  const auto result = finish(handle);
  ASSERT_TRUE(result.has_value());
  // A closed queue is no error: the result has a value, and the empty optional inside says that
  // there is no batch.
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(capture->contains("events channel closed during timeout, stopping"));

  // The second collection finds the queue closed before any window opened. It takes another path,
  // as its log message shows, to the same outcome.
  const auto again = collect();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  EXPECT_TRUE(capture->contains("events channel closed, stopping"));
}

TEST_F(ThrottleCollect, ReplacingTheThrottleMovesTheEndOfTheCurrentWindow) {
  config->throttle.replace(1h);
  const auto handle = start();
  send("a");
  // "a" has to open the one-hour window first; otherwise the zero throttle could apply from the
  // start and "a" would be a batch of its own.
  wait_until_taken();
  config->throttle.replace(0ns);
  // The batch is expected to hold "b" too: its arrival wakes the collector, which then measures
  // the window by the new throttle and finds it over.
  send("b");
  const auto result = finish(handle);
  ASSERT_TRUE(result.has_value() && result->has_value());
  EXPECT_EQ(paths_of(**result), (Paths{"a", "b"}));
}

}  // namespace
}  // namespace varnel
