#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "varnel_text/debug.hpp"
#include "varnel_util/static_text.hpp"

namespace {

using varnel_util::StaticText;

// Only arrays build one: nothing that may own or borrow a shorter-lived buffer converts.
static_assert(std::is_constructible_v<StaticText, const char (&)[6]>);
static_assert(!std::is_constructible_v<StaticText, std::string>);
static_assert(!std::is_constructible_v<StaticText, const std::string&>);
static_assert(!std::is_constructible_v<StaticText, std::string_view>);
static_assert(!std::is_constructible_v<StaticText, const char*>);
static_assert(std::is_convertible_v<StaticText, std::string_view>);

constexpr StaticText kAbout = "reading the path list";
static_assert(kAbout.view() == "reading the path list");
static_assert(kAbout.view().size() == 21);  // no terminating NUL

TEST(StaticText, HoldsTheLiteralAndRendersAsIt) {
  const StaticText ctx = "fs watcher";
  const std::string_view view = ctx;
  EXPECT_EQ(view, "fs watcher");
  EXPECT_EQ(varnel_text::display_string(ctx), "fs watcher");
  EXPECT_EQ(varnel_text::debug_string(ctx), "\"fs watcher\"");
  EXPECT_EQ(std::string(ctx) + "!", "fs watcher!");
}

// A named array of static storage builds one too (a local array would not compile).
constexpr char kSignals[] = "signals";

TEST(StaticText, ComparesByContent) {
  EXPECT_EQ(StaticText("signals"), StaticText(kSignals));
  EXPECT_NE(StaticText("signals"), StaticText("keyboard"));
  EXPECT_TRUE(StaticText("") == StaticText(""));
  const std::string runtime_text = "signals";
  EXPECT_EQ(StaticText("signals"), runtime_text);
  EXPECT_EQ(StaticText("signals"), std::string_view(runtime_text));
}

}  // namespace
