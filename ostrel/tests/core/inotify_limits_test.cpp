/*
 * Checks the advice given when an inotify limit is reached. The limit's values, one for the system
 * and an optional one for the user namespace, are turned into text that names the file to change
 * and a larger number to write. Fixed values cover the wording, and one test reads the real files.
 */
#include "ostrel/inotify_limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// In values the system's number comes first and the user namespace's second; nullopt stands for a
// value that could not be read.
struct DescribeCase {
  const char* name;
  INotifyLimitValues values;
  std::string text;
};

TEST(INotifyLimitsTest, NamesTheLimitInForceItsValueAndHowToRaiseIt) {
  // The suggested number is twice the limit in force: 8192 gives 16384, and a namespace limit of
  // 50 gives 100. Doubling 0 would suggest 0 again, so 1 is offered instead. The namespace file is
  // named only when its value is lower than the system's; equal values point to the system's
  // setting.
  const std::vector<DescribeCase> cases = {
      {"the system's limit", {8192, 8192},
       "/proc/sys/fs/inotify/max_user_watches is 8192; raise it as root, e.g. "
       "sysctl fs.inotify.max_user_watches=16384"},
      {"no namespace file", {8192, std::nullopt},
       "/proc/sys/fs/inotify/max_user_watches is 8192; raise it as root, e.g. "
       "sysctl fs.inotify.max_user_watches=16384"},
      // Raising the system's value would change nothing: the namespace's is the one met.
      {"a lower limit in a user namespace", {192512, 50},
       "/proc/sys/fs/inotify/max_user_watches is 192512, and 50 in this user namespace "
       "(/proc/sys/user/max_inotify_watches); raise it by writing a larger number, e.g. 100, to "
       "/proc/sys/user/max_inotify_watches"},
      {"a zero limit still suggests a usable value", {0, 0},
       "/proc/sys/fs/inotify/max_user_watches is 0; raise it as root, e.g. "
       "sysctl fs.inotify.max_user_watches=1"},
      {"nothing readable", {std::nullopt, std::nullopt},
       "/proc/sys/fs/inotify/max_user_watches cannot be read; raise it as root with sysctl "
       "fs.inotify.max_user_watches"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure, since all cases share the same assertion.
    SCOPED_TRACE(c.name);
    std::string text;
    describe_inotify_limit(text, kInotifyWatchLimit, c.values);
    EXPECT_EQ(text, c.text);
  }
}

TEST(INotifyLimitsTest, TheInstanceLimitNamesItsOwnFiles) {
  std::string text;
  // The namespace's 0 is below the system's 128, so it is the limit met, and the suggestion is 1.
  // Only the instance files may appear in the text, not the watch ones.
  describe_inotify_limit(text, kInotifyInstanceLimit, {128, 0});
  EXPECT_EQ(text,
            "/proc/sys/fs/inotify/max_user_instances is 128, and 0 in this user namespace "
            "(/proc/sys/user/max_inotify_instances); raise it by writing a larger number, e.g. 1, "
            "to /proc/sys/user/max_inotify_instances");
}

TEST(INotifyLimitsTest, ReadsTheValuesInForce) {
  // Every Linux with inotify has the system's file, and parsing it gives its number.
  const INotifyLimitValues values = read_inotify_limit(kInotifyWatchLimit);
  // Only the system's value is required; the namespace's may be absent, so it is left unchecked.
  ASSERT_TRUE(values.system.has_value());
  EXPECT_GT(*values.system, 0u);
}

}  // namespace
}  // namespace ostrel
