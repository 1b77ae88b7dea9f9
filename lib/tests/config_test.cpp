// Live configuration: shared cells, callables that replace themselves, change subscriptions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core_support.hpp"
#include "varnel/config.hpp"
#include "varnel_log/capture.hpp"
#include "varnel_rt/runtime.hpp"
#include "varnel_rt/spawn.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using testing::completes;
using testing::completes_within;

TEST(Changeable, CopiesSeeAReplacementMadeThroughAnyHandle) {
  Changeable<int> cell;
  EXPECT_EQ(cell.get(), 0);
  const Changeable<int> copy = cell;
  cell.replace(5);
  EXPECT_EQ(copy.get(), 5);
  EXPECT_EQ(varnel_text::debug_string(copy), "Changeable { inner type: \"int\", .. }");
}

TEST(ChangeableFn, DefaultReturnsTheDefaultValue) {
  const ChangeableFn<int, std::string> cell;
  EXPECT_EQ(cell.call(3), "");
  const ChangeableFn<int, void> nothing;
  nothing.call(3);
  EXPECT_EQ(varnel_text::debug_string(ChangeableFn<int, bool>()),
            "ChangeableFn { payload type: \"int\", return type: \"bool\", .. }");
}

TEST(ChangeableFn, CallableThatReplacesItsOwnCellKeepsTheCurrentCall) {
  ChangeableFn<int, int> cell;
  // Holds the cell through a copy: the callable must not hold the lock it needs to replace.
  cell.replace([cell](int value) mutable {
    cell.replace([](int next) { return next * 100; });
    return value + 1;
  });
  EXPECT_EQ(cell.call(1), 2);
  EXPECT_EQ(cell.call(1), 100);
}

// Copying throws on demand, so a cell can be caught in the middle of an operation.
struct Fragile {
  static inline bool fail = false;
  Fragile() = default;
  Fragile(const Fragile&) {
    if (fail) throw std::runtime_error("copy failed");
  }
  Fragile& operator=(const Fragile&) = default;
};

TEST(ChangeableDeathTest, AnOperationThatFailedUnderTheLockPoisonsTheCell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto poisoned = [] {
    Changeable<Fragile> cell;
    Fragile::fail = true;
    EXPECT_THROW((void)cell.get(), std::runtime_error);
    Fragile::fail = false;
    return cell;
  };
  EXPECT_DEATH((void)poisoned().get(), "handler lock poisoned");
  EXPECT_DEATH(poisoned().replace(Fragile()), "changeable lock poisoned");
}

class HalfFilterer final : public Filterer {
 public:
  explicit HalfFilterer(ChangeableFilterer* cell) : cell_(cell) {}
  void render(std::string& out) const override { out += "Half \"quoted\""; }
  varnel_util::Expected<bool, RuntimeError> check_event(const varnel_events::Event&,
                                                        varnel_events::Priority) const override {
    // Replacing the cell mid-check must not change this check's verdict.
    if (cell_) cell_->replace(std::make_shared<NoopFilterer>());
    return false;
  }

 private:
  ChangeableFilterer* cell_;
};

TEST(ChangeableFilterer, ChecksThroughASnapshotAndRendersTheCurrentFilterer) {
  ChangeableFilterer cell;
  EXPECT_EQ(varnel_text::debug_string(static_cast<const Filterer&>(cell)),
            "ChangeableFilterer { filterer: \"()\", .. }");
  const auto event = testing::path_event("/a");
  EXPECT_TRUE(*cell.check_event(event, varnel_events::Priority::Normal));

  cell.replace(std::make_shared<HalfFilterer>(&cell));
  EXPECT_EQ(varnel_text::debug_string(static_cast<const Filterer&>(cell)),
            "ChangeableFilterer { filterer: \"Half \\\"quoted\\\"\", .. }");
  EXPECT_FALSE(*cell.check_event(event, varnel_events::Priority::Normal));
  EXPECT_TRUE(*cell.check_event(event, varnel_events::Priority::Normal));
}

TEST(Config, DefaultRenderingListsTheTenFieldsInOrder) {
  const std::string rendered = varnel_text::debug_string(Config());
  const char* in_order[] = {
      "Config { change_signal: ",
      ", action_handler: ChangeableFn { payload type: \"varnel::Handler\", return type: "
      "\"varnel::ActionReturn\", .. }",
      ", error_handler: ChangeableFn { payload type: \"varnel::ErrorHook\", return type: \"void\", .. }",
      ", pathset: Changeable { inner type: \"std::vector<varnel::WatchedPath>\", .. }",
      ", file_watcher: Changeable { inner type: \"varnel::Watcher\", .. }",
      ", keyboard_events: Changeable { inner type: \"bool\", .. }",
      ", throttle: Changeable { inner type: \"std::chrono::duration<",
      ", filterer: ChangeableFilterer { filterer: \"()\", .. }",
      ", error_channel_size: 64, event_channel_size: 4096 }",
  };
  std::size_t position = 0;
  for (const char* part : in_order) {
    const auto found = rendered.find(part, position);
    ASSERT_NE(found, std::string::npos) << part << "\nin: " << rendered;
    position = found;
  }
}

