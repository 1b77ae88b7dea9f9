/*
 * Checks the behaviour of Event as a value: when it counts as empty, which signals it yields, how
 * it renders, and that copies share nothing. The rendering tests compare whole strings, so a
 * change in the debug format shows up here. Further tests pin the order of the priorities and the
 * names of the sources.
 */
#include "varnel_events/event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel_events {
namespace {

using ostrel_types::CreateKind;
using ostrel_types::EventKind;
using varnel_text::debug_string;

// Asks whether signals() compiles for a given value category. Forwarding matters: without it the
// named parameter would be an lvalue, and a temporary would seem to be accepted.
template <class E>
concept HasSignals = requires(E&& event) { std::forward<E>(event).signals(); };

// Copies the payloads out of the lazy view while the event is alive. Inside, the parameter is an
// lvalue, so even collect(Event{}) picks the usable overload, and the temporary lives until the
// full expression ends.
std::vector<Signal> collect(const Event& event) {
  std::vector<Signal> out;
  for (const Signal signal : event.signals()) out.push_back(signal);
  return out;
}

TEST(EventTest, EmptinessLooksOnlyAtTags) {
  const Event none;
  EXPECT_TRUE(none.is_empty());
  EXPECT_EQ(debug_string(none), "Event { tags: [], metadata: {} }");

  Event metadata_only;
  metadata_only.metadata["key"] = {"value"};
  EXPECT_TRUE(metadata_only.is_empty());

  // The braces fill the tags, then the metadata; events_lost is omitted and keeps its default of
  // false.
  const Event tagged{{Tag::source(Source::Os)}, {}};
  EXPECT_FALSE(tagged.is_empty());
}

TEST(EventTest, SignalsYieldsSignalPayloadsInTagOrder) {
  const Event event{{Tag::source(Source::Os), Tag::signal(Signal::Hangup),
                     Tag::path("/a", FileType::File), Tag::signal(Signal::custom(12))},
                    {}};
  // The source and path tags are skipped, and the two signals keep their relative order.
  EXPECT_EQ(collect(event), (std::vector<Signal>{Signal::Hangup, Signal::custom(12)}));

  const Event without{{Tag::source(Source::Filesystem), Tag::process(1)}, {}};
  EXPECT_TRUE(collect(without).empty());
  EXPECT_TRUE(collect(Event{}).empty());
  // A view over a temporary event would dangle.
  static_assert(HasSignals<const Event&>);
  // A temporary prefers the deleted const&& overload to the const& one, which makes the requires
  // expression false instead of an error.
  static_assert(!HasSignals<Event>);
}

TEST(EventTest, RendersOnOneLine) {
  struct Case {
    Event event;
    std::string rendering;
  };
  const Case cases[] = {
      {Event{{Tag::source(Source::Os), Tag::signal(Signal::Terminate)}, {}},
       "Event { tags: [Source(Os), Signal(Terminate)], metadata: {} }"},
      {Event{{Tag::source(Source::Filesystem),
              Tag::file_event_kind(EventKind::create(CreateKind::File)),
              Tag::path("/w/new.txt", FileType::File)},
             {}},
       "Event { tags: [Source(Filesystem), FileEventKind(Create(File)), "
       "Path { path: \"/w/new.txt\", file_type: Some(File) }], metadata: {} }"},
      {Event{{Tag::source(Source::Keyboard), Tag::keyboard(Keyboard::Eof)}, {}},
       "Event { tags: [Source(Keyboard), Keyboard(Eof)], metadata: {} }"},
      // Metadata strings keep the single quote; values are a list.
      {Event{{}, {{"it's", {"a\tb", "c'd"}}}},
       "Event { tags: [], metadata: {\"it's\": [\"a\\tb\", \"c'd\"]} }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.event), c.rendering);
}

// An unordered_map may yield its two entries either way round, so both renderings are accepted.
// The empty list of "b" still prints as [].
TEST(EventTest, MetadataEntriesRenderInTheMapsOwnOrder) {
  const Event event{{}, {{"a", {"1"}}, {"b", {}}}};
  const std::string rendering = debug_string(event);
  EXPECT_TRUE(rendering == "Event { tags: [], metadata: {\"a\": [\"1\"], \"b\": []} }" ||
              rendering == "Event { tags: [], metadata: {\"b\": [], \"a\": [\"1\"]} }")
      << rendering;
}

// Both the tag list and a list nested in the metadata are changed in the copy, so sharing at
// either level would show in the original.
TEST(EventTest, CopiesAreDeep) {
  const Event original{{Tag::path("/a", std::nullopt)}, {{"k", {"v"}}}};
  Event copy = original;
  copy.tags.push_back(Tag::process(3));
  copy.metadata["k"].push_back("w");
  EXPECT_EQ(original.tags.size(), 1u);
  EXPECT_EQ(original.metadata.at("k"), std::vector<std::string>{"v"});
  EXPECT_NE(copy, original);
}

TEST(PriorityTest, OrdersByNumber) {
  const std::vector<Priority> ascending = {Priority::Low, Priority::Normal, Priority::High,
                                           Priority::Urgent};
  // Compares all 16 pairs, so both directions and equality are covered: for i = 1 and j = 2,
  // Normal < High must hold, and with the two swapped it must not.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
    }
  }
  EXPECT_EQ(debug_string(ascending), "[Low, Normal, High, Urgent]");
}

TEST(SourceTest, RendersItsName) {
  EXPECT_EQ(debug_string(std::vector{Source::Filesystem, Source::Keyboard, Source::Mouse,
                                     Source::Os, Source::Time, Source::Internal}),
            "[Filesystem, Keyboard, Mouse, Os, Time, Internal]");
}

}  // namespace
}  // namespace varnel_events
