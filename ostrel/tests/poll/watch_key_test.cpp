// ComponentLess: two spellings of one path are one key; different paths are not.
#include <gtest/gtest.h>

#include "poll/watch_key.hpp"

namespace ostrel::poll {
namespace {

// Equality as an ordered container sees it: two keys are the same when neither sorts before the
// other.
bool same_key(const std::filesystem::path& a, const std::filesystem::path& b) {
  ComponentLess less;
  return !less(a, b) && !less(b, a);
}

struct KeyCase {
  const char* a;
  const char* b;
  bool same;
};

class WatchKey : public testing::TestWithParam<KeyCase> {};

TEST_P(WatchKey, ComparesComponents) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(same_key(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// Repeated, trailing and inner "." separators make no difference, but a leading "./" does, and so
// does the root: "a/b" is not "/a/b". ".." is not folded, because /a may be a symbolic link and
// /a/../b then need not be /b.
INSTANTIATE_TEST_SUITE_P(
    Spellings, WatchKey,
    testing::Values(KeyCase{"/a/b", "/a/b", true}, KeyCase{"/a/b/", "/a/b", true},
                    KeyCase{"/a//b", "/a/b", true}, KeyCase{"/a/./b", "/a/b", true},
                    KeyCase{"a/b", "/a/b", false}, KeyCase{"./a", "a", false},
                    KeyCase{"/a/bc", "/a/b", false}, KeyCase{"/a/b/c", "/a/b", false},
                    KeyCase{"/a/../b", "/b", false}));

// A path must not sort before itself; ordered containers rely on that strictness.
TEST(WatchKeyOrder, ShorterPrefixFirstAndStrict) {
  ComponentLess less;
  EXPECT_TRUE(less("/a", "/a/b"));
  EXPECT_FALSE(less("/a/b", "/a"));
  EXPECT_FALSE(less("/a", "/a"));
  EXPECT_TRUE(less("/a/b", "/a/c"));
}

}  // namespace
}  // namespace ostrel::poll
