// The process-wide aids: the broken-invariant exit and thread naming.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <string_view>
#include <thread>

#include "varnel_util/broken_invariant.hpp"
#include "varnel_util/thread_name.hpp"

namespace {

// EXPECT_DEATH runs the call in a child process, so the abort does not end the test run, and
// matches the child's standard error.
TEST(BrokenInvariant, PrintsExactlyTheMessageLineThenAborts) {
  // The whole of standard error: the message, one newline, nothing else.
  EXPECT_DEATH(varnel_util::broken_invariant("poll failed: Bad file descriptor (os error 9)"),
               "^poll failed: Bad file descriptor \\(os error 9\\)\n$");
  // An empty message still prints its newline.
  EXPECT_DEATH(varnel_util::broken_invariant(""), "^\n$");
}

// Uses a fresh thread so the test runner's own name stays unchanged. The result is empty if the
// name cannot be read back.
std::string name_seen_by_the_kernel(std::string_view requested) {
  std::string seen;
  std::thread named([&] {
    varnel_util::name_current_thread(requested);
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) == 0) seen = buffer;
  });
  // The join must come before the return, because the thread writes seen by reference.
  named.join();
  return seen;
}

TEST(ThreadName, KeepsAtMostTheFirstFifteenBytes) {
  struct Case {
    std::string_view requested;
    std::string_view kept;
  };
  // The cut counts bytes, not words: "ostrel inotify loop" keeps its trailing space as the
  // fifteenth byte.
  const Case cases[] = {
      {"short", "short"},
      {"fifteen bytes!!", "fifteen bytes!!"},
      {"sixteen bytes!!!", "sixteen bytes!!"},
      {"ostrel inotify loop", "ostrel inotify "},
      {"ostrel poll loop", "ostrel poll loo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_seen_by_the_kernel(c.requested), c.kept) << c.requested;
  }
}

}  // namespace
