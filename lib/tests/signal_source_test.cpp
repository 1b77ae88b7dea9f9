// The signal source: the event and priority for each handled signal, and the worker receiving
// signals sent to this very process.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/signal/signal_event.hpp"
#include "sources/signal/signal_table.hpp"
#include "sources_worker_harness.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::sources {
namespace {

using varnel_events::Priority;
using varnel_signals::Signal;

// Read from the table instead of written out, so a signal added to kListenedSignals is also waited
// for in SetUp before a test can send it.
std::vector<int> listened_numbers() {
  std::vector<int> numbers;
  for (const auto& listened : signal::kListenedSignals) numbers.push_back(listened.number);
  return numbers;
}

// `rendered` is compared with the whole debug string, so a change to the tags, their order or the
// metadata fails the case.
struct SignalCase {
  int number;
  const char* rendered;
  Priority priority;
};

class SignalEvents : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalEvents, EachHandledSignalHasItsEventAndPriority) {
  const SignalCase& c = GetParam();
  const signal::ListenedSignal* listened = nullptr;
  // Finds the row by number, since the cases name signals by their system constants. `candidate`
  // is a reference, so the pointer leads into the table itself and outlives the loop. A number
  // with no row leaves it null, and the assertion ends the test before it is dereferenced.
  for (const auto& candidate : signal::kListenedSignals) {
    if (candidate.number == c.number) listened = &candidate;
  }
  ASSERT_NE(listened, nullptr);
  EXPECT_EQ(varnel_text::debug_string(signal::signal_event(listened->signal)), c.rendered);
  EXPECT_EQ(signal::signal_priority(listened->signal), c.priority);
}

// SIGINT is the one case whose source is Keyboard rather than Os. SIGINT and SIGTERM are Urgent,
// the other four High.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalEvents,
    ::testing::Values(
        SignalCase{SIGHUP, "Event { tags: [Source(Os), Signal(Hangup)], metadata: {} }", Priority::High},
        SignalCase{SIGINT, "Event { tags: [Source(Keyboard), Signal(Interrupt)], metadata: {} }", Priority::Urgent},
        SignalCase{SIGQUIT, "Event { tags: [Source(Os), Signal(Quit)], metadata: {} }", Priority::High},
        SignalCase{SIGTERM, "Event { tags: [Source(Os), Signal(Terminate)], metadata: {} }", Priority::Urgent},
        SignalCase{SIGUSR1, "Event { tags: [Source(Os), Signal(User1)], metadata: {} }", Priority::High},
        SignalCase{SIGUSR2, "Event { tags: [Source(Os), Signal(User2)], metadata: {} }", Priority::High}));

// Comparing all rows at once pins their count and order as well as their texts. The numbers are
// written out as Linux has them on common machines, where SIGUSR1 is 10 and SIGUSR2 is 12.
TEST(SignalTable, ListenersInOrderWithTheirRegistrationTexts) {
  std::vector<std::string> rows;
  for (const auto& listened : signal::kListenedSignals) {
    rows.push_back(std::string(listened.name) + " " + std::to_string(listened.number) + " " +
                   std::string(listened.registration_error));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "hangup 1 setting hangup signal listener",
                      "interrupt 2 setting interrupt signal listener",
                      "quit 3 setting quit signal listener",
                      "terminate 15 setting terminate signal listener",
                      "user_defined1 10 setting user_defined1 signal listener",
                      "user_defined2 12 setting user_defined2 signal listener"}));
}

class SignalWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only spawns the worker on the harness's runtime and returns, so the handlers may not be
    // installed yet.
    harness.start(signal_worker);
    // Until the handlers are in, a signal would take its default action and end this process.
    ASSERT_TRUE(test_support::wait_until_catching(listened_numbers()));
  }
  // A failed assertion here returns from this helper only; the calling test goes on and then waits
  // for an event that may not come.
  static void send_to_self(int number) { ASSERT_EQ(::kill(::getpid(), number), 0); }

  test_support::SourceHarness harness;
};

TEST_F(SignalWorker, SignalsSentToTheProcessBecomeEventsWithTheirPriorities) {
  send_to_self(SIGUSR1);
  auto user1 = harness.next_event();
  ASSERT_TRUE(user1);
  EXPECT_EQ(user1->first, signal::signal_event(Signal::User1));
  EXPECT_EQ(user1->second, Priority::High);

  // Sent only after the first event was read: with both queued, the Urgent one would come out
  // ahead of the High one.
  send_to_self(SIGTERM);
  auto terminate = harness.next_event();
  ASSERT_TRUE(terminate);
  EXPECT_EQ(terminate->first, signal::signal_event(Signal::Terminate));
  EXPECT_EQ(terminate->second, Priority::Urgent);
}

TEST_F(SignalWorker, SignalOvertakesQueuedFilesystemEvents) {
  varnel_events::Event fs_event;
  fs_event.tags.push_back(varnel_events::Tag::source(varnel_events::Source::Filesystem));
  ASSERT_TRUE(harness.offer(fs_event, Priority::Normal));
  ASSERT_TRUE(harness.offer(fs_event, Priority::Normal));

  send_to_self(SIGUSR2);
  // Read nothing until the worker has queued the signal behind the two.
  ASSERT_TRUE(harness.wait_until_queued(3));

  // Zero patience drains what is already queued and stops at the first empty read; the wait above
  // has made sure all three are in.
  std::vector<varnel_events::Event> received;
  while (auto next = harness.next_event(std::chrono::seconds(0))) received.push_back(next->first);
  // Sent last but High, the signal comes out before the two Normal events. Those are equal, so
  // their own order is not checked.
  EXPECT_EQ(received, (std::vector<varnel_events::Event>{signal::signal_event(Signal::User2),
                                                         fs_event, fs_event}));
}

TEST_F(SignalWorker, OtherSignalsAreNotEvents) {
  // SIGWINCH is ignored by default, so sending it is harmless whatever happens.
  send_to_self(SIGWINCH);
  // That no event comes cannot be waited for, so a handled signal follows, and the first event out
  // must be its own.
  send_to_self(SIGHUP);
  auto event = harness.next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->first, signal::signal_event(Signal::Hangup));
}

TEST_F(SignalWorker, ClosedEventQueueIsReportedAndListeningGoesOn) {
  harness.drop_event_receiver();

  // The second round shows that the worker outlived the failed send of the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    send_to_self(SIGUSR1);
    auto error = harness.next_error();
    ASSERT_TRUE(error);
    const auto* closed = error->get_if<RuntimeError::EventChannelSend>();
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->ctx, "signals");
    EXPECT_EQ(closed->err.event, signal::signal_event(Signal::User1));
    EXPECT_EQ(closed->err.priority, Priority::High);
    EXPECT_EQ(error->display(), "cannot send event from signals: sending into a closed channel");
  }

  // With this queue closed too, the worker cannot report the next failed send, and that ends it
  // with a critical error.
  harness.drop_error_receiver();
  send_to_self(SIGUSR1);
  auto ended = harness.wait_for_end();
  ASSERT_TRUE(ended) << "the worker kept running with both queues closed";
  // The outer layer tells whether the task could be joined, the inner one is the worker's own
  // result, which must be the error.
  ASSERT_TRUE(ended->has_value());
  ASSERT_FALSE(ended->value().has_value());
  EXPECT_TRUE(ended->value().error().is<CriticalError::ErrorChannelSend>());
  EXPECT_EQ(ended->value().error().display(), "cannot send internal runtime error: channel closed");
}

}  // namespace
}  // namespace varnel::sources
