/*
 * Checks how signals render, compare and hash, setting the named ones from one shared list against
 * each other and against custom signals with chosen numbers.
 */
#include "varnel_signals/signal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel_signals {
namespace {

// The rendering test spells out this order. The constants are constexpr, so copying them during
// static initialisation is sound.
const std::vector<Signal> kNamed = {Signal::Hangup,    Signal::ForceStop, Signal::Interrupt,
                                    Signal::Quit,      Signal::Terminate, Signal::User1,
                                    Signal::User2};

TEST(SignalTest, Renders) {
  EXPECT_EQ(varnel_text::debug_string(kNamed),
            "[Hangup, ForceStop, Interrupt, Quit, Terminate, User1, User2]");
  EXPECT_EQ(varnel_text::debug_string(Signal::custom(10)), "Custom(10)");
  EXPECT_EQ(varnel_text::debug_string(Signal::custom(-3)), "Custom(-3)");
}

TEST(SignalTest, EveryNamedSignalEqualsItselfAndNoOther) {
  for (std::size_t i = 0; i < kNamed.size(); ++i) {
    for (std::size_t j = 0; j < kNamed.size(); ++j) {
      // Compares all 49 ordered pairs; i == j is the right answer only while the list has no
      // duplicates.
      EXPECT_EQ(kNamed[i] == kNamed[j], i == j) << i << " vs " << j;
    }
    EXPECT_FALSE(kNamed[i].custom_number().has_value());
  }
}

TEST(SignalTest, CustomComparesByNumberAndNeverEqualsANamedSignal) {
  EXPECT_EQ(Signal::custom(15), Signal::custom(15));
  EXPECT_NE(Signal::custom(15), Signal::custom(9));
  EXPECT_NE(Signal::custom(15), Signal::Terminate);
  // Named signals store 0 internally; that must not make them equal Custom(0).
  for (const auto& named : kNamed) {
    EXPECT_NE(Signal::custom(0), named);
    // Uses the kind's own value as the number: Interrupt is enumerator 2, and Custom(2) must still
    // differ from it.
    EXPECT_NE(Signal::custom(static_cast<int>(named.kind())), named);
  }
  EXPECT_EQ(Signal::custom(2).custom_number(), 2);
  EXPECT_EQ(Signal::custom(2).kind(), Signal::Kind::Custom);
}

TEST(SignalTest, HashesAlikeWhenEqual) {
  const std::unordered_set<Signal> set = {Signal::Interrupt, Signal::custom(2), Signal::custom(2)};
  // The repeated Custom(2) collapses into one entry, while Interrupt stays apart because its kind
  // differs.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(Signal::custom(2)));
  EXPECT_FALSE(set.contains(Signal::Terminate));
}

}  // namespace
}  // namespace varnel_signals
