/*
 * Pins down Config as a value: its defaults, the with_ calls that return a changed copy, equality
 * by content and the debug text. The same debug text is checked for the watcher enums, and a
 * minimal Watcher shows what the inherited configure answers when a backend does not override it.
 */
#include "ostrel/config.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ostrel/watcher.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using varnel_text::debug_string;

TEST(ConfigTest, DefaultPollsEveryThirtySecondsWithoutComparingContents) {
  const Config config;
  // Comparing with an optional makes a missing interval a plain test failure, with no dereference.
  EXPECT_EQ(config.poll_interval(), std::optional<std::chrono::nanoseconds>(30s));
  EXPECT_FALSE(config.compare_contents());
  EXPECT_EQ(debug_string(config), "Config { poll_interval: Some(30s), compare_contents: false }");
}

TEST(ConfigTest, WithPollIntervalReplacesOnlyTheInterval) {
  const Config base;
  const Config config = base.with_poll_interval(2s);
  EXPECT_EQ(config.poll_interval(), std::optional<std::chrono::nanoseconds>(2s));
  EXPECT_FALSE(config.compare_contents());
  // The call worked on a copy: base still equals a default Config.
  EXPECT_EQ(base, Config());
  EXPECT_NE(config, base);
  // A fraction of a second is printed as a decimal, so 1500ms becomes 1.5s.
  EXPECT_EQ(debug_string(Config().with_poll_interval(1500ms)),
            "Config { poll_interval: Some(1.5s), compare_contents: false }");
}

TEST(ConfigTest, WithCompareContentsReplacesOnlyTheFlag) {
  const Config config = Config().with_poll_interval(2s).with_compare_contents(true);
  EXPECT_TRUE(config.compare_contents());
  EXPECT_EQ(config.poll_interval(), std::optional<std::chrono::nanoseconds>(2s));
  EXPECT_EQ(debug_string(config), "Config { poll_interval: Some(2s), compare_contents: true }");
  // Switching the flag back gives a value equal to one that never had it set, so equality depends
  // on the present settings and not on how they were reached.
  EXPECT_EQ(config.with_compare_contents(false), Config().with_poll_interval(2s));
}

TEST(RecursiveModeTest, OnlyRecursiveIsRecursive) {
  EXPECT_TRUE(is_recursive(RecursiveMode::Recursive));
  EXPECT_FALSE(is_recursive(RecursiveMode::NonRecursive));
  EXPECT_EQ(debug_string(RecursiveMode::NonRecursive), "NonRecursive");
  EXPECT_EQ(debug_string(WatcherKind::PollWatcher), "PollWatcher");
}

// A backend that keeps the shared default of configure.
class FixedWatcher final : public Watcher {
 public:
  // An empty Expected<void, Error> means success, so this backend accepts any path without doing
  // anything.
  varnel_util::Expected<void, Error> watch(const std::filesystem::path&, RecursiveMode) override {
    return {};
  }
  varnel_util::Expected<void, Error> unwatch(const std::filesystem::path&) override { return {}; }
};

TEST(WatcherTest, DefaultConfigureAppliesNothing) {
  FixedWatcher watcher;
  Watcher& as_interface = watcher;
  const auto applied = as_interface.configure(Config().with_poll_interval(1s));
  ASSERT_TRUE(applied.has_value());
  // Two answers are nested here: the Expected says that no error occurred, and the bool inside
  // says whether the settings were applied. Testing applied alone would give true.
  EXPECT_FALSE(*applied);
}

}  // namespace
}  // namespace ostrel
