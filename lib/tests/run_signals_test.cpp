// What `run` does to the process's signals: it takes six of them while it runs, interrupts no
// other thread's blocking read, gives back what it replaced, and takes nothing when asked not to.
// A suite of its own: it installs process-wide handlers that other suites must not meet.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "run_support.hpp"
#include "varnel_testing/signals.hpp"
#include "varnel_testing/temp_dir.hpp"
#include "varnel_testing/thread_state.hpp"

namespace varnel {
namespace {

using namespace varnel_run_testing;

std::atomic<int> own_handler_calls{0};
void own_handler(int) { own_handler_calls.fetch_add(1); }
void own_info_handler(int, siginfo_t*, void*) { own_handler_calls.fetch_add(1); }

// A disposition a program may have set before it calls `run`.
enum class Before { OwnHandler, OwnInfoHandler, Ignored, Default };

struct SignalCase {
  int signal;
  Before before;
  const char* event;  // the Signal the library reports for it
};

const SignalCase kCases[] = {
    {SIGUSR1, Before::OwnHandler, "Signal(User1)"},
    {SIGTERM, Before::OwnInfoHandler, "Signal(Terminate)"},
    {SIGHUP, Before::Ignored, "Signal(Hangup)"},
    {SIGUSR2, Before::Default, "Signal(User2)"},
    {SIGINT, Before::Default, "Signal(Interrupt)"},
    {SIGQUIT, Before::Default, "Signal(Quit)"},
};

void install(const SignalCase& c) {
  struct sigaction action {};
  ::sigemptyset(&action.sa_mask);
  switch (c.before) {
    case Before::OwnHandler:
      action.sa_handler = own_handler;
      ::sigaddset(&action.sa_mask, SIGCHLD);
      break;
    case Before::OwnInfoHandler:
      action.sa_sigaction = own_info_handler;
      action.sa_flags = SA_SIGINFO;
      break;
    case Before::Ignored:
      action.sa_handler = SIG_IGN;
      break;
    case Before::Default:
      action.sa_handler = SIG_DFL;
      break;
  }
  ASSERT_EQ(::sigaction(c.signal, &action, nullptr), 0);
}

struct sigaction current(int signal) {
  struct sigaction action {};
  ::sigaction(signal, nullptr, &action);
  return action;
}

bool same_mask(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (::sigismember(&a, signal) != ::sigismember(&b, signal)) return false;
  }
  return true;
}

// "handler 0x.. flags 0x.. ": enough to tell two dispositions apart in a failure message.
std::string describe(const struct sigaction& action) {
  char text[96];
  std::snprintf(text, sizeof text, "handler %p flags %#x",
                reinterpret_cast<void*>(action.sa_handler), static_cast<unsigned>(action.sa_flags));
  return text;
}

class RunSignalsTest : public testing::Test {
 protected:
  RunSignalsTest() {
    config_.on_action([seen = seen_](Handler handler) { return seen->record(std::move(handler)); });
  }
  ~RunSignalsTest() override {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (const SignalCase& c : kCases) ::sigaction(c.signal, &fallback, nullptr);
  }
  static Clock::time_point deadline() { return Clock::now() + kPatience; }

  // Waits until the signal source listens for all six: SIGUSR2, the last one it takes, comes
  // back as an event. Only sent once the process catches it, so it cannot end the test.
  bool wait_until_signals_taken() {
    std::vector<int> all;
    for (const SignalCase& c : kCases) all.push_back(c.signal);
    const auto give_up = deadline();
    while (!varnel_testing::catches_signals("self", all)) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    // Only SIGUSR2 is Default among those checked last; the others may still be the test's own.
    ::kill(::getpid(), SIGUSR2);
    return seen_->wait_for("Signal(User2)", give_up);
  }

  varnel_testing::TempDir tree_{"varnel-run-signals"};
  std::shared_ptr<SeenEvents> seen_ = std::make_shared<SeenEvents>();
  Config config_;
};

TEST_F(RunSignalsTest, RunGivesBackTheDispositionsItReplaced) {
  for (const SignalCase& c : kCases) install(c);
  std::vector<struct sigaction> before;
  for (const SignalCase& c : kCases) before.push_back(current(c.signal));

  std::optional<Running> running(std::in_place, config_);
  ASSERT_TRUE(wait_until_signals_taken());
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const struct sigaction during = current(kCases[i].signal);
    SCOPED_TRACE(kCases[i].event);
    EXPECT_NE(during.sa_handler, before[i].sa_handler) << describe(during);
    EXPECT_NE(during.sa_flags & SA_RESTART, 0) << describe(during);
  }
  // The program's own handler does not run while the library has the signal.
  const int calls_before_raise = own_handler_calls.load();
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_TRUE(seen_->wait_for("Signal(User1)", deadline()));
  EXPECT_EQ(own_handler_calls.load(), calls_before_raise);

