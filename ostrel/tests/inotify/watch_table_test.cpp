#include "inotify/watch_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace ostrel::inotify {

// Readable in failure messages (found by argument-dependent lookup, so not in the unnamed
// namespace).
static void PrintTo(WatchTable::Added added, std::ostream* out) {
  constexpr const char* kNames[] = {"NewNode", "NewName", "Known", "Refused"};
  *out << kNames[static_cast<int>(added)];
}

namespace {

using Added = WatchTable::Added;
using Wds = std::vector<int>;

Wds sorted(Wds wds) {
  std::sort(wds.begin(), wds.end());
  return wds;
}

// Which spellings of a path are the same is the component rule's (util's table); here, that
// a root is matched by whole components and the names below it are followed.
TEST(INotifyWatchTable, FindMatchesARootByWholeComponents) {
  WatchTable table;
  ASSERT_EQ(table.add_root("/a/b", 1, 0xFCF, true, true), Added::NewNode);
  ASSERT_EQ(table.add_child(1, "c", 2, 0x3CF, false), Added::NewNode);
  ASSERT_EQ(table.add_child(2, "d", 3, 0x3CF, false), Added::NewNode);
  const struct {
    const char* path;
    std::optional<int> wd;
  } cases[] = {
      {"/a/b", 1},
      {"/a/b/c", 2},
      {"/a/b/c/d", 3},
      {"/a/b/", 1},
      {"/a/./b/c", 2},
      {"/a//b/.", 1},
      {"/a/bc", std::nullopt},  // whole components: /a/bc does not begin with /a/b
      {"/a/bc/d", std::nullopt},
      {"/a", std::nullopt},
      {"/x/b", std::nullopt},
      {"a/b", std::nullopt},          // relative never meets absolute
      {"/a/b/c/../c", std::nullopt},  // ".." is not folded
  };
  for (const auto& c : cases) EXPECT_EQ(table.find(c.path), c.wd) << c.path;
}

TEST(INotifyWatchTable, FindGoesFromARootThroughNamesWhateverTheForm) {
  WatchTable table;
  ASSERT_EQ(table.add_root("/cwd/w/", 1, 0xFCF, true, true), Added::NewNode);
  ASSERT_EQ(table.add_child(1, "new", 2, 0x3CF, false), Added::NewNode);
  ASSERT_EQ(table.add_child(2, "deep", 3, 0x3CF, false), Added::NewNode);
  for (const char* path : {"/cwd/w", "/cwd/w/", "/cwd/./w/."}) EXPECT_EQ(table.find(path), 1) << path;
  EXPECT_EQ(table.find("/cwd/w/new/"), 2);
  EXPECT_EQ(table.find("/cwd/w/./new/deep"), 3);
  EXPECT_EQ(table.find("/cwd/w/newer"), std::nullopt);
  EXPECT_EQ(table.find("/cwd"), std::nullopt);
  // Reported paths keep the root's form.
  EXPECT_EQ(table.path_of(1), std::filesystem::path("/cwd/w/"));
  EXPECT_EQ(table.path_of(3), std::filesystem::path("/cwd/w/new/deep"));
  // The same root in another form is the same watch.
  EXPECT_EQ(table.add_root("/cwd/w", 1, 0xFCF, true, true), Added::Known);
  EXPECT_EQ(table.watch_count(), 3u);
}

TEST(INotifyWatchTable, ADirectoryUnderSeveralNamesStaysUntilTheLastGoes) {
  WatchTable table;
  table.add_root("/w", 1, 0xFCF, true, true);
  table.add_child(1, "a", 2, 0x3CF, false);
  // The link is met first; the real name, met later, is the one events use.
  EXPECT_EQ(table.add_child(2, "link", 3, 0x3CF, true), Added::NewNode);
  table.add_child(3, "x", 4, 0x3CF, false);
  EXPECT_EQ(table.add_child(1, "b", 3, 0x3CF, false), Added::NewName);
  EXPECT_EQ(table.add_child(1, "b", 3, 0x3CF, false), Added::Known);
  EXPECT_EQ(table.path_of(4), std::filesystem::path("/w/b/x"));
  EXPECT_EQ(table.find("/w/a/link/x"), 4);
  EXPECT_EQ(table.watch_count(), 5u);
  EXPECT_EQ(table.descriptor_count(), 4u);

  // The link goes: nothing loses its watch.
  EXPECT_EQ(table.remove_child(2, "link"), Wds{});
  EXPECT_EQ(table.find("/w/a/link/x"), std::nullopt);
  EXPECT_EQ(table.path_of(4), std::filesystem::path("/w/b/x"));

  // With the link back and the real name gone, events use the link.
  table.add_child(2, "link", 3, 0x3CF, true);
  EXPECT_EQ(table.remove_child(1, "b"), Wds{});
  EXPECT_EQ(table.path_of(4), std::filesystem::path("/w/a/link/x"));
  // The last name takes what only it led to.
  EXPECT_EQ(table.remove_child(2, "link"), (Wds{3, 4}));
  EXPECT_EQ(table.watch_count(), 2u);
  EXPECT_EQ(table.descriptor_count(), 2u);
}

TEST(INotifyWatchTable, NamesLeadingBackToAnAncestorAreRefused) {
  WatchTable table;
  table.add_root("/w", 1, 0xFCF, true, true);
  table.add_child(1, "a", 2, 0x3CF, false);
  table.add_child(2, "b", 3, 0x3CF, false);
  EXPECT_EQ(table.add_child(3, "up", 2, 0x3CF, true), Added::Refused);
  EXPECT_EQ(table.add_child(3, "top", 1, 0x3CF, true), Added::Refused);
  EXPECT_EQ(table.add_child(3, "self", 3, 0x3CF, true), Added::Refused);
  // A cross link to a sibling's directory is no loop.
  table.add_child(1, "c", 4, 0x3CF, false);
  EXPECT_EQ(table.add_child(3, "to_c", 4, 0x3CF, true), Added::NewName);
  EXPECT_EQ(table.watch_count(), 5u);

  // A loop may close through any name of a directory, not only the one events use: /v2 is
  // also /v/sub, so a link in it back to /v leads to its own ancestor.
  table.add_root("/v", 10, 0xFCF, true, true);
  table.add_root("/v2", 11, 0xFCF, true, true);
  ASSERT_EQ(table.add_child(10, "sub", 11, 0x3CF, false), Added::NewName);
  EXPECT_EQ(table.add_child(11, "up", 10, 0x3CF, true), Added::Refused)
      << "a loop through the second name of /v2 was accepted";
  EXPECT_EQ(table.path_of(11), std::filesystem::path("/v2"));
}

TEST(INotifyWatchTable, RemovingARootTakesItsSubtreeButNotSiblingsWithLongerNames) {
  WatchTable table;
  table.add_root("/a/b", 1, 0xFCF, true, true);
  table.add_child(1, "x", 2, 0x3CF, false);
  table.add_child(2, "y", 3, 0x3CF, false);
  table.add_root("/a/bc", 4, 0xFCF, true, true);
  table.add_child(4, "z", 5, 0x3CF, false);
  // A second root naming a directory of the first tree.
  table.add_root("/other", 3, 0xFCF, true, true);

  auto gone = table.remove_path("/a/b/");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(sorted(*gone), (Wds{1, 2}));
  EXPECT_EQ(table.path_of(3), std::filesystem::path("/other"));
  EXPECT_EQ(table.find("/a/bc/z"), 5);
  EXPECT_EQ(table.remove_path("/a/b"), std::nullopt);
  // A name below a root can be removed by its path too.
  EXPECT_EQ(table.remove_path("/a/bc/./z"), (std::optional<Wds>{Wds{5}}));
  EXPECT_EQ(table.watch_count(), 2u);
  EXPECT_EQ(table.descriptor_count(), 2u);
}

TEST(INotifyWatchTable, ADroppedDescriptorLosesEveryName) {
  WatchTable table;
  table.add_root("/w", 1, 0xFCF, true, true);
  table.add_child(1, "d", 2, 0x3CF, false);
  table.add_child(2, "e", 3, 0x3CF, false);
  table.add_root("/w/d", 2, 0xFCF, true, true);
  EXPECT_EQ(table.remove_node(2), (Wds{2, 3}));
  EXPECT_EQ(table.child(1, "d"), std::nullopt);
  EXPECT_EQ(table.find("/w/d"), std::nullopt);
  EXPECT_EQ(table.watch_count(), 1u);
  EXPECT_EQ(table.descriptor_count(), 1u);
  EXPECT_EQ(table.remove_node(2), Wds{});
}

// A directory reached through a recursive and a non-recursive name has its subdirectories
// watched, whichever name came first.
TEST(INotifyWatchTable, MasksAndModesAccumulate) {
  const struct {
    const char* what;
    std::function<void(WatchTable&)> add;
  } cases[] = {
      {"a root on its own, then under a recursive root",
       [](WatchTable& t) {
         t.add_root("/d", 5, 0xFCF, false, true);
         t.add_root("/e", 6, 0x3CF, true, true);
         EXPECT_EQ(t.add_child(6, "d", 5, 0x3CF, false), Added::NewName);
       }},
      {"under a recursive root, then a root on its own",
       [](WatchTable& t) {
         t.add_root("/e", 6, 0x3CF, true, true);
         EXPECT_EQ(t.add_child(6, "d", 5, 0x3CF, false), Added::NewNode);
         EXPECT_EQ(t.add_root("/d", 5, 0xFCF, false, true), Added::NewName);
       }},
      {"a recursive root, then the same root on its own",
       [](WatchTable& t) {
         t.add_root("/d", 5, 0x3CF, true, true);
         EXPECT_EQ(t.add_root("/d/", 5, 0xFCF, false, true), Added::Known);
       }},
  };
  for (const auto& c : cases) {
    WatchTable table;
    c.add(table);
    ASSERT_NE(table.node(5), nullptr) << c.what;
    EXPECT_EQ(table.node(5)->mask, 0xFCFu) << c.what;
    EXPECT_TRUE(table.node(5)->is_recursive) << c.what << ": the later name cleared recursion";
  }
}

}  // namespace
}  // namespace ostrel::inotify
