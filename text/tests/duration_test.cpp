/*
 * Runs append_duration over a table of durations and expected texts. The table covers zero, whole
 * units, fractions and values on either side of a unit change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "varnel_text/escape.hpp"

namespace {

using namespace std::chrono_literals;

struct DurationCase {
  std::chrono::nanoseconds duration;
  const char* expected;
};

class DurationTest : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, UsesTheLargestUnitWithTheExactFraction) {
  std::string out;
  varnel_text::append_duration(out, GetParam().duration);
  EXPECT_EQ(out, GetParam().expected);
}

// For 1ms + 20us the unit is ms, the whole part 1 and the remainder 20000 ns; its six digits
// 020000 lose their trailing zeros, giving 1.02ms. Seconds are the largest unit, so 3600s stays as
// it is.
INSTANTIATE_TEST_SUITE_P(
    Units, DurationTest,
    testing::Values(DurationCase{0ns, "0ns"}, DurationCase{1ns, "1ns"}, DurationCase{999ns, "999ns"},
                    DurationCase{1us, "1\u00b5s"}, DurationCase{1500ns, "1.5\u00b5s"},
                    DurationCase{250ms, "250ms"}, DurationCase{50ms, "50ms"},
                    DurationCase{1s, "1s"}, DurationCase{1500ms, "1.5s"},
                    DurationCase{30s, "30s"}, DurationCase{2s + 1ns, "2.000000001s"},
                    DurationCase{1ms + 20us, "1.02ms"}, DurationCase{3600s, "3600s"}));

}  // namespace
