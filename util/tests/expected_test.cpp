/*
 * Checks Expected through its three uses here: a value or an error, a move-only value, and void
 * success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "varnel_util/expected.hpp"

namespace {

using varnel_util::Expected;
using varnel_util::unexpected;

Expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit"));
  return c - '0';
}

TEST(Expected, HoldsAValueOrAnError) {
  auto ok = parse_digit('7');
  // ASSERT ends the test on failure, so the dereference below never runs on an error.
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit");
}

TEST(Expected, MovesOnlyValuesOut) {
  Expected<std::unique_ptr<int>, std::string> boxed(std::make_unique<int>(3));
  // unique_ptr cannot be copied, so this compiles only if value() on an rvalue gives up ownership.
  std::unique_ptr<int> taken = std::move(boxed).value();
  EXPECT_EQ(*taken, 3);
}

TEST(Expected, VoidSuccessOrError) {
  Expected<void, std::string> fine;
  EXPECT_TRUE(fine.has_value());
  Expected<void, std::string> failed = unexpected(std::string("closed"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "closed");
}

}  // namespace
