// The watcher the environment asks for.
#include "watcher_choice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnel_program {
namespace {

// A row with a `watcher` expects success and its `error` is not looked at; a row without one
// expects a refusal with exactly that text.
struct ChoiceCase {
  const char* value;  // null: unset
  std::optional<varnel::Watcher> watcher;
  std::string error;
};

TEST(WatcherChoiceTest, NamesTheThreeWatchersAndRefusesTheRest) {
  // Case matters: `fanotify` is taken and `Fanotify` refused. The expected texts are raw strings,
  // so their `\n` and `\xFF` are visible escapes, while the value column holds the real bytes.
  const std::vector<ChoiceCase> cases = {
      {nullptr, varnel::Watcher::native(), ""},
      {"inotify", varnel::Watcher::native(), ""},
      {"fanotify", varnel::Watcher::fanotify(), ""},
      {"auto", varnel::Watcher::automatic(), ""},
      {"", std::nullopt, R"(VARNEL_WATCHER must be inotify, fanotify or auto, not "")"},
      {"Fanotify", std::nullopt, R"(VARNEL_WATCHER must be inotify, fanotify or auto, not "Fanotify")"},
      {"poll", std::nullopt, R"(VARNEL_WATCHER must be inotify, fanotify or auto, not "poll")"},
      // A value from outside is quoted with escapes, never printed raw.
      {"a\nb\xFF", std::nullopt, R"(VARNEL_WATCHER must be inotify, fanotify or auto, not "a\nb\xFF")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto chosen = watcher_from_environment(c.value);
    if (c.watcher) {
      // The error is streamed only when the check fails, so `error()` is not called on a result
      // that holds a watcher.
      ASSERT_TRUE(chosen.has_value()) << chosen.error();
      EXPECT_EQ(*chosen, *c.watcher);
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace varnel_program
