// The records and interfaces that user callbacks see.
#include <gtest/gtest.h>

#include <unordered_map>

#include "core_support.hpp"
#include "varnel/action/handler.hpp"
#include "varnel/action/return.hpp"
#include "varnel/error_hook.hpp"
#include "varnel/filter/filterer.hpp"
#include "varnel/id.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using varnel_signals::Signal;
using testing::path_event;
using testing::signal_event;

// Takes the events by value and moves them into a shared vector that is const from then on, the
// form in which a Handler receives its batch.
Batch batch_of(std::vector<varnel_events::Event> events) {
  return std::make_shared<const std::vector<varnel_events::Event>>(std::move(events));
}

TEST(Handler, StartsWithoutNewJobsOrQuitAndQuitMeansAbort) {
  Handler handler(batch_of({path_event("/a")}), {});
  EXPECT_TRUE(handler.new_jobs.empty());
  EXPECT_FALSE(handler.quit_request.has_value());
  handler.quit();
  // Asking twice is allowed: the request is still a plain abort afterwards.
  handler.quit();
  ASSERT_TRUE(handler.quit_request.has_value());
  EXPECT_EQ(*handler.quit_request, QuitManner::abort());
  EXPECT_EQ(varnel_text::debug_string(handler),
            "Handler { events: [Event { tags: [Path { path: \"/a\", file_type: None }], metadata: {} }], "
            "extant: {}, new: [], quit: Some(Abort) }");
}

TEST(Handler, SignalsFollowBatchOrderThenTagOrder) {
  // One event with three tags: the Os source and Quit from signal_event, then the custom signal
  // added below. The source tag must not show up among the signals.
  varnel_events::Event both = signal_event(Signal::Quit);
  both.tags.push_back(varnel_events::Tag::signal(Signal::custom(12)));
  const Handler handler(
      batch_of({path_event("/a"), signal_event(Signal::Hangup), signal_event(Signal::Interrupt), both}), {});
  // The path event adds nothing, Hangup and Interrupt come from an event each, and the last two
  // come from the tags of `both` in the order they were pushed.
  const std::vector<Signal> expected = {Signal::Hangup, Signal::Interrupt, Signal::Quit, Signal::custom(12)};
  EXPECT_EQ(handler.signals(), expected);
  EXPECT_TRUE(Handler(batch_of({path_event("/a")}), {}).signals().empty());
}

TEST(QuitManner, Renderings) {
  EXPECT_EQ(varnel_text::debug_string(QuitManner::abort()), "Abort");
  EXPECT_EQ(varnel_text::debug_string(QuitManner::graceful(Signal::Terminate, 2s)),
            "Graceful { signal: Terminate, grace: 2s }");
}

TEST(Id, BothFieldsMakeTheKey) {
  std::unordered_map<Id, int> ids;
  ids[Id{7, 1}] = 1;
  ids[Id{7, 2}] = 2;
  // Shares its counter with the first key, as the second shares its thread. A comparison that
  // ignored either field would leave two entries instead of three.
  ids[Id{8, 1}] = 3;
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.at(Id{7, 2}), 2);
  EXPECT_EQ(varnel_text::debug_string(Id{7, 2}), "Id { thread: 7, counter: 2 }");
}

TEST(NoopFilterer, AcceptsEveryPriorityAndRendersAsUnit) {
  const NoopFilterer filterer;
  for (auto priority : {varnel_events::Priority::Low, varnel_events::Priority::Normal,
                        varnel_events::Priority::High, varnel_events::Priority::Urgent}) {
    const auto verdict = filterer.check_event(path_event("/a"), priority);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(*verdict);
  }
  // The cast asks for the rendering through the interface, as code that holds some unknown
  // filterer would.
  EXPECT_EQ(varnel_text::debug_string(static_cast<const Filterer&>(filterer)), "()");
}

TEST(ErrorHook, StartsWithAnEmptyCellThatKeepsTheFirstCriticalError) {
  ErrorHook hook = ErrorHook::create(RuntimeError::no_commands());
  ASSERT_TRUE(hook.critical);
  EXPECT_FALSE(hook.critical->is_set());
  // set() gives back a value only when it is refused: nothing for the first error, something for
  // the late one, and the cell still holds Exit.
  EXPECT_FALSE(hook.critical->set(CriticalError::exit()).has_value());
  EXPECT_TRUE(hook.critical->set(CriticalError::external(make_dyn_error("late"))).has_value());
  EXPECT_TRUE(hook.critical->get()->is<CriticalError::Exit>());
}

TEST(ActionReturn, SyncCarriesTheHandler) {
  const ActionReturn returned = ActionReturn::sync(Handler(batch_of({path_event("/a")}), {}));
  EXPECT_TRUE(returned.is_sync());
  // Only the start is compared, because the Handler test above already checks a whole rendering.
  EXPECT_TRUE(varnel_text::debug_string(returned).starts_with("Sync(Handler { events: ["));
}

}  // namespace
}  // namespace varnel
