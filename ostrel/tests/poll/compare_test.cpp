// compare_to_event: the old and new snapshot of one path decide the event.
#include <gtest/gtest.h>

#include <string>

#include "poll/data/path_data.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {
namespace {

struct CompareCase {
  const char* name;
  std::optional<PathData> old_data;
  std::optional<PathData> new_data;
  // Debug rendering of the expected event's kind, or empty for no event.
  std::string expected_kind;
};

PathData at(std::int64_t mtime, std::optional<std::uint64_t> hash = std::nullopt) {
  return PathData{mtime, hash, ScanInstant{}};
}

class CompareToEvent : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareToEvent, YieldsTheEventOfTheTable) {
  const CompareCase& c = GetParam();
  const std::filesystem::path path = "/watched/file";
  std::optional<ostrel_types::Event> event = compare_to_event(path, c.old_data, c.new_data);
  if (c.expected_kind.empty()) {
    EXPECT_FALSE(event.has_value()) << varnel_text::debug_string(event);
    return;
  }
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(varnel_text::debug_string(event->kind), c.expected_kind);
  ASSERT_EQ(event->paths.size(), 1u);
  EXPECT_EQ(event->paths[0], path);
  EXPECT_EQ(event->attrs.inner(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareToEvent,
    testing::Values(
        CompareCase{"Appeared", std::nullopt, at(10), "Create(Any)"},
        CompareCase{"Vanished", at(10), std::nullopt, "Remove(Any)"},
        CompareCase{"NeitherSide", std::nullopt, std::nullopt, ""},
        CompareCase{"NewerSecond", at(10), at(11), "Modify(Metadata(WriteTime))"},
        CompareCase{"NewerSecondWinsOverHash", at(10, 1), at(11, 2), "Modify(Metadata(WriteTime))"},
        CompareCase{"SameSecondNoHash", at(10), at(10), ""},
        CompareCase{"OlderSecondNoHash", at(10), at(3), ""},
        CompareCase{"SameSecondSameHash", at(10, 7), at(10, 7), ""},
        CompareCase{"SameSecondOtherHash", at(10, 7), at(10, 8), "Modify(Data(Any))"},
        CompareCase{"OlderSecondOtherHash", at(10, 7), at(9, 8), "Modify(Data(Any))"},
        CompareCase{"HashAppeared", at(10), at(10, 8), "Modify(Data(Any))"},
        CompareCase{"HashLost", at(10, 7), at(10), "Modify(Data(Any))"}),
    [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

TEST(CompareToEventInstants, LastCheckDoesNotCount) {
  PathData old_data{10, 5, ScanInstant{}};
  PathData new_data{10, 5, ScanInstant{} + std::chrono::hours(1)};
  EXPECT_FALSE(compare_to_event("/x", old_data, new_data).has_value());
}

}  // namespace
}  // namespace ostrel::poll::data