  running->stop();
  const auto ended = running->ended(deadline());
  ASSERT_TRUE(ended.has_value()) << "run did not return after the stop";
  running.reset();

  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const struct sigaction after = current(kCases[i].signal);
    SCOPED_TRACE(kCases[i].event);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_handler), reinterpret_cast<void*>(before[i].sa_handler))
        << "after: " << describe(after) << ", before: " << describe(before[i]);
    EXPECT_EQ(after.sa_flags, before[i].sa_flags);
    EXPECT_TRUE(same_mask(after.sa_mask, before[i].sa_mask));
  }
  // And they work: the program's handlers run again, the ignored hang-up is still ignored.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(own_handler_calls.load(), calls_before_raise + 2);
  ASSERT_EQ(::raise(SIGHUP), 0);
}

// A thread parked in a blocking read of a pipe; it ends once a byte is written or the read fails.
class BlockedReader {
 public:
  BlockedReader() {
    if (::pipe(ends_) != 0) std::abort();
    thread_ = std::thread([this] {
      tid_ = varnel_testing::current_thread_id();
      char byte;
      got_ = ::read(ends_[0], &byte, 1);
      errno_ = errno;
      done_ = true;
    });
    while (tid_.load() == 0) std::this_thread::yield();
  }
  ~BlockedReader() {
    finish();
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // Ends the read with a byte, if it is still waiting, and gives what it returned.
  ssize_t finish() {
    if (thread_.joinable()) {
      if (!done_) (void)::write(ends_[1], "x", 1);
      thread_.join();
    }
    return got_;
  }
  bool parked() const { return !done_ && varnel_testing::wait_until_sleeping(tid_.load(), kPatience); }
  pthread_t handle() { return thread_.native_handle(); }
  std::string failure() const { return std::strerror(errno_); }

 private:
  int ends_[2] = {-1, -1};
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  ssize_t got_ = 0;
  int errno_ = 0;
  std::thread thread_;
};

TEST_F(RunSignalsTest, BlockingReadOnAnotherThreadIsNotInterrupted) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal's handler back until the interrupted call returns, so the
  // library would not see the signal while the read is blocked.
  GTEST_SKIP() << "ThreadSanitizer defers signal handlers past a blocked read";
#endif
  BlockedReader reader;
  Running running(config_);
  ASSERT_TRUE(wait_until_signals_taken());
  // Each signal is sent to the reader itself, so its handler runs there, during the read.
  for (const int signal : {SIGUSR1, SIGHUP, SIGUSR1}) {
    ASSERT_TRUE(reader.parked()) << "the read returned " << reader.finish() << ": " << reader.failure();
    const int events_before = seen_->count("Signal(");
    ASSERT_EQ(::pthread_kill(reader.handle(), signal), 0);
    ASSERT_TRUE(seen_->wait_for_count("Signal(", events_before + 1, deadline()));
  }
  EXPECT_EQ(reader.finish(), 1) << "read failed: " << reader.failure();
}

TEST_F(RunSignalsTest, WithoutCatchingSignalsNothingIsTaken) {
  install({SIGUSR1, Before::OwnHandler, "Signal(User1)"});
  const struct sigaction before = current(SIGUSR1);
  config_.set_pathset({tree_.path()});
  Running running(config_, RunOptions{.catch_signals = false});
  ASSERT_TRUE(wait_until_watching(*seen_, tree_, ""));

  EXPECT_EQ(reinterpret_cast<void*>(current(SIGUSR1).sa_handler),
            reinterpret_cast<void*>(before.sa_handler));
  EXPECT_FALSE(varnel_testing::catches_signals("self", {SIGUSR2}));
  const int calls = own_handler_calls.load();
  ASSERT_EQ(::raise(SIGUSR1), 0);
  EXPECT_EQ(own_handler_calls.load(), calls + 1);

  running.stop();
  const auto ended = running.ended(deadline());
  ASSERT_TRUE(ended.has_value()) << "run did not return after the stop";
  EXPECT_EQ(seen_->count("Signal("), 0);
}

}  // namespace
}  // namespace varnel
