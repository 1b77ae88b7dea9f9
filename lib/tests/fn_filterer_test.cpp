/*
 * Checks how filter_fn makes a filter out of a plain function or a lambda, which may take the
 * event alone or with its priority and may return a bool or a Verdict. Each filter is asked
 * through check_event, whose result holds either the keep-or-drop answer or an error.
 * from_filesystem compares whole events, so of the two constant events it accepts one and refuses
 * the other. The last test covers how the filter's name is rendered.
 */
#include "varnel/filter/fn_filterer.hpp"

#include <gtest/gtest.h>

#include "varnel/filter/changeable_filterer.hpp"
#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using varnel_events::Event;
using varnel_events::Priority;
using varnel_events::Source;
using varnel_events::Tag;

const Event kFromKeyboard{{Tag::source(Source::Keyboard)}, {}};
const Event kFromFilesystem{{Tag::source(Source::Filesystem)}, {}};

bool from_filesystem(const Event& event) { return event == kFromFilesystem; }

TEST(FnFiltererTest, CallsEachShapeOfCallable) {
  struct Case {
    const char* name;
    std::shared_ptr<const Filterer> filter;
    Event event;
    Priority priority;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"event only, kept", filter_fn("fs", from_filesystem), kFromFilesystem, Priority::Normal, true},
      {"event only, dropped", filter_fn("fs", from_filesystem), kFromKeyboard, Priority::Normal,
       false},
      {"with priority", filter_fn("high", [](const Event&, Priority p) { return p >= Priority::High; }),
       kFromKeyboard, Priority::High, true},
      {"with priority, dropped",
       filter_fn("high", [](const Event&, Priority p) { return p >= Priority::High; }),
       kFromKeyboard, Priority::Low, false},
      {"expected result", filter_fn("ok", [](const Event&) { return FnFilterer::Verdict(false); }),
       kFromFilesystem, Priority::Normal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = c.filter->check_event(c.event, c.priority);
    // Dropping an event is a successful verdict that holds false, so an error has to be ruled out
    // before the value is read.
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(*verdict, c.kept);
  }
}

TEST(FnFiltererTest, PassesErrorsOnUnchanged) {
  const auto failing = filter_fn("failing", [](const Event&) -> FnFilterer::Verdict {
    return varnel_util::unexpected(RuntimeError::handler("filtering", "no verdict"));
  });
  const auto verdict = failing->check_event(kFromFilesystem, Priority::Normal);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(varnel_text::display_string(verdict.error()),
            "handler error while filtering: no verdict");
}

TEST(FnFiltererTest, RendersItsNameAlsoInsideTheConfiguration) {
  const auto filter = filter_fn("skip \"tmp\"", from_filesystem);
  // The name is escaped once here and once more inside ChangeableFilterer, which shows the
  // rendered filter as a string: the quote before tmp has one backslash here and three below.
  EXPECT_EQ(varnel_text::debug_string(*filter), "FnFilterer(\"skip \\\"tmp\\\"\")");
  EXPECT_EQ(varnel_text::debug_string(ChangeableFilterer(filter)),
            "ChangeableFilterer { filterer: \"FnFilterer(\\\"skip \\\\\\\"tmp\\\\\\\"\\\")\", .. }");
}

}  // namespace
}  // namespace varnel
