#include "inotify/watch_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::inotify {
namespace {

TEST(InotifyWatchTable, PrefixMatchesWholeComponents) {
  const struct {
    const char* path;
    const char* prefix;
    bool expected;
  } cases[] = {
      {"/a/b", "/a/b", true},    {"/a/b/c", "/a/b", true}, {"/a/b/c/d", "/a/b", true},
      {"/a/bc", "/a/b", false},  {"/a/bc/d", "/a/b", false}, {"/a", "/a/b", false},
      {"/a/b/c", "/a/b/", true}, {"/x/b", "/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_with_components(c.path, c.prefix), c.expected)
        << c.path << " under " << c.prefix;
  }
}

TEST(InotifyWatchTable, DescriptorsUnderSkipSiblingsWithLongerNames) {
  WatchTable table;
  table.insert("/a/b", {1, 0, true, true});
  table.insert("/a/b/c", {2, 0, true, true});
  table.insert("/a/bc", {3, 0, true, true});
  table.insert("/a/bc/d", {4, 0, true, true});
  auto under = table.descriptors_under("/a/b");
  std::sort(under.begin(), under.end());
  ASSERT_EQ(under.size(), 2u);
  EXPECT_EQ(under[0], (std::pair<int, std::filesystem::path>{1, "/a/b"}));
  EXPECT_EQ(under[1], (std::pair<int, std::filesystem::path>{2, "/a/b/c"}));
}

TEST(InotifyWatchTable, ReplacingAWatchKeepsOneEntryPerPath) {
  WatchTable table;
  table.insert("/d", {5, 0x3CF, true, true});
  table.insert("/d", {5, 0xFCF, true, true});  // same directory watched again
  EXPECT_EQ(table.watch_count(), 1u);
  EXPECT_EQ(table.descriptor_count(), 1u);
  EXPECT_EQ(table.find("/d")->mask, 0xFCFu);

  // The directory was replaced by another one: its old descriptor no longer names it.
  table.insert("/d", {6, 0x3CF, true, true});
  EXPECT_EQ(table.watch_count(), 1u);
  EXPECT_EQ(table.descriptor_count(), 1u);
  EXPECT_EQ(table.path_of(5), std::nullopt);
  EXPECT_EQ(table.path_of(6), std::filesystem::path("/d"));
}

TEST(InotifyWatchTable, TakeLeavesTheDescriptorUntilForgotten) {
  WatchTable table;
  table.insert("/d", {5, 0, false, true});
  auto taken = table.take("/d");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->wd, 5);
  EXPECT_FALSE(table.take("/d").has_value());
  EXPECT_EQ(table.find("/d"), nullptr);
  EXPECT_EQ(table.path_of(5), std::filesystem::path("/d"));
  table.forget_descriptor(5);
  EXPECT_EQ(table.descriptor_count(), 0u);
}

}  // namespace
}  // namespace ostrel::inotify
