/*
 * Checks a job handle with the test itself standing in for the supervising side. The fixture keeps
 * the receiving ends and a copy of the `gone` flag, so a test sends through the job, counts or
 * takes out the queued messages, and raises `done` or `gone` by hand to see which tickets
 * complete. Tables near the end cover the choice of queue and the debug text.
 */
#include "varnel_supervisor/job/job.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_supervisor {
namespace {

using namespace std::chrono_literals;
using testing::completes;

// A job whose control queue ends in `receiver`, with the gone flag kept by the test.
struct JobFixture : ::testing::Test {
  JobFixture()
      : channel(priority_channel()),
        job(std::make_shared<const Command>(Command{ExecProgram{"/bin/true", {}}, {}}),
            channel.first, gone) {}

  // Takes the next message of one queue; the test has checked that one is there.
  static ControlMessage next(varnel_rt::Runtime& runtime, ControlReceiver& queue) {
    auto message = runtime.block_on(queue.recv());
    EXPECT_TRUE(message.has_value());
    return std::move(*message);
  }

  // Declaration order is initialisation order: `job` is built from `channel` and `gone`, so both
  // must stay above it. The flag's copies share one state, so raising this one makes the job dead.
  Flag gone;
  std::pair<PrioritySender, PriorityReceiver> channel;
  Job job;
  // Declared last and so destroyed first, while the flag and the queues still exist.
  varnel_rt::Runtime runtime{2};
};

TEST_F(JobFixture, DeleteOnAGoneJobSendsNothingAndIsComplete) {
  gone.raise();
  EXPECT_TRUE(job.is_dead());
  const Ticket ticket = job.delete_job();
  EXPECT_TRUE(ticket.is_complete());
  EXPECT_EQ(channel.second.normal.len(), 0u);
  // Takes the route through `control` instead of building its own list, and meets the same check
  // for a gone job.
  EXPECT_EQ(job.stop_with_signal(varnel_signals::Signal::Terminate, 2s).is_complete(), true);
  EXPECT_EQ(channel.second.normal.len(), 0u);
}

TEST_F(JobFixture, DeleteQueuesStopThenDeleteAndWaitsForTheDelete) {
  const Ticket ticket = job.delete_job();
  // One message per control, although only one ticket came back.
  ASSERT_EQ(channel.second.normal.len(), 2u);
  const ControlMessage stop = next(runtime, channel.second.normal);
  const ControlMessage remove = next(runtime, channel.second.normal);
  EXPECT_EQ(varnel_text::debug_string(stop.control), "Stop");
  EXPECT_EQ(varnel_text::debug_string(remove.control), "Delete");

  // The two flags are raised one at a time, in queue order, to show which of them the ticket
  // watches.
  stop.done.raise();
  EXPECT_FALSE(ticket.is_complete()) << "the ticket belongs to the Delete, not the Stop";
  remove.done.raise();
  EXPECT_TRUE(ticket.is_complete());
  EXPECT_TRUE(runtime.block_on(completes(ticket.wait())));
}

// No `done` flag is raised here, so only the shared `gone` flag can complete the two tickets.
TEST_F(JobFixture, GoneCompletesEveryTicketEvenUncarriedOnes) {
  const Ticket first = job.stop();
  const Ticket second = job.delete_job();
  EXPECT_FALSE(first.is_complete());
  EXPECT_FALSE(second.is_complete());
  gone.raise();
  EXPECT_TRUE(first.is_complete());
  EXPECT_TRUE(runtime.block_on(completes(second.wait())));
}

TEST_F(JobFixture, TicketOfADroppedReceiverPendsUntilTheJobIsGone) {
  // Replacing the receiving ends drops the job's: its messages are discarded silently.
  channel.second = priority_channel().second;
  // The job is not gone, so the send is attempted; its failure is ignored and the ticket comes
  // back pending.
  const Ticket ticket = job.stop();
  EXPECT_FALSE(ticket.is_complete());
  // A passing run waits out the full 100ms, since a pending ticket shows itself only by not
  // completing.
  EXPECT_FALSE(runtime.block_on(testing::completes_within(ticket.wait(), 100ms)));
  gone.raise();
  EXPECT_TRUE(runtime.block_on(completes(ticket.wait())));
}

// The three numbers are the queue lengths expected after two controls are sent: 2 on the chosen
// queue and 0 on the others.
struct RoutingCase {
  const char* name;
  Priority priority;
  std::size_t normal;
  std::size_t high;
  std::size_t urgent;
};

// Uses WithParamInterface because JobFixture already derives from Test; TestWithParam would bring
// in a second Test base.
class PriorityRouting : public JobFixture, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(PriorityRouting, SendsOnTheQueueOfThePriority) {
  const auto& param = GetParam();
  std::vector<Control> controls;
  // Two controls, so the test also shows that the whole list follows the priority and not just its
  // first entry.
  controls.push_back(control::Signal{varnel_signals::Signal::Hangup});
  controls.push_back(control::Stop{});
  (void)job.send_controls(std::move(controls), param.priority);
  EXPECT_EQ(channel.second.normal.len(), param.normal);
  EXPECT_EQ(channel.second.high.len(), param.high);
  EXPECT_EQ(channel.second.urgent.len(), param.urgent);
}

INSTANTIATE_TEST_SUITE_P(Queues, PriorityRouting,
                         ::testing::Values(RoutingCase{"Normal", Priority::Normal, 2, 0, 0},
                                           RoutingCase{"High", Priority::High, 0, 2, 0},
                                           RoutingCase{"Urgent", Priority::Urgent, 0, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobFixture, StopWithSignalSendsAGracefulStop) {
  (void)job.stop_with_signal(varnel_signals::Signal::Terminate, 2s);
  const ControlMessage message = next(runtime, channel.second.normal);
  EXPECT_EQ(varnel_text::debug_string(message.control), "GracefulStop { signal: Terminate, grace: 2s }");
}

TEST(ControlRendering, NamesPayloadsAndCallables) {
  // The grace is stored in nanoseconds, so 1500ms is held as 1,500,000,000 and printed as `1.5s`.
  // The SyncFunc callable is never run: its text comes from the type alone, which is why
  // JobTaskContext need only be declared.
  const std::pair<Control, const char*> cases[] = {
      {control::Start{}, "Start"},
      {control::Signal{varnel_signals::Signal::custom(10)}, "Signal(Custom(10))"},
      {control::TryGracefulRestart{varnel_signals::Signal::Hangup, 1500ms},
       "TryGracefulRestart { signal: Hangup, grace: 1.5s }"},
      {control::SyncFunc{[](JobTaskContext&) {}}, "SyncFunc"},
      {control::UnsetErrorHandler{}, "UnsetErrorHandler"},
  };
  for (const auto& [control, expected] : cases) EXPECT_EQ(varnel_text::debug_string(control), expected);
  EXPECT_EQ(varnel_text::debug_string(Priority::Urgent), "Urgent");
}

}  // namespace
}  // namespace varnel_supervisor
