// The keyboard source with this process's standard input redirected to files, pipes and a
// directory (an input that can never be read).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sources/keyboard/keyboard_event.hpp"
#include "sources/keyboard/stdin_reader.hpp"
#include "sources_worker_harness.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::sources {
namespace {

using varnel_events::Keyboard;
using varnel_events::Priority;

// Absence can only be shown by waiting a while; this is how long.
constexpr std::chrono::milliseconds kQuietPeriod{500};
using test_support::kConfigTarget;
using test_support::kWaitingForChange;

TEST(KeyboardEvent, EndOfInputEvent) {
  EXPECT_EQ(varnel_text::debug_string(keyboard::keyboard_event(Keyboard::Eof)),
            "Event { tags: [Source(Keyboard), Keyboard(Eof)], metadata: {} }");
}

// Puts a descriptor on standard input for the test and restores the original afterwards.
class StdinRedirect {
 public:
  StdinRedirect() : saved_(::dup(0)) {}
  ~StdinRedirect() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  StdinRedirect(const StdinRedirect&) = delete;
  StdinRedirect& operator=(const StdinRedirect&) = delete;

  // Takes over `fd`.
  void use(int fd) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
  }

 private:
  int saved_;
};

class KeyboardWorker : public ::testing::Test {
 protected:
  void use_empty_file() { stdin_.use(::open(dir_.write("empty").c_str(), O_RDONLY | O_CLOEXEC)); }
  // Standard input becomes a pipe; the returned descriptor is its writing end.
  int use_pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    stdin_.use(ends[0]);
    return ends[1];
  }

  // Changes the setting and waits until the worker has acted on it and waits again.
  void switch_keyboard_events(bool enabled) {
    const std::size_t passes = capture_->find(kWaitingForChange, kConfigTarget).size();
    harness_.config->set_keyboard_events(enabled);
    ASSERT_TRUE(test_support::wait_for_record(capture_.sink(), kWaitingForChange, kConfigTarget,
                                              passes + 1));
  }
  void start() {
    harness_.start(keyboard_worker);
    ASSERT_TRUE(test_support::wait_for_record(capture_.sink(), kWaitingForChange, kConfigTarget));
  }

  void expect_one_eof() {
    auto event = harness_.next_event();
    ASSERT_TRUE(event) << "no end-of-input event";
    EXPECT_EQ(event->first, keyboard::keyboard_event(Keyboard::Eof));
    EXPECT_EQ(event->second, Priority::Normal);
    expect_no_event();
  }
  void expect_no_event() {
    auto event = harness_.next_event(kQuietPeriod);
    EXPECT_FALSE(event) << varnel_text::debug_string(event->first);
  }

  varnel_log::ScopedCapture capture_;
  test_support::TempDir dir_;
  StdinRedirect stdin_;
  test_support::SourceHarness harness_;
};

TEST_F(KeyboardWorker, OffByDefaultInputIsNotRead) {
  use_empty_file();
  start();
  expect_no_event();
}

TEST_F(KeyboardWorker, EndOfInputIsReportedOncePerReader) {
  use_empty_file();
  start();
  switch_keyboard_events(true);
  expect_one_eof();

  // Still on: the reader that reported the end is not replaced.
  switch_keyboard_events(true);
  expect_no_event();

  // Off and on again: a fresh reader finds the end at once.
  switch_keyboard_events(false);
  switch_keyboard_events(true);
  expect_one_eof();
}

TEST_F(KeyboardWorker, DevNullIsAtEndOfInput) {
  // Like a regular file, /dev/null cannot be waited on for readiness; it must still be read.
  stdin_.use(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  start();
  switch_keyboard_events(true);
  expect_one_eof();
}

TEST_F(KeyboardWorker, TypedInputIsDiscardedAndClosingItReportsTheEnd) {
  int writer = use_pipe();
  start();
  switch_keyboard_events(true);
  const std::string typed = "some typed text that is longer than one read\n";
  ASSERT_EQ(::write(writer, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  expect_no_event();

  ::close(writer);
  expect_one_eof();
}

TEST_F(KeyboardWorker, SwitchingOffStopsTheReader) {
  int writer = use_pipe();
  start();
  switch_keyboard_events(true);
  switch_keyboard_events(false);

  ::close(writer);
  expect_no_event();
}

TEST_F(KeyboardWorker, InputThatAlwaysFailsIsGivenUpAfterPauses) {
  // Reading a directory fails every time (EISDIR).
  stdin_.use(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  start();
  const auto switched_on = test_support::Clock::now();
  switch_keyboard_events(true);

  ASSERT_TRUE(test_support::wait_for_record(capture_.sink(),
                                            "standard input keeps failing, no longer reading it",
                                            "varnel::sources::keyboard"));
  // Every failure but the last is followed by a pause: the reader never spins.
  EXPECT_GE(test_support::Clock::now() - switched_on,
            (keyboard::kFailedReadsBeforeGivingUp - 1) * keyboard::kPauseAfterFailedRead);
  auto records = capture_->find("standard input keeps failing, no longer reading it");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].field("err").value_or("").find("IsADirectory"), std::string::npos)
      << records[0].field("err").value_or("");
  expect_no_event();
}

}  // namespace
}  // namespace varnel::sources
