// Guarded: a holder that ends by an exception breaks the lock for everyone after it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "poll/guarded.hpp"

namespace ostrel::poll {
namespace {

TEST(Guarded, LocksWhileNoHolderFailed) {
  Guarded<int> value(1);
  { **value.lock() += 1; }
  auto held = value.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(**held, 2);
}

TEST(Guarded, HolderEndingByExceptionBreaksTheLock) {
  Guarded<int> value(1);
  EXPECT_THROW(
      {
        auto held = value.lock();
        **held = 5;
        throw std::runtime_error("handler failed");
      },
      std::runtime_error);
  EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, LockTakenDuringUnwindingStaysSound) {
  // A lock taken and released inside a destructor that runs during unwinding is not the one
  // that failed.
  Guarded<int> value(1);
  struct UsesLockWhileUnwinding {
    Guarded<int>& value;
    ~UsesLockWhileUnwinding() { **value.lock() += 1; }
  };
  EXPECT_THROW(
      {
        UsesLockWhileUnwinding user{value};
        throw std::runtime_error("elsewhere");
      },
      std::runtime_error);
  auto held = value.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(**held, 2);
}

}  // namespace
}  // namespace ostrel::poll
