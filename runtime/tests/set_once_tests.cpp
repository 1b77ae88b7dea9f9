// SetOnce: the first value written stays; later writers get theirs back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "varnel_rt/set_once.hpp"
#include "varnel_text/debug.hpp"

namespace varnel_rt {
namespace {

TEST(SetOnceTest, FirstValueStaysAndLaterOnesComeBack) {
  SetOnce<std::string> cell;
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(cell.get(), nullptr);

  // An empty result means the value was stored; a refused value comes back inside the optional, as
  // "second" does next.
  EXPECT_EQ(cell.set("first"), std::nullopt);
  EXPECT_EQ(cell.set("second"), std::optional<std::string>("second"));
  ASSERT_TRUE(cell.is_set());
  // ASSERT rather than EXPECT: a null pointer must end the test before the dereference below.
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

TEST(SetOnceTest, TakeEmptiesTheCell) {
  SetOnce<std::string> cell;
  EXPECT_EQ(cell.take(), std::nullopt);
  (void)cell.set("kept");
  EXPECT_EQ(cell.take(), std::optional<std::string>("kept"));
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(cell.get(), nullptr);
  // Emptied by take, the cell accepts a value again.
  EXPECT_EQ(cell.set("again"), std::nullopt);
  EXPECT_EQ(*cell.get(), "again");
}

TEST(SetOnceTest, OneOfManyConcurrentWritersWins) {
  SetOnce<int> cell;
  std::atomic<int> winners = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&cell, &winners, i] {
      // Tests whether the optional is empty, not the number in it: a refused 0 comes back engaged
      // and is not counted as a win.
      if (!cell.set(i)) winners.fetch_add(1);
    });
  }
  // The writers hold references to the locals, so all must finish before the results are read.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  // Scheduling decides which writer wins, so only the range of `i` can be checked.
  EXPECT_GE(*cell.get(), 0);
  EXPECT_LT(*cell.get(), 8);
}

TEST(SetOnceTest, RendersItsContent) {
  SetOnce<int> cell;
  EXPECT_EQ(varnel_text::debug_string(cell), "SetOnce(None)");
  (void)cell.set(7);
  EXPECT_EQ(varnel_text::debug_string(cell), "SetOnce(Some(7))");
}

}  // namespace
}  // namespace varnel_rt
