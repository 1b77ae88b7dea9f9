/*
 * Pins down the value semantics of Watcher and WatchedPath: which values compare equal, which must
 * share a hash, and how each is rendered as text. Watchers are built through their factories and
 * compared pairwise; paths are built from strings that differ in spelling but may have the same
 * components. Renderings are compared as exact strings, so a change of output format fails here.
 * The tests share no state.
 */
#include "varnel/watched_path.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "varnel_text/debug.hpp"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using varnel_text::debug_string;

TEST(WatcherTest, DefaultsToNativeAndComparesIntervals) {
  EXPECT_EQ(Watcher(), Watcher::native());
  EXPECT_TRUE(Watcher().is_native());
  EXPECT_EQ(Watcher::poll(1s), Watcher::poll(1s));
  EXPECT_NE(Watcher::poll(1s), Watcher::poll(2s));
  EXPECT_NE(Watcher::poll(1s), Watcher::native());
  EXPECT_EQ(Watcher::poll(250ms).poll_interval(), std::optional<std::chrono::nanoseconds>(250ms));
}

TEST(WatcherTest, EachKindIsItselfAlone) {
  // The order matters: the loop ties each predicate to an index, with native at 0, poll at 1,
  // fanotify at 2 and automatic at 3.
  const std::vector<Watcher> kinds = {Watcher::native(), Watcher::poll(1s), Watcher::fanotify(),
                                      Watcher::automatic()};
  for (std::size_t a = 0; a < kinds.size(); ++a) {
    // Covers both orders of a pair and each kind against itself, 16 comparisons for 4 kinds.
    for (std::size_t b = 0; b < kinds.size(); ++b) EXPECT_EQ(kinds[a] == kinds[b], a == b) << a << " " << b;
    EXPECT_EQ(kinds[a].is_native(), a == 0);
    EXPECT_EQ(kinds[a].is_poll(), a == 1);
    EXPECT_EQ(kinds[a].is_fanotify(), a == 2);
    EXPECT_EQ(kinds[a].is_automatic(), a == 3);
  }
  // Only Poll compares contents or has an interval.
  EXPECT_EQ(Watcher::fanotify().with_compare_contents(), Watcher::fanotify());
  EXPECT_EQ(Watcher::automatic().poll_interval(), std::nullopt);
}

TEST(WatcherTest, ContentComparisonIsPartOfPollOnly) {
  const Watcher comparing = Watcher::poll(1s).with_compare_contents();
  EXPECT_TRUE(comparing.compare_contents());
  EXPECT_NE(comparing, Watcher::poll(1s));
  // Clearing the flag gives a value equal to one that never had it.
  EXPECT_EQ(comparing.with_compare_contents(false), Watcher::poll(1s));
  EXPECT_FALSE(Watcher::poll(1s).compare_contents());
  EXPECT_EQ(Watcher::native().with_compare_contents(), Watcher::native());
}

TEST(WatcherTest, Renders) {
  // The poll cases cover the choice of unit: 1500ms becomes a fraction of seconds, while 250ms,
  // below one second, keeps its unit.
  const std::vector<std::pair<Watcher, std::string>> cases = {
      {Watcher::native(), "Native"},
      {Watcher::poll(1s), "Poll(1s)"},
      {Watcher::poll(1500ms), "Poll(1.5s)"},
      {Watcher::poll(250ms), "Poll(250ms)"},
      {Watcher::poll(1s).with_compare_contents(), "Poll(1s, compare_contents)"},
      {Watcher::fanotify(), "Fanotify"},
      {Watcher::automatic(), "Automatic"},
  };
  for (const auto& [watcher, rendering] : cases) EXPECT_EQ(debug_string(watcher), rendering);
}

struct PathPair {
  std::string a;
  std::string b;
  bool equal;
};

TEST(WatchedPathTest, ComparesAndHashesComponentWise) {
  // Repeated separators, a trailing slash and an inner or final "." drop out. A "." that opens a
  // relative path counts as a component, and ".." is not resolved, so "a/../b" differs from "b".
  // "ab/c" and "a/bc" have the same letters but split them differently.
  const std::vector<PathPair> cases = {
      {"a/b", "a/b", true},
      {"a/b", "a//b", true},
      {"a/b", "a/b/", true},
      {"a/b", "a/./b", true},
      {"a/b", "a/b/.", true},
      {"/a/b", "//a///b//", true},
      {"/./a", "/a", true},
      {"./a", "a", false},
      {"./a", ".//a", true},
      {"a/../b", "b", false},
      {"/a", "a", false},
      {"a/b", "a/bc", false},
      {"ab/c", "a/bc", false},
      {"a", "a/b", false},
      {"", ".", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    const WatchedPath a(c.a);
    const WatchedPath b(c.b);
    EXPECT_EQ(a == b, c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(b == a, c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
    // Hashes are compared for equal pairs only, because unequal paths may collide.
    if (c.equal) {
      EXPECT_EQ(std::hash<WatchedPath>()(a), std::hash<WatchedPath>()(b)) << c.a << " / " << c.b;
    }
  }
  // The three spellings of a/b collapse into one element and "./a" is the second.
  const std::unordered_set<WatchedPath> set = {WatchedPath("a/b"), WatchedPath("a//b"),
                                               WatchedPath("a/b/"), WatchedPath("./a")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(WatchedPathTest, KeepsThePathAsGiven) {
  const WatchedPath relative("some//dir/./");
  EXPECT_EQ(relative.path().native(), "some//dir/./");
  WatchedPath moved("rel/path");
  EXPECT_EQ(std::move(moved).into_path().native(), "rel/path");
}

TEST(WatchedPathTest, Renders) {
  EXPECT_EQ(debug_string(WatchedPath("/tmp/a b")), "WatchedPath(\"/tmp/a b\")");
  // The byte 0xFF cannot occur in valid UTF-8 and is expected as an escape; the single quote gains
  // a backslash.
  EXPECT_EQ(debug_string(WatchedPath(std::string("it's\xFF"))), "WatchedPath(\"it\\'s\\xFF\")");
  EXPECT_EQ(debug_string(std::vector{WatchedPath("a"), WatchedPath("")}),
            "[WatchedPath(\"a\"), WatchedPath(\"\")]");
}

}  // namespace
}  // namespace varnel
