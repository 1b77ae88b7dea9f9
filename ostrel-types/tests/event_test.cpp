/*
 * Checks how an Event is built, rendered, copied and compared, with most attention on its optional
 * attribute record. That record is absent on a fresh event and appears with the first attribute
 * write. The tests pin the exact debug text, the reading functions and the independence of copies,
 * so a change to the rendering format has to be made in the expected strings as well.
 */
#include "ostrel_types/event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "varnel_text/debug.hpp"

namespace ostrel_types {
namespace {

using varnel_text::debug_string;

// The text lists four attributes as None although no record exists, so rendering has to cope with
// a null inner pointer.
TEST(EventTest, FreshEventRendersEmptyAndHasNoAttributeRecord) {
  const Event event(EventKind::any());
  EXPECT_EQ(debug_string(event),
            "Event { kind: Any, paths: [], attr:tracker: None, attr:flag: None, attr:info: None, "
            "attr:source: None }");
  EXPECT_EQ(event.attrs.inner(), nullptr);
  EXPECT_TRUE(event.paths.empty());
}

TEST(EventTest, RendersPathsAndAttributes) {
  struct Case {
    Event event;
    std::string rendering;
  };
  // Each event is built by chaining on a temporary. In the last case \xFF stands at the end of the
  // literal because a hex escape would swallow any hex digits after it.
  const Case cases[] = {
      {Event(EventKind::create(CreateKind::File)).add_path("/tmp/a"),
       "Event { kind: Create(File), paths: [\"/tmp/a\"], attr:tracker: None, attr:flag: None, "
       "attr:info: None, attr:source: None }"},
      {Event(EventKind::modify(ModifyKind::name(RenameMode::Both)))
           .add_path("/w/old")
           .add_path("/w/new")
           .set_tracker(7),
       "Event { kind: Modify(Name(Both)), paths: [\"/w/old\", \"/w/new\"], attr:tracker: Some(7), "
       "attr:flag: None, attr:info: None, attr:source: None }"},
      {Event(EventKind::other()).set_tracker(7).set_flag(Flag::Rescan),
       "Event { kind: Other, paths: [], attr:tracker: Some(7), attr:flag: Some(Rescan), "
       "attr:info: None, attr:source: None }"},
      // Paths keep their escapes: quotes of both kinds, a tab and a byte that is not UTF-8.
      {Event(EventKind::remove(RemoveKind::Any)).add_path(std::string("a\"b'c\td\xFF")),
       "Event { kind: Remove(Any), paths: [\"a\\\"b\\'c\\td\\xFF\"], attr:tracker: None, "
       "attr:flag: None, attr:info: None, attr:source: None }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_string(c.event), c.rendering);
  }
}

// The process id is set to 42 so that its absence from the expected text proves it is left out,
// rather than merely unset.
TEST(EventTest, InfoAndSourceRenderQuotedAndProcessIdIsNotShown) {
  EventAttributesInner inner;
  inner.info = "why";
  inner.source = "src";
  inner.process_id = 42;
  Event event(EventKind::any());
  // Installs a filled record in one step instead of going through the event's setters.
  event.attrs = EventAttributes(inner);
  EXPECT_EQ(debug_string(event),
            "Event { kind: Any, paths: [], attr:tracker: None, attr:flag: None, "
            "attr:info: Some(\"why\"), attr:source: Some(\"src\") }");
  EXPECT_EQ(event.attrs.process_id(), std::optional<std::uint32_t>(42));
  EXPECT_EQ(event.info(), std::optional<std::string_view>("why"));
  EXPECT_EQ(event.source(), std::optional<std::string_view>("src"));
}

TEST(EventTest, AddSomePathAppendsOnlyWhenGiven) {
  const Event base = Event(EventKind::any()).add_path("first");
  Event unchanged = base;
  unchanged.add_some_path(std::nullopt);
  EXPECT_EQ(unchanged, base);

  // Event(base) makes a temporary copy to extend, which leaves the const base as it was.
  const Event extended = Event(base).add_some_path(std::filesystem::path("second"));
  // An ASSERT, since the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(extended.paths.size(), 2u);
  EXPECT_EQ(extended.paths[0], "first");
  EXPECT_EQ(extended.paths[1], "second");
}

TEST(EventTest, FirstAttributeWriteCreatesTheRecordAndLaterWritesKeepIt) {
  Event event(EventKind::any());
  event.set_tracker(3);
  // Stops the test here on a null record, which the next check dereferences.
  ASSERT_NE(event.attrs.inner(), nullptr);
  EXPECT_EQ(*event.attrs.inner(), (EventAttributesInner{3, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt}));
  // The second write must reuse the record: if it made a new one, the tracker value 3 would be
  // lost.
  event.set_flag(Flag::Rescan);
  EXPECT_EQ(event.tracker(), std::optional<std::size_t>(3));
  EXPECT_EQ(event.flag(), std::optional<Flag>(Flag::Rescan));
  EXPECT_EQ(event.info(), std::nullopt);
  EXPECT_EQ(event.source(), std::nullopt);
  EXPECT_EQ(event.attrs.process_id(), std::nullopt);
}

// If copies shared one record, setting the copy's tracker to 2 would also change the original from
// 1 to 2.
TEST(EventTest, CopiesOwnTheirAttributes) {
  const Event original = Event(EventKind::any()).set_tracker(1);
  Event copy = original;
  copy.set_tracker(2).set_flag(Flag::Rescan);
  EXPECT_EQ(original.tracker(), std::optional<std::size_t>(1));
  EXPECT_EQ(original.flag(), std::nullopt);
  EXPECT_EQ(copy.tracker(), std::optional<std::size_t>(2));

  // Copy assignment is separate from copy construction, so it gets its own check, here onto an
  // event that has no attributes yet.
  Event assigned(EventKind::other());
  assigned = original;
  assigned.set_tracker(9);
  EXPECT_EQ(original.tracker(), std::optional<std::size_t>(1));
}

// Having no record and having one with every field empty are different states and compare unequal.
// Two separately made empty records are equal, so the comparison goes by content and not by
// address.
TEST(EventTest, AttributeEqualityDistinguishesAnEmptyRecordFromNone) {
  EXPECT_EQ(EventAttributes(), EventAttributes());
  EXPECT_NE(EventAttributes(), EventAttributes(EventAttributesInner{}));
  EXPECT_EQ(EventAttributes(EventAttributesInner{}), EventAttributes(EventAttributesInner{}));
}

}  // namespace
}  // namespace ostrel_types
