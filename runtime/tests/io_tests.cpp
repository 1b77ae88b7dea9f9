// Unix signal listeners and the standard-input reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <csignal>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "varnel_rt/race.hpp"
#include "varnel_rt/signal.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_rt/stdin.hpp"
#include "varnel_rt/time.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::until_parked;

Task<bool> finishes_within(Task<void> task, Clock::duration timeout) {
  auto winner = co_await race(std::move(task), sleep_for(timeout));
  co_return winner.index() == 0;
}

TEST(Signal, RaisedSignalReachesTheListenerInsteadOfKillingTheProcess) {
  auto root = []() -> Task<void> {
    auto listener = SignalListener::create(SIGUSR1);
    EXPECT_TRUE(listener.has_value());
    if (!listener) co_return;
    EXPECT_EQ(varnel_text::debug_string(*listener), "SignalListener { signal: 10 }");
    std::raise(SIGUSR1);  // the default action would end the test program
    EXPECT_TRUE(co_await finishes_within(listener->recv(), testing::kPatience));
    // One delivery, one wake-up.
    EXPECT_FALSE(co_await finishes_within(listener->recv(), 100ms));
  };
  run(root());
}

TEST(Signal, RecvAnyTakesOneDeliveryRoundRobin) {
  auto root = []() -> Task<void> {
    auto usr1 = SignalListener::create(SIGUSR1);
    auto usr2 = SignalListener::create(SIGUSR2);
    EXPECT_TRUE(usr1 && usr2);
    if (!usr1 || !usr2) co_return;
    std::array<SignalListener*, 2> listeners{&*usr1, &*usr2};
    std::raise(SIGUSR1);
    std::raise(SIGUSR2);
    // Deliveries are counted by a handler on a runtime thread: wait until both are in.
    auto deadline = Clock::now() + testing::kPatience;
    while ((usr1->pending() == 0 || usr2->pending() == 0) && Clock::now() < deadline) {
      co_await sleep_for(1ms);
    }
    // Both ready: the start decides, and each call takes exactly one delivery.
    EXPECT_EQ(co_await recv_any(listeners, 1), 1u);
    EXPECT_EQ(co_await recv_any(listeners, 1), 0u);
    EXPECT_EQ(usr1->pending() + usr2->pending(), 0u);
  };
  run(root());
}

TEST(Signal, CancellingAWaitLosesNoDelivery) {
  auto root = []() -> Task<void> {
    auto listener = SignalListener::create(SIGUSR1);
    EXPECT_TRUE(listener.has_value());
    if (!listener) co_return;
    auto waiter = spawn([](SignalListener& listener) -> Task<void> { co_await listener.recv(); }(*listener));
    EXPECT_TRUE(co_await until_parked(waiter.state()));
    waiter.abort();
    co_await waiter.join();
    std::raise(SIGUSR1);
    EXPECT_TRUE(co_await finishes_within(listener->recv(), testing::kPatience));
  };
  run(root());
}

// Sends `signal` to the whole process (any thread that accepts it may take it) and waits for
// `listener` to count it.
Task<bool> process_signal_reaches(SignalListener& listener, int signal) {
  ::kill(::getpid(), signal);
  co_return co_await finishes_within(listener.recv(), testing::kPatience);
}

TEST(Signal, ASignalBlockedInEveryOtherThreadStillReachesItsListener) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of its own: the signal mask of this thread is changed for good.
  EXPECT_EXIT(
      {
        // As a program does first thing: every thread made afterwards inherits the mask.
        sigset_t blocked;
        ::sigemptyset(&blocked);
        ::sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        ::kill(::getpid(), SIGUSR1);  // before anything listens: held, not lost, not fatal
        const bool reached = run([]() -> Task<bool> {
          auto listener = SignalListener::create(SIGUSR1);
          if (!listener) co_return false;
          if (!co_await finishes_within(listener->recv(), testing::kPatience)) co_return false;
          co_return co_await process_signal_reaches(*listener, SIGUSR1);
        }());
        std::exit(reached ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Signal, ASignalStaysCaughtAfterItsLastListenerIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A program that quits on a signal drops its listeners while it shuts down; a second signal in
  // that window must not take the default action (here: end the child with SIGUSR2).
  EXPECT_EXIT(
      {
        const bool survived = run([]() -> Task<bool> {
          {
            auto first = SignalListener::create(SIGUSR2);
            if (!first) co_return false;
          }
          ::kill(::getpid(), SIGUSR2);
          // A later listener proves that the delivery above has been handled by then.
          auto second = SignalListener::create(SIGUSR2);
          if (!second) co_return false;
          co_return co_await process_signal_reaches(*second, SIGUSR2);
        }());
        std::exit(survived ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Signal, InvalidSignalNumberIsAnError) {
  auto root = []() -> Task<void> {
    auto listener = SignalListener::create(-3);
    EXPECT_FALSE(listener.has_value());
    if (!listener) {
      EXPECT_EQ(listener.error().kind(), varnel_util::IoErrorKind::InvalidInput);
    }
    co_return;
  };
  run(root());
}

// Reads everything until end of input.
Task<std::string> read_all(StdinReader& reader) {
  std::string text;
  std::array<std::byte, 3> buffer{};  // smaller than the input: reads come in pieces
  for (;;) {
    auto count = co_await reader.read_some(buffer);
    EXPECT_TRUE(count.has_value());
    if (!count || *count == 0) co_return text;
    for (std::size_t i = 0; i < *count; ++i) text += static_cast<char>(buffer[i]);
  }
}

TEST(Stdin, ReadsAPipeToTheEnd) {
  auto root = []() -> Task<void> {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    auto reading = spawn([](int fd) -> Task<std::string> {
      auto reader = StdinReader::from_fd(fd);
      co_return co_await read_all(reader);
    }(fds[0]));
    for (const char* piece : {"hello ", "pipe"}) {
      EXPECT_TRUE(co_await until_parked(reading.state()));  // arrives while the reader waits
      EXPECT_GT(::write(fds[1], piece, std::char_traits<char>::length(piece)), 0);
    }
    ::close(fds[1]);
    auto text = co_await reading.join();
    EXPECT_TRUE(text.has_value());
    if (text) {
      EXPECT_EQ(*text, "hello pipe");
    }
  };
  run(root());
}

TEST(Stdin, DevNullAndAClosedDescriptorAreEndOfInput) {
  auto root = []() -> Task<void> {
    auto null_reader = StdinReader::from_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(co_await read_all(null_reader), "");
    auto invalid_reader = StdinReader::from_fd(-1);
    EXPECT_EQ(co_await read_all(invalid_reader), "");
  };
  run(root());
}

TEST(Stdin, OpenReadsDescriptorZeroAndRestoresBlockingMode) {
  // Put a pipe in place of descriptor 0 for the duration of the test.
  int saved = ::dup(0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[0], 0), 0);
  ::close(fds[0]);
  ASSERT_EQ(::write(fds[1], "typed", 5), 5);
  ::close(fds[1]);

  auto root = []() -> Task<std::string> {
    auto reader = StdinReader::open();
    EXPECT_TRUE(reader.has_value());
    if (!reader) co_return "";
    co_return co_await read_all(*reader);
  };
  EXPECT_EQ(run(root()), "typed");
  // The reader put the shared file description back into blocking mode when it closed.
  EXPECT_EQ(::fcntl(0, F_GETFL) & O_NONBLOCK, 0);

  ::dup2(saved, 0);
  ::close(saved);
}

}  // namespace
}  // namespace varnel_rt
