// change_kind: the old and new snapshot of one path decide the event.
#include <gtest/gtest.h>

#include <string>

#include "poll/data/path_data.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel::poll::data {
namespace {

struct CompareCase {
  const char* name;
  // nullopt on a side means that snapshot has no entry for the path.
  std::optional<PathData> old_data;
  std::optional<PathData> new_data;
  // Debug rendering of the expected event's kind, or empty for no event.
  std::string expected_kind;
};

// at(10) builds a snapshot without a content hash, at(10, 7) one with hash 7.
PathData at(std::int64_t mtime, std::optional<std::uint64_t> hash = std::nullopt) {
  return PathData{mtime, hash};
}

class ChangeKind : public testing::TestWithParam<CompareCase> {};

TEST_P(ChangeKind, YieldsTheEventKindOfTheTable) {
  const CompareCase& c = GetParam();
  std::optional<ostrel_types::EventKind> kind = change_kind(c.old_data, c.new_data);
  if (c.expected_kind.empty()) {
    EXPECT_FALSE(kind.has_value()) << varnel_text::debug_string(kind);
    return;
  }
  // Fatal on failure, so the dereference on the next line never meets an empty optional.
  ASSERT_TRUE(kind.has_value());
  EXPECT_EQ(varnel_text::debug_string(*kind), c.expected_kind);
}

// The rows fix the order of the decision. A later write time wins: at(10, 1) to at(11, 2) is a
// WriteTime change although the hashes differ too. Otherwise a differing hash decides, and a hash
// present on one side only counts as differing: at(10) to at(10, 8) is a data change. A time that
// went back is no event by itself, as 10 to 3 without hashes shows.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeKind,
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

}  // namespace
}  // namespace ostrel::poll::data
