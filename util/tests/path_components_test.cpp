// When two spellings are the same path: one table for the rule every comparison and key uses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "varnel_util/path_components.hpp"

namespace {

using varnel_util::compare_path_components;
using varnel_util::path_components;
using varnel_util::path_key;
using varnel_util::same_path;
using Components = std::vector<std::string_view>;

struct ComponentCase {
  const char* path;
  Components components;
  const char* key;
};

TEST(PathComponents, SplitAndKeyEachSpelling) {
  const ComponentCase cases[] = {
      // Absolute: the root is a component of its own.
      {"/w", {"/", "w"}, "/w"},
      {"/", {"/"}, "/"},
      {"//", {"/"}, "/"},
      {"/./", {"/"}, "/"},
      // Trailing and doubled separators.
      {"/w/", {"/", "w"}, "/w"},
      {"/w//x/", {"/", "w", "x"}, "/w/x"},
      {"//a///b//", {"/", "a", "b"}, "/a/b"},
      // "." is no component, but for the first one of a relative path.
      {"/w/.", {"/", "w"}, "/w"},
      {"/w/./x", {"/", "w", "x"}, "/w/x"},
      {"/./w", {"/", "w"}, "/w"},
      {"a/./b/.", {"a", "b"}, "a/b"},
      {"./a", {".", "a"}, "./a"},
      {".//a/", {".", "a"}, "./a"},
      {"./", {"."}, "."},
      {".", {"."}, "."},
      {"././a", {".", "a"}, "./a"},
      // ".." is a component: it is not folded.
      {"/w/../x", {"/", "w", "..", "x"}, "/w/../x"},
      {"../a", {"..", "a"}, "../a"},
      {"a/..", {"a", ".."}, "a/.."},
      // Names that only look like dots.
      {"a/..b/.c/...", {"a", "..b", ".c", "..."}, "a/..b/.c/..."},
      // Relative, and the empty path.
      {"a/b", {"a", "b"}, "a/b"},
      {"a", {"a"}, "a"},
      {"", {}, ""},
      // Any byte but the separator belongs to a name.
      {"/w/\xFF\t", {"/", "w", "\xFF\t"}, "/w/\xFF\t"},
  };
  for (const ComponentCase& c : cases) {
    EXPECT_EQ(path_components(c.path), c.components) << '"' << c.path << '"';
    EXPECT_EQ(path_key(c.path), c.key) << '"' << c.path << '"';
    EXPECT_TRUE(same_path(c.path, c.key)) << '"' << c.path << '"';
    EXPECT_EQ(varnel_util::join_path_components(c.components), c.key) << '"' << c.path << '"';
  }
}

struct PairCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(PathComponents, SameOnlyWhenEveryComponentMatches) {
  const PairCase cases[] = {
      {"/a/b", "/a/b/.", true},
      {"/a//b", "/a/b", true},
      {"/a/./b/c", "/a/b/c", true},
      {"./a", ".//a", true},
      {"./a", "a", false},       // a leading "." is kept
      {"a/b", "/a/b", false},    // relative and absolute never meet
      {"/a/bc", "/a/b", false},  // whole components: /a/bc does not begin with /a/b
      {"/a/b/c", "/a/b", false},
      {"/a/../b", "/b", false},  // ".." is not folded
      {"", ".", false},
      {"", "/", false},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(PathComponents, OrderIsByComponentsShorterFirst) {
  EXPECT_LT(compare_path_components("/a", "/a/b"), 0);
  EXPECT_GT(compare_path_components("/a/b", "/a"), 0);
  EXPECT_LT(compare_path_components("/a/b", "/a/c"), 0);
  // Per component, not per byte: as text "/a/z" sorts after "/a-b" ('/' after '-'), but its
  // component "a" comes before "a-b".
  EXPECT_LT(compare_path_components("/a/z", "/a-b"), 0);
  EXPECT_EQ(compare_path_components("/a//b/", "/a/./b"), 0);
}

TEST(PathComponents, AppendPutsOneSeparatorBetween) {
  const struct {
    const char* parent;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/w", "x", "/w/x"}, {"/w/", "x", "/w/x"}, {"/", "x", "/x"},
      {"", "x", "x"},      {"a", "..", "a/.."},
  };
  for (const auto& c : cases) {
    std::string path = c.parent;
    varnel_util::append_component(path, c.name);
    EXPECT_EQ(path, c.joined) << c.parent << " + " << c.name;
  }
}

}  // namespace
