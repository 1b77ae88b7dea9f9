// The relay between the filesystem backend's thread and the event queue: a full queue delays
// events instead of losing them, in order; past the holding limit one Rescan marks the loss;
// signals still overtake what is held; a closed queue is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel_types/event.hpp"
#include "sources/fs/event_conversion.hpp"
#include "sources/fs/event_relay.hpp"
#include "sources_test_support.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::sources::fs {
namespace {

using test_support::Clock;
using varnel_events::Priority;
using varnel_events::Tag;

ostrel_types::Event numbered(int number) {
  return ostrel_types::Event(ostrel_types::EventKind::create(ostrel_types::CreateKind::File))
      .add_path("/w/" + std::to_string(number));
}

// "/w/7" for numbered(7), "Rescan" for the loss mark, "Signal" for a signal event.
std::string name_of(const varnel_events::Event& event) {
  for (const Tag& tag : event.tags) {
    if (const auto* path = tag.get_if<Tag::Path>()) return path->path.string();
    if (tag.get_if<Tag::Signal>()) return "Signal";
  }
  const auto rescan = to_library_event(
      ostrel_types::Event(ostrel_types::EventKind::other()).set_flag(ostrel_types::Flag::Rescan));
  return event == rescan ? "Rescan" : varnel_text::debug_string(event);
}

std::vector<std::string> names(int from, int to) {
  std::vector<std::string> expected;
  for (int i = from; i < to; ++i) expected.push_back("/w/" + std::to_string(i));
  return expected;
}

// Waits for a condition that another thread brings about; false at the deadline.
template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = test_support::deadline();
  while (!condition()) {
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Relay : public ::testing::Test {
 protected:
  // A tiny event queue, so that it is full at once, and the relay's task running with room for
  // `limit` numbered events.
  void start(std::size_t capacity, std::size_t limit, std::size_t threads = 2) {
    runtime_.emplace(threads);
    queue_.emplace(varnel_rt::priority::bounded<varnel_events::Event, Priority>(capacity));
    relay_ = std::make_shared<EventRelay>(queue_->first, limit * EventRelay::held_cost(numbered(0)));
    task_ = runtime_->spawn(EventRelay::hand_over(relay_));
  }
  void TearDown() override {
    if (task_.valid()) task_.abort();
  }

  // Offers from a thread of its own, as the backend does; every offer must be accepted.
  void offer_from_backend_thread(int from, int to) {
    std::thread backend([&] {
      for (int i = from; i < to; ++i) {
        EXPECT_TRUE(relay_->offer(numbered(i))) << "offer of /w/" << i;
      }
    });
    backend.join();
  }

  std::optional<std::pair<varnel_events::Event, Priority>> next() {
    auto got = runtime_->block_on(queue_->second.recv_until(Clock::now() + test_support::kPatience));
    if (!got.is_item()) return std::nullopt;
    return std::move(got).take_entry();
  }
  std::vector<std::string> read(std::size_t count) {
    std::vector<std::string> seen;
    while (seen.size() < count) {
      auto entry = next();
      if (!entry) break;
      seen.push_back(name_of(entry->first));
    }
    return seen;
  }
  bool queue_is_full_and_nothing_held() {
    return eventually([&] { return queue_->first.len() == queue_->first.capacity() && relay_->held() == 0; });
  }

  std::optional<varnel_rt::Runtime> runtime_;
  std::optional<std::pair<EventSender, EventReceiver>> queue_;
  std::shared_ptr<EventRelay> relay_;
  varnel_rt::JoinHandle<void> task_;
};

TEST(HeldCost, GrowsWithTheTextAndTheComponentsOfThePaths) {
  // The numbered events of these tests all cost the same.
  EXPECT_EQ(EventRelay::held_cost(numbered(0)), EventRelay::held_cost(numbered(1199)));
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "/component";
  ostrel_types::Event event = numbered(0);
  const std::size_t short_cost = EventRelay::held_cost(event);
  event.paths.back() = deep;
  const std::size_t deep_cost = EventRelay::held_cost(event);
  // At least the text and one path object per component.
  EXPECT_GE(deep_cost, short_cost + deep.size() + 39 * sizeof(std::filesystem::path));
  ostrel_types::EventAttributesInner info;
  info.info = std::string(100, 'x');
  event.attrs = ostrel_types::EventAttributes(info);
  EXPECT_GE(EventRelay::held_cost(event), deep_cost + 100);
}

TEST_F(Relay, ASlowConsumerSeesEveryEventInOrder) {
  start(4, 1000);
  // The consumer reads nothing until the backend has sent 600 events through a queue of 4.
  offer_from_backend_thread(0, 600);
  EXPECT_EQ(read(600), names(0, 600));
  EXPECT_TRUE(eventually([&] { return relay_->held() == 0; }));

  // And while it reads concurrently.
  std::thread backend([&] {
    for (int i = 600; i < 1200; ++i) EXPECT_TRUE(relay_->offer(numbered(i))) << i;
  });
  const auto seen = read(600);
  backend.join();
  EXPECT_EQ(seen, names(600, 1200));
}

TEST_F(Relay, PastTheLimitOneRescanMarksTheLossThenEventsResume) {
  start(2, 5);
  offer_from_backend_thread(0, 2);
  ASSERT_TRUE(queue_is_full_and_nothing_held());
  offer_from_backend_thread(2, 7);  // held: exactly the limit

  // The first loss is reported with the lost event; the later ones are covered by the mark.
  auto lost = relay_->offer(numbered(7));
  ASSERT_FALSE(lost);
  const auto* refused = lost.error().get_if<RuntimeError::EventChannelTrySend>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->err.reason, EventTrySendError::Reason::Full);
  EXPECT_EQ(name_of(refused->err.event), "/w/7");
  offer_from_backend_thread(8, 12);
  ASSERT_EQ(relay_->held(), 6u) << "the limit and the mark";

  // Events handed over before the mark do not end the loss: only the mark's leaving does.
  EXPECT_EQ(read(1), names(0, 1));
  ASSERT_TRUE(eventually([&] {
    return queue_->first.len() == queue_->first.capacity() && relay_->held() < 6;
  }));
  offer_from_backend_thread(12, 20);
  ASSERT_EQ(relay_->held(), 5u) << "events were held again before the Rescan mark left";

  std::vector<std::string> expected = names(1, 7);
  expected.push_back("Rescan");
  EXPECT_EQ(read(7), expected);

  // The mark has left: events are held again, and no second mark follows.
  offer_from_backend_thread(20, 23);
  EXPECT_EQ(read(3), names(20, 23));
  EXPECT_TRUE(eventually([&] { return relay_->held() == 0; }));
  EXPECT_EQ(queue_->second.len(), 0u);
}

TEST_F(Relay, ASignalOvertakesTheHeldFileEvents) {
  // One thread: the tasks run in the order they were woken, so the run is the same every time.
  start(2, 100, 1);
  offer_from_backend_thread(0, 2);
  ASSERT_TRUE(queue_is_full_and_nothing_held());
  offer_from_backend_thread(2, 6);
  ASSERT_TRUE(eventually([&] { return relay_->held() == 4; }));

  // The signal source waits for room, as it does for every signal. With one thread, the task
  // that has begun runs on until it parks in that wait before anything else runs.
  auto signal_sender = queue_->first;
  std::atomic<bool> sending{false};
  auto signal = runtime_->spawn([](EventSender sender, std::atomic<bool>& sending) -> varnel_rt::Task<void> {
    varnel_events::Event event;
    event.tags.push_back(Tag::signal(varnel_signals::Signal::Terminate));
    sending = true;
    (void)co_await sender.send(std::move(event), Priority::Urgent);
  }(std::move(signal_sender), sending));
  ASSERT_TRUE(eventually([&] { return sending.load(); }));

  // A slow consumer: it takes one event, then waits until whatever is waiting has filled the
  // queue again. (A consumer that takes several at once lets the relay's task, woken first,
  // take the freed slots before the signal source runs; the signal then waits for the next.)
  std::vector<std::string> seen;
  constexpr std::size_t kTotal = 7;
  while (seen.size() < kTotal) {
    auto entry = next();
    ASSERT_TRUE(entry);
    seen.push_back(name_of(entry->first));
    const std::size_t refill = std::min<std::size_t>(2, kTotal - seen.size());
    ASSERT_TRUE(eventually([&] { return queue_->first.len() == refill; }));
  }
  const auto at = [&](const std::string& name) {
    return std::find(seen.begin(), seen.end(), name) - seen.begin();
  };
  // It waits behind the one event already on its way, not behind everything held.
  EXPECT_LT(at("Signal"), at("/w/3")) << ::testing::PrintToString(seen);
  // File events keep their order among themselves.
  std::vector<std::string> files = seen;
  files.erase(files.begin() + at("Signal"));
  EXPECT_EQ(files, names(0, 6));
  (void)runtime_->block_on(signal.join());
}

// The relay asks a path's type once per run of its events, but never across a wait: an event
// that comes after the relay went idle is typed as the disk is then.
TEST_F(Relay, AFileTypeIsNotCarriedAcrossAWait) {
  start(16, 100);
  test_support::TempDir dir;
  dir.write("f");
  const auto created = [&] {
    return ostrel_types::Event(ostrel_types::EventKind::create(ostrel_types::CreateKind::File))
        .add_path(dir / "f");
  };
  const auto type_of = [](const varnel_events::Event& event) {
    for (const Tag& tag : event.tags) {
      if (const auto* path = tag.get_if<Tag::Path>()) return path->file_type;
    }
    return std::optional<varnel_events::FileType>{};
  };
  ASSERT_TRUE(relay_->offer(created()));
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(type_of(first->first), varnel_events::FileType::File);
  ASSERT_TRUE(eventually([&] { return relay_->held() == 0; }));

  std::filesystem::remove(dir / "f");
  ASSERT_TRUE(relay_->offer(created()));
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_EQ(type_of(second->first), std::nullopt);
}

TEST_F(Relay, AClosedQueueHandsTheEventBack) {
  start(2, 100);
  { auto gone = std::move(queue_->second); }
  // The relay learns of the closing when it next hands an event over.
  std::optional<RuntimeError> refusal;
  ASSERT_TRUE(eventually([&] {
    auto offered = relay_->offer(numbered(1));
    if (!offered) refusal = std::move(offered).error();
    return refusal.has_value();
  }));
  EXPECT_EQ(refusal->display(), "cannot send event from fs watcher: sending into a closed channel");
  const auto* refused = refusal->get_if<RuntimeError::EventChannelTrySend>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(name_of(refused->err.event), "/w/1");
  EXPECT_EQ(relay_->held(), 0u);
}

}  // namespace
}  // namespace varnel::sources::fs