TEST(Config, DefaultsOfTheCells) {
  Config config;
  EXPECT_TRUE(config.pathset.get().empty());
  EXPECT_EQ(config.file_watcher.get(), Watcher::native());
  EXPECT_FALSE(config.keyboard_events.get());
  EXPECT_EQ(config.throttle.get(), 50ms);
  // The default action handler hands the record back unchanged, synchronously.
  auto returned = config.action_handler.call(Handler(nullptr, {}));
  EXPECT_TRUE(returned.is_sync());
  config.error_handler.call(ErrorHook::create(RuntimeError::no_commands()));
}

TEST(Config, PathsetReplacesTheWholeListAndLogsIt) {
  varnel_log::ScopedCapture capture;
  Config config;
  config.set_pathset(std::vector<std::string>{"/a", "/b"});
  config.set_pathset(std::vector<std::string>{"/c"});
  const std::vector<WatchedPath> expected = {WatchedPath("/c")};
  EXPECT_EQ(config.pathset.get(), expected);
  const auto records = capture->find("Config: pathset", "varnel::config");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, varnel_log::Level::Debug);
  EXPECT_EQ(records[1].field("pathset"), "[WatchedPath(\"/c\")]");

  config.on_action([](Handler handler) { return handler; });
  EXPECT_TRUE(capture->contains("Config: on_action", "varnel::config"));
}

class ConfigWatchedTest : public ::testing::Test {
 protected:
  varnel_rt::Runtime runtime{2};
  std::shared_ptr<Config> config = std::make_shared<Config>();
};

TEST_F(ConfigWatchedTest, FirstNextReturnsAtOnceTheSecondWaitsForAChange) {
  varnel_log::ScopedCapture capture;
  const bool ok = runtime.block_on([](std::shared_ptr<Config> config,
                                      varnel_log::ScopedCapture& capture) -> varnel_rt::Task<bool> {
    ConfigWatched watched = config->watch();
    if (!co_await completes(watched.next())) co_return false;
    // Nothing was signalled since: the second next stays pending.
    if (co_await completes_within(watched.next(), 100ms)) co_return false;
    // An empty path set still signals a change. The setter waits until the third next() has
    // registered (its record is logged after registering): a signal sent before would be lost.
    std::thread setter([config, &capture] {
      testing::eventually([&] {
        return capture->find("ConfigWatched: waiting for change", "varnel::config").size() >= 2;
      });
      config->set_pathset(std::vector<std::string>{});
    });
    const bool woken = co_await completes(watched.next());
    setter.join();
    co_return woken;
  }(config, capture));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(capture->contains("ConfigWatched: first run", "varnel::config"));
  const auto waiting = capture->find("ConfigWatched: waiting for change", "varnel::config");
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(waiting[0].level, varnel_log::Level::Trace);
  EXPECT_EQ(waiting[0].field("notified"), "Notified { notified: false }");
}

TEST_F(ConfigWatchedTest, ASignalBeforeSubscribingCompletesNoLaterNext) {
  const bool pending = runtime.block_on([](std::shared_ptr<Config> config) -> varnel_rt::Task<bool> {
    config->signal_change();
    ConfigWatched watched = config->watch();
    co_await watched.next();
    co_return !co_await completes_within(watched.next(), 100ms);
  }(config));
  EXPECT_TRUE(pending);
}

// The subscriber is busy between two waits (here: between two calls of next) when the change
// comes; the change must complete the following next at once, however many signals came.
TEST_F(ConfigWatchedTest, AChangeSignalledBetweenTwoWaitsCompletesTheNextAtOnce) {
  struct Case {
    const char* name;
    bool after_first_run;  // the window after the first pass, or after a later one
    int signals;
  };
  const Case cases[] = {{"after the first pass", true, 1},
                        {"after a later pass", false, 1},
                        {"two signals in one window", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = std::make_shared<Config>();
    const std::string outcome = runtime.block_on(
        [](std::shared_ptr<Config> config, Case c) -> varnel_rt::Task<std::string> {
          ConfigWatched watched = config->watch();
          co_await watched.next();
          if (!c.after_first_run) {
            config->signal_change();
            if (!co_await completes(watched.next())) co_return "a later pass never began";
          }
          // The window: the pass has read the settings and has not yet waited again.
          config->set_pathset(std::vector<std::string>{"/changed"});
          for (int i = 1; i < c.signals; ++i) config->signal_change();
          if (!co_await completes(watched.next())) co_return "change lost";
          if (config->pathset.get() != std::vector<WatchedPath>{WatchedPath("/changed")}) {
            co_return "woken before the value was stored";
          }
          // Seen once: the next wait is for a new change.
          if (co_await completes_within(watched.next(), 100ms)) co_return "woken twice";
          co_return "ok";
        }(config, c));
    EXPECT_EQ(outcome, "ok");
  }
}

}  // namespace
}  // namespace varnel
