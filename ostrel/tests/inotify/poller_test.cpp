// The poller's pause: a paused descriptor is not reported however often it becomes readable,
// and pausing or resuming twice in a row is harmless (the fanotify loop's two pauses may end
// and begin in one turn).
#include "inotify/poller.hpp"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::inotify {
namespace {

constexpr Token kToken = 7;

class PollerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto created = Poller::create();
    ASSERT_TRUE(created.has_value());
    poller_.emplace(std::move(*created));
    ASSERT_TRUE(poller_->register_readable(readable_.get(), kToken).has_value());
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(readable_.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  std::vector<Token> ready_now() {
    std::vector<Token> ready;
    EXPECT_TRUE(poller_->wait(ready, 4, 0).has_value());
    return ready;
  }

  varnel_util::UniqueFd readable_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::optional<Poller> poller_;
};

TEST_F(PollerTest, PausedDescriptorIsNotReportedUntilResumed) {
  EXPECT_EQ(ready_now(), std::vector<Token>{kToken});
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_TRUE(poller_->set_readable_interest(readable_.get(), kToken, false).has_value());
  }
  EXPECT_TRUE(ready_now().empty());
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_TRUE(poller_->set_readable_interest(readable_.get(), kToken, true).has_value());
  }
  EXPECT_EQ(ready_now(), std::vector<Token>{kToken});
}

TEST_F(PollerTest, UnknownDescriptorIsRefused) {
  EXPECT_FALSE(poller_->set_readable_interest(-1, kToken, true).has_value());
}

}  // namespace
}  // namespace ostrel::inotify
